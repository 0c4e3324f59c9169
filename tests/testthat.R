library(testthat)
library(morvik)

test_check("morvik")
