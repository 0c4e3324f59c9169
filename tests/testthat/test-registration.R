test_that("the routines are registered in table order and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("morvik")
  calls <- routines$.Call
  # The library's fixed entries in their order, then the R layer's own.
  expect_identical(names(calls), c("extremaPoints", "_morvik_tvfCombine", "_morvik_tvfDenseSolve",
                                   "_morvik_tvfNormalSystem", "_morvik_tvfPolynomials",
                                   "_morvik_tvfSuperLU", "sift_engine_new", "sift_engine_next",
                                   "sift_engine_result", "filter_fit", "filter_basis",
                                   "sparse_solve", "analytic_circle", "tvf_sift_mode",
                                   "tvf_local_mean", "tvf_workspace_new", "tvf_workspace_free",
                                   "hilbert_modes", "hilbert_spectrum",
                                   "hilbert_bin", "stream_normals", "eemd_trials",
                                   "ceemdan_trials", "eemd_means", "noise_store_new", "signals_emd", "signals_tvf",
                                   "job_wait", "job_result"))
  expect_identical(unname(vapply(calls, function(r) r$numParameters, integer(1))),
                   c(1L, 2L, 2L, 3L, 2L, 1L, 2L, 1L, 2L, 3L, 3L, 1L, 1L, 3L, 4L, 0L, 1L, 2L, 4L, 6L, 2L, 4L,
                     5L, 4L, 0L, 2L, 2L, 1L, 1L))
  fortran <- routines$.Fortran
  expect_identical(names(fortran), "slatecspline")
  expect_identical(fortran[[1]]$numParameters, 7L)
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_false(unclass(getLoadedDLLs()[["morvik"]])[["dynamicLookup"]])
})

test_that("the package's R code reaches the routines as symbol objects", {
  ns <- asNamespace("morvik")
  for (name in names(getDLLRegisteredRoutines("morvik")$.Call))
    expect_s3_class(get(paste0("C_", name), envir = ns), "CallRoutine")
  expect_s3_class(get("C_slatecspline", envir = ns), "FortranRoutine")
})

test_that("R refuses unregistered names and wrong argument counts before the library runs", {
  expect_error(.Call("emd_find_extrema", 1, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Call("R_init_morvik", 1, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Call("tvfCombine", 1, 2, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Fortran("dpchfe", 1L, PACKAGE = "morvik"), "not available for .Fortran()")
  expect_error(.Call("slatecspline", 1, PACKAGE = "morvik"), "not available for .Call()")
  expect_error(.Call("extremaPoints", 1, 2, PACKAGE = "morvik"),
               "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call("extremaPoints", PACKAGE = "morvik"),
               "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call("_morvik_tvfNormalSystem", 1, 2, PACKAGE = "morvik"),
               "Incorrect number of arguments \\(2\\), expecting 3")
})

test_that(".Fortran checks slatecspline's argument types before calling it", {
  args <- list(2L, c(0, 1), c(0, 1), 1L, 0.5, 0, 0L)
  expect_silent(do.call(.Fortran, c("slatecspline", args, PACKAGE = "morvik")))
  for (k in seq_along(args)) {
    bad <- args
    bad[[k]] <- if (is.integer(args[[k]])) as.double(args[[k]]) else as.integer(args[[k]])
    expect_error(do.call(.Fortran, c("slatecspline", bad, PACKAGE = "morvik")),
                 sprintf("wrong type for argument %d in call to slatecspline", k))
  }
})
