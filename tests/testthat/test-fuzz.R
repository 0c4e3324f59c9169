# A bounded, seeded run of the fuzz harness (fuzz-harness.R): every
# registered routine gets 50 odd inputs, each in a child process that must
# survive it, end in a value or an R error with a message, and leave its
# arguments as they were. tools/fuzz.R runs the same harness at length.
test_that("every registered routine survives seeded odd inputs", {
  skip_on_os("windows")
  harness <- normalizePath(test_path("fuzz-harness.R"))
  old_options <- options(morvik.fuzz.harness = harness)
  on.exit(options(old_options), add = TRUE)
  source(harness, local = TRUE)
  # Under sanitizers or valgrind a failing allocation aborts the process, so
  # the inputs that must fail to allocate are left out there.
  tool <- Sys.getenv("MORVIK_CHECK_TOOL")
  routines <- length(fuzz_routines())
  result <- fuzz_run(inputs = 50 * routines, seed = 7, batch = 25 * routines,
                     timeout = as.numeric(Sys.getenv("MORVIK_FUZZ_TIMEOUT", "300")),
                     huge = !nzchar(tool))
  expect_true(fuzz_clean(result), info = paste(format(result), collapse = "\n"))
  expect_identical(result$tally[["tried"]], 50 * routines)
})
