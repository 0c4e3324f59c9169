# Runs R code in a fresh R process with the installed morvik, so that a crash
# fails the test instead of ending the test run. Returns the exit status and
# everything the child printed.
run_in_child <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(morvik))", code), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

# In a fresh R process: the lines of `setup`, then the call `call`, which an
# interrupt from the keyboard reaches a second after it starts, then the
# expression `after`. Expects the call stopped by the interrupt, and the
# session to go on and print `printed` for `after`.
expect_interrupt_stops <- function(setup, call, after, printed) {
  skip_on_os("windows")
  out <- run_in_child(c(
    setup,
    "system2('sh', c('-c', shQuote(sprintf('sleep 1; kill -INT %d', Sys.getpid()))), wait = FALSE)",
    sprintf("r <- tryCatch(%s, interrupt = function(e) 'interrupted')", call),
    "cat(if (identical(r, 'interrupted')) 'interrupted' else 'finished', '\\n')",
    sprintf("cat('then', %s, '\\n')", after)))
  expect_identical(out$status, 0L)
  lines <- trimws(out$output)
  expect_identical(lines[nzchar(lines)], c("interrupted", paste("then", printed)))
}
