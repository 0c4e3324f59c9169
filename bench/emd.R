# emd() end to end against EMD::emd from CRAN on the same signal of ten
# thousand samples, both with ten sifts for every mode (a tolerance of 0 never
# stops sifting early) and five modes; then emd() alone on a million samples.
# EMD is installed for this benchmark only, into bench/lib (or the library
# named by MORVIK_BENCH_LIB), on first use. Run from the repository root with
# the package installed:
#   Rscript bench/emd.R
library(morvik)
source(file.path("bench", "common.R"))

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("EMD", quietly = TRUE)) install.packages("EMD", lib = bench_lib)

signal <- function(n) {
  t <- seq_len(n)
  sin(2 * pi * t / 25) + 2 * sin(2 * pi * t / 400) + 1e-4 * t + rnorm(n, sd = 0.1)
}
set.seed(3)
x <- signal(1e4)
sifts <- 10L
modes <- 5L

ours <- emd(x, max.imf = modes, max.sift = sifts, sd.tol = 0)
theirs <- EMD::emd(x, seq_along(x), tol = 0, max.sift = sifts, stoprule = "type1",
                   boundary = "none", max.imf = modes)
stopifnot(ncol(ours$imf) == modes, all(ours$nsift == sifts), theirs$nimf == modes)

times <- c("morvik::emd()" = time_of(function() {
             emd(x, max.imf = modes, max.sift = sifts, sd.tol = 0)
           }, runs = 5L),
           "EMD::emd()" = time_of(function() {
             EMD::emd(x, seq_along(x), tol = 0, max.sift = sifts, stoprule = "type1",
                      boundary = "none", max.imf = modes)
           }, runs = 3L, min_seconds = 0))
report_times(sprintf("%d samples, %d modes of %d sifts each", length(x), modes, sifts), times)
report_ratio("EMD::emd / morvik::emd", times[[2L]] / times[[1L]])

x <- signal(1e6)
spent <- system.time(big <- emd(x))[["elapsed"]]
report_times(sprintf("emd() with its defaults on %.0e samples: %d modes, %d sifts in all",
                     length(x), ncol(big$imf), sum(big$nsift)), c("emd()" = spent))
cat(sprintf("  %-46s %10.5f s\n", "per sift", spent / sum(big$nsift)))
fixed <- system.time(emd(x, max.imf = modes, max.sift = sifts, sd.tol = 0))[["elapsed"]]
report_times(sprintf("emd() on %.0e samples, %d modes of %d sifts each", length(x), modes, sifts),
             c("emd()" = fixed))
