# eemd() and ceemdan() of 1e5 samples with 100 trials on 1, 2, 4, 8 and 15
# workers (plan(multisession); as many of these as the machine has cores),
# the speed-up over one worker in the same run, and a check that every run
# gives the same bits (MORVIK_BENCH_METHODS, say "eemd", chooses the
# methods). To tell the machine's limit from the package's, it also times
# one EEMD trial alone and the same trial on every worker at once: the ratio
# is how much slower a core sifts when all of them do. Run from the
# repository root with the package installed:
#   Rscript bench/ensemble-scaling.R
library(morvik)
source(file.path("bench", "common.R"))

cores <- parallelly::availableCores()
counts <- unique(pmin(c(1L, 2L, 4L, 8L, 15L), cores))
set.seed(3)
n <- 1e5
x <- sin(2 * pi * seq_len(n) / 25) + 2 * sin(2 * pi * seq_len(n) / 400) + rnorm(n, sd = 0.1)
cat(sprintf("%d cores here; workers tried: %s\n", cores, paste(counts, collapse = ", ")))

# Workers up, with morvik loaded, before any clock starts.
start_workers <- function(workers) {
  future::plan(future::multisession, workers = workers)
  invisible(future.apply::future_lapply(seq_len(workers), function(i) loadNamespace("morvik")))
}

one_trial <- function(i, x) {
  sifting <- sift_control(stop.rule = "fixed", max.sift = 10L)
  y <- x + 0.2 * sd(x) * morvik:::stream_normals(morvik:::trial_streams(i, 1)[[1]], length(x))
  system.time(for (k in 1:4) morvik:::sift_modes(y, 15L, sifting))[["elapsed"]] / 4
}
alone <- one_trial(1, x)
start_workers(max(counts))
together <- mean(unlist(future.apply::future_lapply(seq_len(max(counts)), one_trial, x = x)))
future::plan(future::sequential)
report_times(sprintf("one EEMD trial (%.0e samples, 15 modes of 10 sifts)", n),
             stats::setNames(c(alone, together), c("alone", sprintf("on each of %d workers at once", max(counts)))))
report_ratio(sprintf("slow-down with %d busy workers", max(counts)), together / alone)

for (method in strsplit(Sys.getenv("MORVIK_BENCH_METHODS", "eemd,ceemdan"), ",")[[1]]) {
  decompose <- get(method, asNamespace("morvik"))
  times <- numeric(0)
  reference <- NULL
  for (workers in counts) {
    start_workers(workers)
    spent <- system.time(d <- decompose(x, trials = 100, seed = 1))[["elapsed"]]
    future::plan(future::sequential)
    times[sprintf("%s, %2d worker%s", method, workers, if (workers > 1) "s" else "")] <- spent
    d$call <- NULL
    if (is.null(reference)) reference <- d
    stopifnot(identical(d, reference))
  }
  report_times(sprintf("%s(), %.0e samples, 100 trials, %d modes (same bits on every run)",
                       method, n, ncol(reference$imf)), times)
  for (i in seq_along(counts)[-1L])
    report_ratio(sprintf("speed-up on %d workers", counts[i]), times[[1L]] / times[[i]])
}
