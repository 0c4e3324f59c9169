# A system with a row that has no stored entry at all is singular and must end
# in the status error. SuperLU's pivot search finds no candidate row in the
# column that such a row leaves empty and then indexes past its row list, so
# the call has to be refused or guarded before the factorisation; repeated
# calls, with the heap in varying states, show whether it is.
test_that("systems with an empty row end in the status error, call after call", {
  child <- run_in_child(c(
    "systems <- list(",
    "  last = list(p = c(0L, 2L, 2L), j = 0:1, x = c(1, 1), rhs = c(1, 1)),",
    "  first = list(p = c(0L, 0L, 1L), j = 1L, x = 1, rhs = c(1, 1)),",
    "  middle = list(p = c(0L, 2L, 2L, 3L), j = c(0L, 2L, 2L), x = c(1, 1, 1), rhs = c(1, 1, 1)))",
    "set.seed(1)",
    "for (k in 1:200) for (s in systems) {",
    "  junk <- lapply(1:20, function(i) runif(sample.int(50, 1)))",
    "  msg <- tryCatch({ .Call('_morvik_tvfSuperLU', s, PACKAGE = 'morvik'); 'solved' },",
    "                  error = conditionMessage)",
    "  if (!grepl('^SuperLU dgssv returned info=[123]$', msg)) stop('unexpected outcome: ', msg)",
    "}",
    "cat('all refused\\n')"))
  expect_identical(child$status, 0L, info = paste(child$output, collapse = "\n"))
  expect_true("all refused" %in% child$output)
})
