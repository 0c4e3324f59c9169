# emd() in four steps, all measured in this run:
#  1. against EMD::emd from CRAN at equal work (five modes of exactly ten
#     sifts) on ten thousand samples;
#  2. at 1e5, 1e6 and 1e7 samples, the time per sift of emd() at equal work
#     (five modes of ten sifts) against the previous emd(), which sifted in R
#     on the registered routines (extremaPoints, the .Fortran spline twice,
#     R's arithmetic); and one sift of each, with where its time goes;
#  3. emd() with its defaults at those sizes: modes, sifts, time per sift;
#  4. the peak memory of emd() with its defaults, each size in a fresh R
#     process, in copies of the signal, against the budget of (modes + 6).
# EMD is installed for this benchmark only, into bench/lib (or the library
# named by MORVIK_BENCH_LIB), on first use. Run from the repository root with
# the package installed:
#   Rscript bench/emd.R
# MORVIK_BENCH_SIZES (default "1e5,1e6,1e7") picks the sizes of steps 2 to 4.
library(morvik)
source(file.path("bench", "common.R"))

signal <- function(n) {
  t <- seq_len(n)
  sin(2 * pi * t / 25) + 2 * sin(2 * pi * t / 400) + 1e-4 * t + rnorm(n, sd = 0.1)
}

if (identical(commandArgs(TRUE)[1], "--peak")) {
  # Step 4, in a child: the peak resident memory of emd(x) above what the
  # process held with x made, as Linux counts it.
  n <- as.numeric(commandArgs(TRUE)[2])
  set.seed(3)
  x <- signal(n)
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # restart the peak count
  before <- status("VmRSS")
  d <- emd(x)
  cat(sprintf("%.0f %d %.0f\n", n, ncol(d$imf), status("VmHWM") - before))
  quit(save = "no")
}

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("EMD", quietly = TRUE)) install.packages("EMD", lib = bench_lib)
sizes <- as.numeric(strsplit(Sys.getenv("MORVIK_BENCH_SIZES", "1e5,1e6,1e7"), ",")[[1]])

# ---- 1. against EMD::emd at equal work -----------------------------------------
set.seed(3)
x <- signal(1e4)
sifts <- 10L
modes <- 5L
ours <- emd(x, max.imf = modes, max.sift = sifts, stop.rule = "fixed")
theirs <- EMD::emd(x, seq_along(x), tol = 0, max.sift = sifts, stoprule = "type1",
                   boundary = "none", max.imf = modes)
stopifnot(ncol(ours$imf) == modes, all(ours$nsift == sifts), theirs$nimf == modes)
times <- c("morvik::emd()" = time_of(function() {
             emd(x, max.imf = modes, max.sift = sifts, stop.rule = "fixed")
           }, runs = 5L),
           "EMD::emd()" = time_of(function() {
             EMD::emd(x, seq_along(x), tol = 0, max.sift = sifts, stoprule = "type1",
                      boundary = "none", max.imf = modes)
           }, runs = 3L, min_seconds = 0))
report_times(sprintf("%d samples, %d modes of %d sifts each", length(x), modes, sifts), times)
report_ratio("EMD::emd / morvik::emd", times[[2L]] / times[[1L]])

# ---- 2. per sift, against the previous emd() ----------------------------------------
# The sift as the previous emd() did it in R: each envelope through .Fortran
# (which copies its vectors in and out), the mean subtracted by R's
# arithmetic, the energy ratio's sums, and the extrema of the result for the
# next sift.
envelope <- function(pos, val, grid) {
  .Fortran("slatecspline", length(pos), pos, val, length(grid), grid, fe = double(length(grid)),
           ierr = 0L, PACKAGE = "morvik")$fe
}
r_sift <- function(h, ext, grid) {
  mean_env <- (envelope(ext[[1L]], ext[[2L]], grid) + envelope(ext[[3L]], ext[[4L]], grid)) * 0.5
  h_new <- h - mean_env
  list(h = h_new, done = sum(mean_env * mean_env) < 0.2 * sum(h * h),
       ext = .Call("extremaPoints", h_new, PACKAGE = "morvik"))
}
# The previous emd() with its energy-ratio rule at a tolerance of 0: 'modes'
# modes of exactly 'sifts' sifts, the modes kept in a list and joined into
# the matrix at the end.
previous_emd <- function(x, modes, sifts) {
  grid <- as.double(seq_along(x) - 1L)
  kept <- vector("list", modes)
  residue <- x
  for (k in seq_len(modes)) {
    ext <- .Call("extremaPoints", residue, PACKAGE = "morvik")
    h <- residue
    for (s in seq_len(sifts)) {
      step <- r_sift(h, ext, grid)
      h <- step$h
      ext <- step$ext
    }
    kept[[k]] <- h
    residue <- residue - h
  }
  list(imf = matrix(as.double(unlist(kept, use.names = FALSE)), nrow = length(x), ncol = modes),
       residue = residue)
}
# One mode of k sifts by the engine; the difference of k = 11 and k = 1 is
# the time of ten sifts, without the set-up and the result.
engine_mode <- function(x, k) {
  morvik:::emd_engine(x, sift_control(stop.rule = "fixed", max.sift = k), 1e-10, max.imf = 1L)
}

for (n in sizes) {
  set.seed(3)
  x <- signal(n)
  grid <- as.double(seq_len(n) - 1L)
  ext <- .Call("extremaPoints", x, PACKAGE = "morvik")
  runs <- if (n >= 1e7) 3L else 5L
  # At 1e7 samples one run of each, without a warm-up run.
  timed <- function(f) if (n >= 1e7) system.time(f())[["elapsed"]] else time_of(f, runs = 3L)
  t_previous <- timed(function() previous_emd(x, modes, sifts))
  t_now <- timed(function() emd(x, max.imf = modes, max.sift = sifts, stop.rule = "fixed"))
  report_times(sprintf("%.0e samples, %d modes of %d sifts each, per sift", n, modes, sifts),
               c("morvik::emd()" = t_now / (modes * sifts),
                 "previous emd(), sifting in R" = t_previous / (modes * sifts)))
  report_ratio("previous emd() / emd(), per sift", t_previous / t_now)
  t_r <- time_of(function() r_sift(x, ext, grid), runs = runs, min_seconds = 0.5)
  t_r_extrema <- time_of(function() .Call("extremaPoints", x, PACKAGE = "morvik"), runs = runs)
  t_r_splines <- time_of(function() {
    envelope(ext[[1L]], ext[[2L]], grid)
    envelope(ext[[3L]], ext[[4L]], grid)
  }, runs = runs)
  t_one <- time_of(function() engine_mode(x, 1L), runs = runs, min_seconds = 0.5)
  t_eleven <- time_of(function() engine_mode(x, 11L), runs = runs, min_seconds = 0.5)
  t_sift <- (t_eleven - t_one) / 10
  t_finder <- time_of(function() {
    .Call("extremaPoints", x, PACKAGE = "morvik")
  }, runs = runs)
  report_times(sprintf("one sift of %.0e samples (%d maxima, %d minima)", n, length(ext[[1L]]),
                       length(ext[[3L]])),
               c("morvik engine, per sift" = t_sift,
                 "  of which the extrema (finder alone, at most)" = t_finder,
                 "  of which both envelopes, their mean, statistics" = t_sift - t_finder,
                 "sift in R on the registered routines" = t_r,
                 "  of which the extrema" = t_r_extrema,
                 "  of which the two .Fortran envelopes" = t_r_splines,
                 "  of which R's arithmetic and allocations" = t_r - t_r_extrema - t_r_splines))
  report_ratio("sift in R / engine sift", t_r / t_sift)
  cat(sprintf("  %-46s %10.1f ns\n", "engine time per sample and sift", 1e9 * t_sift / n))
}

# ---- 3. emd() with its defaults ---------------------------------------------------
for (n in sizes) {
  set.seed(3)
  x <- signal(n)
  spent <- system.time(d <- emd(x))[["elapsed"]]
  report_times(sprintf("emd() with its defaults on %.0e samples: %d modes, %d sifts in all",
                       n, ncol(d$imf), sum(d$nsift)),
               c("emd()" = spent, "per sift" = spent / sum(d$nsift)))
}

# ---- 4. peak memory ---------------------------------------------------------------
cat("\npeak memory of emd() with its defaults, above the signal (fresh R process each)\n")
script <- file.path("bench", "emd.R")
for (n in sizes) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--peak", n),
                 stdout = TRUE, env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
  v <- as.numeric(strsplit(out[length(out)], " ")[[1]])
  copies <- v[3] / (8 * n)
  cat(sprintf("  %.0e samples, %d modes: %8.1f MB, %5.1f copies of the signal (budget %d)\n",
              n, v[2], v[3] / 2^20, copies, v[2] + 6L))
}
