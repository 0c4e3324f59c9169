# Native test drivers: small C programs, built with R's C compiler when a test
# needs them, that open the installed morvik library with dlopen() and call its
# exported functions as other native code would.

morvik_library_path <- function() {
  system.file("libs", paste0("morvik", .Platform$dynlib.ext), package = "morvik")
}

build_native_driver <- function(source) {
  skip_on_os("windows")
  r <- file.path(R.home("bin"), "R")
  cc <- strsplit(system2(r, c("CMD", "config", "CC"), stdout = TRUE), "[[:space:]]+")[[1]]
  cflags <- strsplit(system2(r, c("CMD", "config", "CFLAGS"), stdout = TRUE), "[[:space:]]+")[[1]]
  if (!nzchar(Sys.which(cc[1]))) skip("no C compiler")
  exe <- tempfile("driver")
  log <- suppressWarnings(system2(cc[1], c(cc[-1], cflags, shQuote(source), "-o", shQuote(exe), "-ldl"),
                                  stdout = TRUE, stderr = TRUE))
  if (!file.exists(exe)) stop("building ", basename(source), " failed:\n", paste(log, collapse = "\n"))
  exe
}

run_native_driver <- function(exe, ...) {
  lib_dir <- file.path(R.home(), "lib")
  ld <- paste(c(lib_dir, Sys.getenv("LD_LIBRARY_PATH")), collapse = ":")
  status <- system2(exe, shQuote(c(...)), env = paste0("LD_LIBRARY_PATH=", shQuote(ld)))
  expect_identical(status, 0L)
}
