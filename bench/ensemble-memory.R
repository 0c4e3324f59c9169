# Peak memory of ceemdan() on 1e6 samples with 100 trials, on as many
# multisession workers as the machine has cores (at most 15): the peak
# resident memory of this session (Linux's VmHWM) over what it held before,
# and the peak of the largest worker. Run from the repository root with the
# package installed:
#   Rscript bench/ensemble-memory.R
library(morvik)

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}
resident_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE))) / 1024
}
workers <- min(15L, parallelly::availableCores())
future::plan(future::multisession, workers = workers)
set.seed(3)
n <- 1e6
x <- sin(2 * pi * seq_len(n) / 25) + 2 * sin(2 * pi * seq_len(n) / 400) + rnorm(n, sd = 0.1)
before <- resident_mb()
spent <- system.time(d <- ceemdan(x, trials = 100, seed = 1))[["elapsed"]]
session <- peak_mb()
worker_peaks <- unlist(future.apply::future_lapply(seq_len(workers), function(i) {
  status <- readLines("/proc/self/status")
  c(pid = Sys.getpid(),
    peak = as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024)
}, future.chunk.size = 1))
peaks <- worker_peaks[names(worker_peaks) == "peak"][!duplicated(worker_peaks[names(worker_peaks) == "pid"])]
future::plan(future::sequential)
cat(sprintf("\nceemdan() of %.0e samples, 100 trials, %d modes, %d workers: %.1f s; noise modes %s\n",
            n, ncol(d$imf), workers, spent, d$settings$noise.modes))
cat(sprintf("  %-46s %10.0f MB\n", "session before the call (resident)", before))
cat(sprintf("  %-46s %10.0f MB\n", "session peak during the call", session))
cat(sprintf("  %-46s %10.0f MB\n", "largest worker peak", max(peaks)))
cat(sprintf("  %-46s %10.0f MB\n", "result (object.size)", as.numeric(object.size(d)) / 2^20))
