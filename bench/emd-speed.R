# The speed of emd() against the previous build of morvik and CRAN's
# EMD::emd, in one run:
#  1. at equal work (five modes of exactly ten sifts) from 1e3 to 1e6
#     samples: the time per sift of this build (with its default ends and
#     with boundary = "anchors", the previous ends) and of the previous build
#     (EMD::emd up to 1e5 samples);
#  2. emd() with its defaults on 1e7 samples, both builds.
# The signal is two tones, a slope and white noise (dense extrema). Each
# build runs in its own R process (the same package cannot be loaded twice),
# the processes taking turns, and each figure is the least of its runs, the
# one least disturbed by other work on the machine.
# Run from the repository root with this build installed, naming the library
# that holds the previous build (installed from main, say, with
# R CMD INSTALL -l <lib>):
#   MORVIK_BASELINE_LIB=<lib> Rscript bench/emd-speed.R
# EMD is installed into bench/lib (or the library named by MORVIK_BENCH_LIB)
# on first use. MORVIK_BENCH_ROUNDS (default 3) sets the turns.

signal <- function(n) {
  set.seed(3)
  t <- seq_len(n)
  sin(2 * pi * t / 25) + 2 * sin(2 * pi * t / 400) + 1e-4 * t + rnorm(n, sd = 0.1)
}

args <- commandArgs(TRUE)
if (identical(args[1], "--child")) {
  # One build: the least time of 'runs' calls, printed as one line per task.
  suppressPackageStartupMessages(library(morvik))
  tasks <- strsplit(args[-1], ":")
  ends <- "boundary" %in% names(formals(emd))
  for (task in tasks) {
    n <- as.numeric(task[2])
    x <- signal(n)
    call <- switch(task[1],
      equal = function() emd(x, max.imf = 5, max.sift = 10, stop.rule = "fixed"),
      anchors = function() emd(x, max.imf = 5, max.sift = 10, stop.rule = "fixed", boundary = "anchors"),
      defaults = function() emd(x))
    runs <- if (n >= 1e7) 1L else if (n >= 1e6) 3L else 7L
    reps <- max(1L, round(1e5 / n))
    best <- min(vapply(seq_len(runs), function(i) {
      system.time(for (r in seq_len(reps)) d <- call())[["elapsed"]] / reps
    }, 0))
    d <- call()
    cat(sprintf("%s %g %.6g %d %d\n", task[1], n, best, ncol(d$imf), sum(d$nsift)))
  }
  quit(save = "no")
}

baseline <- Sys.getenv("MORVIK_BASELINE_LIB")
if (!nzchar(baseline)) stop("set MORVIK_BASELINE_LIB to the library of the previous build")
bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("EMD", quietly = TRUE)) install.packages("EMD", lib = bench_lib)
rounds <- as.integer(Sys.getenv("MORVIK_BENCH_ROUNDS", "3"))
this_lib <- dirname(find.package("morvik"))

child <- function(lib, tasks) {
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  out <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--child", tasks),
                 env = paste0("R_LIBS=", lib), stdout = TRUE)
  read.table(text = out, col.names = c("task", "n", "seconds", "modes", "sifts"))
}
sizes <- c(1e3, 1e4, 1e5, 1e6)
now <- paste0("equal:", sizes)
old_anchors <- paste0("anchors:", sizes)
results <- NULL
for (r in seq_len(rounds)) {
  results <- rbind(results,
                   cbind(build = "this", child(this_lib, c(now, old_anchors))),
                   cbind(build = "previous", child(baseline, paste0("equal:", sizes))))
}
best <- aggregate(seconds ~ build + task + n, results, min)
per_sift <- function(build, task, n) 1e3 * best$seconds[best$build == build & best$task == task & best$n == n] / 50

emd_peer <- vapply(sizes, function(n) {
  if (n > 1e5) return(NA_real_)
  x <- signal(n)
  runs <- if (n >= 1e5) 1L else 3L
  min(vapply(seq_len(runs), function(i) system.time(
    EMD::emd(x, seq_along(x), tol = 0, max.sift = 10, stoprule = "type1", boundary = "wave", max.imf = 5)
  )[["elapsed"]], 0))
}, 0)

cat("1. Five modes of ten sifts: milliseconds per sift (least of", rounds, "turns of each build)\n\n")
cat(sprintf("%-8s %12s %12s %12s %12s %10s %10s\n", "samples", "this build", "(anchors)", "previous",
            "EMD wave", "previous/", "EMD/"))
cat(sprintf("%-8s %12s %12s %12s %12s %10s %10s\n", "", "", "", "", "", "this", "this"))
for (i in seq_along(sizes)) {
  n <- sizes[i]
  a <- per_sift("this", "equal", n)
  cat(sprintf("%-8.0e %12.4f %12.4f %12.4f %12.4f %10.2f %10.1f\n", n, a, per_sift("this", "anchors", n),
              per_sift("previous", "equal", n), 1e3 * emd_peer[i] / 50,
              per_sift("previous", "equal", n) / a, 1e3 * emd_peer[i] / 50 / a))
}

cat("\n2. emd() with its defaults, 1e7 samples (one run of each build)\n\n")
big <- rbind(cbind(build = "this", child(this_lib, "defaults:1e7")),
             cbind(build = "previous", child(baseline, "defaults:1e7")))
for (i in seq_len(nrow(big)))
  cat(sprintf("  %-9s %7.1f s, %d modes, %d sifts, %.1f ms per sift\n", big$build[i], big$seconds[i],
              big$modes[i], big$sifts[i], 1e3 * big$seconds[i] / big$sifts[i]))
cat(sprintf("  previous / this: %.2f\n", big$seconds[2] / big$seconds[1]))
