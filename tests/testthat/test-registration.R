test_that("the routines are registered in table order and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("morvik")
  calls <- routines$.Call
  expect_identical(names(calls), c("extremaPoints", "_morvik_tvfCombine", "_morvik_tvfDenseSolve",
                                     "_morvik_tvfNormalSystem", "_morvik_tvfPolynomials",
                                     "_morvik_tvfSuperLU"))
  expect_identical(unname(vapply(calls, function(r) r$numParameters, integer(1))), c(1L, 2L, 2L, 3L, 2L, 1L))
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_false(unclass(getLoadedDLLs()[["morvik"]])[["dynamicLookup"]])
})

test_that("R refuses unregistered names and wrong argument counts before the library runs", {
  expect_error(.Call("emd_find_extrema", 1, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Call("R_init_morvik", 1, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Call("extremaPoints", 1, 2, PACKAGE = "morvik"),
               "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call("extremaPoints", PACKAGE = "morvik"),
               "Incorrect number of arguments \\(0\\), expecting 1")
})
