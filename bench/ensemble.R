# eemd() and ceemdan() against the EEMD and CEEMD of the CRAN package hht, at
# equal trials, sifts (ten per mode: a tolerance of 0 never stops early) and
# modes, on one core, for 1e3 to 1e5 samples. hht writes its EEMD trials to
# files and compiles them afterwards; both steps are timed. hht is installed
# for this benchmark only, into bench/lib (or the library named by
# MORVIK_BENCH_LIB), on first use. hht needs some minutes at 1e4 samples and
# longer at 1e5: MORVIK_BENCH_SIZES (say "1e3,1e4") chooses the sizes, and
# each of its runs is stopped after MORVIK_BENCH_HHT_LIMIT seconds (default
# 900), the ratio then being a lower bound. Run from the repository root with
# the package installed:
#   Rscript bench/ensemble.R
library(morvik)
source(file.path("bench", "common.R"))

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("hht", quietly = TRUE)) install.packages("hht", lib = bench_lib)
future::plan(future::sequential)

signal <- function(n) {
  t <- seq_len(n)
  sin(2 * pi * t / 25) + 2 * sin(2 * pi * t / 400) + 1e-4 * t + rnorm(n, sd = 0.1)
}
sifts <- 10L
limit <- as.numeric(Sys.getenv("MORVIK_BENCH_HHT_LIMIT", "900"))
# One run of a peer, stopped once it has taken 'limit' seconds (then 'limit').
limited_time <- function(fun) {
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  finished <- tryCatch({
    fun()
    TRUE
  }, error = function(e) FALSE)
  if (finished) proc.time()[["elapsed"]] - start else limit
}
set.seed(3)
sizes <- as.numeric(strsplit(Sys.getenv("MORVIK_BENCH_SIZES", "1e3,1e4,1e5"), ",")[[1]])
for (n in sizes) {
  x <- signal(n)
  tt <- seq_len(n)
  trials <- if (n <= 1e3) 10L else if (n <= 1e4) 4L else 2L
  modes <- as.integer(floor(log2(n)) - 1)
  amplitude <- 0.2 * sd(x)
  hht_eemd <- function() {
    dir <- tempfile("hht-eemd")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    hht::EEMD(x, tt, amplitude, trials, modes, trials.dir = dir, verbose = FALSE, tol = 0,
              max.sift = sifts, stop.rule = "type1", boundary = "none", max.imf = modes)
    suppressWarnings(hht::EEMDCompile(dir, trials, modes))
  }
  hht_ceemd <- function() {
    hht::CEEMD(x, tt, amplitude, trials, verbose = FALSE, tol = 0, max.sift = sifts,
               stop.rule = "type1", boundary = "none", max.imf = modes)
  }
  fixed <- sift_control(stop.rule = "fixed", max.sift = sifts)
  times <- c("morvik::eemd()" = time_of(function() eemd(x, trials, seed = 1, sifting = fixed),
                                        runs = 3L),
             "hht::EEMD() + EEMDCompile()" = limited_time(hht_eemd),
             "morvik::ceemdan()" = time_of(function() ceemdan(x, trials, seed = 1, sifting = fixed),
                                           runs = 3L),
             "hht::CEEMD()" = limited_time(hht_ceemd))
  report_times(sprintf("%.0e samples, %d trials, %d modes of %d sifts, one core", n, trials,
                       modes, sifts), times)
  for (peer in c(2L, 4L)) {
    bound <- if (times[[peer]] >= limit) "at least " else ""
    cat(sprintf("  %s: %s%.1f times faster%s\n", names(times)[peer - 1L], bound,
                times[[peer]] / times[[peer - 1L]],
                if (nzchar(bound)) sprintf(" (hht stopped after %.0f s)", limit) else ""))
  }
}
