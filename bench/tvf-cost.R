# Cost of tvfDecompose(): seconds and peak memory per sift and per
# decomposition for N = 1e3 to 1e6 samples at orders 4 and 26, and where the
# time of one sift goes at N = 1e5, order 26. emd() with ten fixed sifts on
# the same signals is the baseline, measured in the same run.
#
# Each decomposition runs in a fresh R process, which reports its elapsed
# time and the growth of its peak resident memory (VmHWM in /proc) over the
# peak it had before the decomposition, with the package loaded and the
# signal made. The signal has tones of fixed periods (16, 21, 150 and 1000
# samples) and a little noise, so the number of knots grows with N.
# Run from the repository root with the package installed:
#   Rscript bench/tvf-cost.R
library(morvik)
source(file.path("bench", "common.R"))

make_signal <- function(n) {
  t <- seq_len(n)
  set.seed(1)
  cos(2 * pi * t / 16) + 0.8 * cos(2 * pi * t / 21 + 1) + 0.6 * cos(2 * pi * t / 150) +
    0.4 * cos(2 * pi * t / 1000 + 2) + 0.05 * stats::rnorm(n)
}

child <- function(n, call) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(morvik))",
    deparse(make_signal),
    sprintf("x <- make_signal(%.0f)", n),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc()); before <- hwm()",
    sprintf("spent <- system.time(d <- %s)[['elapsed']]", call),
    "cat(spent, sum(d$nsift), ncol(d$imf), hwm() - before, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE)
  stats::setNames(as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]]),
                  c("seconds", "sifts", "modes", "peak.MB"))
}
# make_signal's deparse starts with "function": give it its name in the child
make_signal_text <- deparse(make_signal)
deparse <- function(f) c(paste("make_signal <-", make_signal_text[1L]), make_signal_text[-1L])

rows <- list()
for (n in c(1e3, 1e4, 1e5, 1e6)) {
  for (order in c(4L, 26L)) {
    r <- child(n, sprintf("tvfDecompose(x, order = %d)", order))
    rows[[length(rows) + 1L]] <- data.frame(N = n, method = sprintf("tvf, order %d", order),
                                            t(r), per.sift = r[["seconds"]] / r[["sifts"]])
  }
  r <- child(n, "emd(x, max.sift = 10, stop.rule = "fixed")")
  rows[[length(rows) + 1L]] <- data.frame(N = n, method = "emd(), 10 sifts", t(r),
                                          per.sift = r[["seconds"]] / r[["sifts"]])
}
res <- do.call(rbind, rows)
cat("One decomposition per row, each in a fresh R process (max.imf = 10)\n\n")
print(res, digits = 3, row.names = FALSE)
cat("\nSeconds per sift relative to N = 1e3 (linear in N: the ratio of N):\n")
for (m in unique(res$method)) {
  s <- res[res$method == m, ]
  cat(sprintf("  %-16s %s\n", m, paste(sprintf("%.3g", s$per.sift / s$per.sift[1L]), collapse = "  ")))
}
cat("  N ratios:        ", paste(sprintf("%.3g", unique(res$N) / 1e3), collapse = "  "), "\n")

# Where the time of one sift goes: its steps, timed one by one at N = 1e5,
# order 26 (the internal functions of tvfDecompose()).
ns <- asNamespace("morvik")
x <- make_signal(1e5)
n <- length(x)
state <- ns$tvf_analysis(x, 0.1, 0.25, 0.02)
half <- ns$tvf_knots(state$cutoff)
period <- c(half, half[length(half)] + (half[length(half)] - rev(half[-length(half)])))
mirrored <- c(x, rev(x))
amp <- Mod(ns$analytic_circle(mirrored)$z[seq_len(n)])
ext <- extrema(amp)
grid <- as.double(seq_len(n) - 1L)
steps <- c(
  "analytic signal (3 FFTs of 2N)" = time_of(function() ns$analytic_circle(mirrored), runs = 3L),
  "extrema of A" = time_of(function() extrema(amp), runs = 3L),
  "four envelope splines" = time_of(function() for (i in 1:4) {
    notAKnotSpline(ext$maxima$position - 1, ext$maxima$value, grid)
  }, runs = 3L),
  "whole model and stop test" = time_of(function() ns$tvf_analysis(x, 0.1, 0.25, 0.02, half, 26L),
                                        runs = 3L),
  "knots" = time_of(function() ns$tvf_knots(state$cutoff), runs = 3L),
  "fit: basis sampled at N points" = time_of(function() {
    .Call(ns$C__morvik_tvfBasisAt, period, 26L, as.double(seq_len(n)))
  }, runs = 3L),
  "fit: whole band fit (basis, normal equations, Cholesky, refinement)" =
    time_of(function() .Call(ns$C__morvik_tvfMirrorFit, half, 26L, x), runs = 3L))
report_times(sprintf("One sift at N = 1e5, order 26 (%d knots): its steps", length(half)), steps)
total <- steps[["whole model and stop test"]] + steps[["knots"]] + steps[[length(steps)]]
cat(sprintf("  %-46s %10.5f s\n", "sum of model, knots and fit", total))
