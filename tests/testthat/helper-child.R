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
