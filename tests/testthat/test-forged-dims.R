# A matrix whose dim attribute claims more elements than the vector holds can
# only come from a forged serialisation (dim<- refuses it), but it is still an
# object R code can hand over. The routines that take the row count from dim
# must not read past the vector's end: an R error is the sound outcome.
forged_matrix_code <- c(
  "forged_matrix <- function(values, nrow, ncol) {",
  "  text <- rawToChar(serialize(structure(values, dim = c(length(values), 1L)), NULL, ascii = TRUE))",
  "  unserialize(charToRaw(sub(sprintf('dim\\n13\\n2\\n%d\\n1\\n', length(values)),",
  "                            sprintf('dim\\n13\\n2\\n%d\\n%d\\n', nrow, ncol), text, fixed = TRUE)))",
  "}",
  "outcome <- function(expr) tryCatch({ expr; 'value' }, error = function(e) 'error')")

test_that("the forging helper makes a matrix whose dim disagrees with its length", {
  child <- run_in_child(c(forged_matrix_code,
                          "m <- forged_matrix(c(1, 2, 3, 4), 2147483647L, 2L)",
                          "cat(length(m), dim(m), '\\n')"))
  expect_identical(child$output, "4 2147483647 2 ")
})

refusal <- function(call) {
  child <- run_in_child(c(forged_matrix_code, sprintf("cat(outcome(%s), '\\n')", call)))
  expect_identical(child$status, 0L, info = paste(child$output, collapse = "\n"))
  expect_identical(child$output, "error ")
}

test_that("tvfCombine refuses a matrix with more rows than elements", {
  refusal(".Call('_morvik_tvfCombine', forged_matrix(c(1, 2, 3, 4), 2147483647L, 2L), c(1, 2), PACKAGE = 'morvik')")
})

test_that("tvfDenseSolve refuses a matrix with more rows than elements", {
  refusal(".Call('_morvik_tvfDenseSolve', forged_matrix(c(1, 2), 3L, 1L), c(1, 1, 1), PACKAGE = 'morvik')")
})
