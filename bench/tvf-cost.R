# Cost of tvfDecompose(): seconds and peak memory per decomposition for
# N = 1e3 to 1e6 samples at orders 4 and 26 (default settings otherwise),
# emd() with its defaults on the same signals as the baseline, each in a
# fresh R process; then one sift at N = 1e5, order 26 (the native call that
# sifts a mode: the model of the signal, the cut-off, the knots, the fit and
# the model of the sifted signal for the stop test), against the fit alone
# and against emd()'s sift; and the goal's case, a default decomposition of
# a noisy chirp of 1e6 samples.
#
# Each decomposition in a fresh process reports its elapsed time and the
# growth of its peak resident memory (VmHWM in /proc) over the peak it had
# before the decomposition, with the package loaded and the signal made.
# Run from the repository root with the package installed:
#   Rscript bench/tvf-cost.R
library(morvik)
source(file.path("bench", "common.R"))

# Tones of fixed periods and a little noise, so the number of knots grows
# with N; and a chirp from 0.001 to 0.2 cycles per sample in noise.
make_signal <- function(n, kind = "tones") {
  t <- seq_len(n)
  set.seed(1)
  if (kind == "chirp") {
    f <- 0.001 + (0.2 - 0.001) * (t - 1) / (n - 1)
    return(cos(2 * pi * cumsum(f)) + 0.3 * stats::rnorm(n))
  }
  cos(2 * pi * t / 16) + 0.8 * cos(2 * pi * t / 21 + 1) + 0.6 * cos(2 * pi * t / 150) +
    0.4 * cos(2 * pi * t / 1000 + 2) + 0.05 * stats::rnorm(n)
}

child <- function(n, call, kind = "tones") {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(morvik))",
    paste("make_signal <-", paste(deparse(make_signal), collapse = "\n")),
    sprintf("x <- make_signal(%.0f, '%s')", n, kind),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc()); before <- hwm()",
    sprintf("spent <- system.time(d <- %s)[['elapsed']]", call),
    "cat(spent, sum(d$nsift), ncol(d$imf), hwm() - before, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE)
  stats::setNames(as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]]),
                  c("seconds", "sifts", "modes", "peak.MB"))
}

rows <- list()
for (n in c(1e3, 1e4, 1e5, 1e6)) {
  for (order in c(4L, 26L)) {
    r <- child(n, sprintf("tvfDecompose(x, order = %d)", order))
    rows[[length(rows) + 1L]] <- data.frame(N = n, method = sprintf("tvf, order %d", order),
                                            t(r), per.sift = r[["seconds"]] / r[["sifts"]])
  }
  r <- child(n, "emd(x)")
  rows[[length(rows) + 1L]] <- data.frame(N = n, method = "emd()", t(r),
                                          per.sift = r[["seconds"]] / r[["sifts"]])
}
res <- do.call(rbind, rows)
cat("One decomposition per row, each in a fresh R process (max.imf = 10)\n\n")
print(res, digits = 3, row.names = FALSE)
cat("\nSeconds per sift relative to N = 1e3:\n")
for (m in unique(res$method)) {
  s <- res[res$method == m, ]
  cat(sprintf("  %-16s %s\n", m, paste(sprintf("%.3g", s$per.sift / s$per.sift[1L]), collapse = "  ")))
}
cat("  N ratios:        ", paste(sprintf("%.3g", unique(res$N) / 1e3), collapse = "  "), "\n")

# One sift at N = 1e5, order 26, in this process.
ns <- asNamespace("morvik")
x <- make_signal(1e5)
x <- x - mean(x)
settings <- list(xi = 0.1, order = 26, max.sift = 1, share.tol = 0.05, rho = 0.25,
                 sift.first = 1, delta = 0.02)
knots <- .Call(ns$C_tvf_sift_mode, x, settings)[[2L]][[4L]]
half <- seq(0.5, length(x) + 0.5, length.out = knots)
steps <- c(
  "one sift (the native call, one mode of one sift)" =
    time_of(function() .Call(ns$C_tvf_sift_mode, x, settings), runs = 5L),
  "the fit alone (as many knots)" =
    time_of(function() .Call(ns$C_filter_fit, half, 26L, x), runs = 5L),
  "emd(), one mode of 10 fixed sifts, per sift" =
    time_of(function() emd(x, max.imf = 1, stop.rule = "fixed", max.sift = 10), runs = 5L) / 10)
report_times(sprintf("One sift at N = 1e5, order 26 (%d knots between the axes)", knots), steps)
report_ratio("one sift / the fit alone", steps[[1L]] / steps[[2L]])
report_ratio("one sift / emd()'s sift", steps[[1L]] / steps[[3L]])

# The goal's case: a default decomposition of a noisy chirp of 1e6 samples.
r <- child(1e6, "tvfDecompose(x)", "chirp")
e <- child(1e6, "emd(x)", "chirp")
cat(sprintf("\nNoisy chirp of 1e6 samples, defaults: tvfDecompose() %.1f s, %d modes, %.0f MB peak;",
            r[["seconds"]], r[["modes"]], r[["peak.MB"]]),
    sprintf("emd() %.1f s, %.0f MB peak; ratio %.1f\n", e[["seconds"]], e[["peak.MB"]],
            r[["seconds"]] / e[["seconds"]]))
