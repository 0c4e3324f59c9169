# eemd() and ceemdan() of 1e5 samples with 100 trials on 1, 2, 4, 8 and 15
# workers (plan(multisession); as many of these as the machine has cores),
# the speed-up over one worker in the same run, and a check that every run
# gives the same bits (MORVIK_BENCH_METHODS, say "eemd", chooses the
# methods). Run from the repository root with the package installed:
#   Rscript bench/ensemble-scaling.R
library(morvik)
source(file.path("bench", "common.R"))

cores <- parallelly::availableCores()
counts <- unique(pmin(c(1L, 2L, 4L, 8L, 15L), cores))
set.seed(3)
n <- 1e5
x <- sin(2 * pi * seq_len(n) / 25) + 2 * sin(2 * pi * seq_len(n) / 400) + rnorm(n, sd = 0.1)
cat(sprintf("%d cores here; workers tried: %s\n", cores, paste(counts, collapse = ", ")))
for (method in strsplit(Sys.getenv("MORVIK_BENCH_METHODS", "eemd,ceemdan"), ",")[[1]]) {
  decompose <- get(method, asNamespace("morvik"))
  times <- numeric(0)
  reference <- NULL
  for (workers in counts) {
    future::plan(future::multisession, workers = workers)
    invisible(future::value(future::future(NULL)))  # workers up before the clock starts
    spent <- system.time(d <- decompose(x, trials = 100, seed = 1))[["elapsed"]]
    future::plan(future::sequential)
    times[sprintf("%s, %2d worker%s", method, workers, if (workers > 1) "s" else "")] <- spent
    if (is.null(reference)) reference <- d
    stopifnot(identical(d, reference))
  }
  report_times(sprintf("%s(), %.0e samples, 100 trials, %d modes (same bits on every run)",
                       method, n, ncol(reference$imf)), times)
  for (i in seq_along(counts)[-1L])
    report_ratio(sprintf("speed-up on %d workers", counts[i]), times[[1L]] / times[[i]])
}
