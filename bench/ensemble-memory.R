# Peak memory of ceemdan() on 1e6 samples with 100 trials, sequentially and
# on multisession workers. Each configuration runs in a fresh R process, which
# reports the peak resident memory (Linux's VmHWM) of itself and of each of
# its workers; the total counts them all, as if every peak came at once (an
# upper bound). MORVIK_BENCH_WORKERS (say "0,4,15"; 0 is the sequential
# plan) chooses the configurations. Run from the repository root with the
# package installed:
#   Rscript bench/ensemble-memory.R
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}

run_one <- function(workers) {
  library(morvik)
  if (workers > 0) {
    future::plan(future::multisession, workers = workers)
    invisible(future.apply::future_lapply(seq_len(workers), function(i) loadNamespace("morvik")))
  }
  set.seed(3)
  n <- 1e6
  x <- sin(2 * pi * seq_len(n) / 25) + 2 * sin(2 * pi * seq_len(n) / 400) + rnorm(n, sd = 0.1)
  before <- peak_mb()
  spent <- system.time(d <- ceemdan(x, trials = 100, seed = 1))[["elapsed"]]
  session <- peak_mb()
  worker_peaks <- if (workers > 0) {
    peaks <- future.apply::future_lapply(seq_len(4 * workers), function(i) {
      Sys.sleep(0.2)
      c(Sys.getpid(), peak_mb())
    }, future.globals = list(peak_mb = peak_mb))
    peaks <- do.call(rbind, peaks)
    peaks[!duplicated(peaks[, 1L]), 2L]
  } else numeric(0)
  cat(sprintf("\nceemdan() of %.0e samples, 100 trials, %d modes, %s: %.1f s; noise modes %s\n",
              n, ncol(d$imf), if (workers > 0) sprintf("%d multisession workers", workers)
              else "sequential", spent, d$settings$noise.modes))
  cat(sprintf("  %-52s %8.0f MB\n", "session peak before the call", before))
  cat(sprintf("  %-52s %8.0f MB\n", "session peak", session))
  if (workers > 0) {
    cat(sprintf("  %-52s %8.0f MB\n", sprintf("workers' peaks (%d seen), largest", length(worker_peaks)),
                max(worker_peaks)))
    cat(sprintf("  %-52s %8.0f MB\n", "workers' peaks, sum", sum(worker_peaks)))
  }
  cat(sprintf("  %-52s %8.0f MB\n", "total: session and workers", session + sum(worker_peaks)))
  cat(sprintf("  %-52s %8.0f MB\n", "result (object.size)", as.numeric(object.size(d)) / 2^20))
}

workers <- Sys.getenv("MORVIK_BENCH_RUN")
if (nzchar(workers)) {
  run_one(as.integer(workers))
} else {
  for (w in strsplit(Sys.getenv("MORVIK_BENCH_WORKERS", "0,15"), ",")[[1]]) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("bench/ensemble-memory.R"),
                   env = sprintf("MORVIK_BENCH_RUN=%s", w), stdout = TRUE, stderr = TRUE)
    cat(out, sep = "\n")
  }
}
