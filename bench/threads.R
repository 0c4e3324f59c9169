# The native threads of one machine: eemd() and ceemdan() of 1e5 samples with
# 100 trials, and emd() and tvfDecompose() of 64 signals of 1e5 samples
# (defaults), on 1, 2, 4, 8 and 15 threads, with the speed-up over one thread
# in the same run; every run must give the bits of the first, and so must
# plan(multisession, workers = 4), timed beside them. To tell the machine's limit from the
# package's, it also times one EEMD trial alone and the same trial on every
# thread at once (the ratio is how much slower a core sifts when all of them
# do), and prints the load average before and after. MORVIK_BENCH_METHODS
# (say "eemd,emd") chooses the methods, MORVIK_BENCH_REPEAT the runs of each.
# Peak memory comes from fresh R processes: MORVIK_BENCH_MEMORY=1 adds it.
# Run from the repository root with the package installed:
#   Rscript bench/threads.R
library(morvik)
source(file.path("bench", "common.R"))

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}
load_average <- function() {
  if (file.exists("/proc/loadavg")) paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
  else "unknown"
}

signal <- function(n, seed = 3) {
  set.seed(seed)
  sin(2 * pi * seq_len(n) / 25) + 2 * sin(2 * pi * seq_len(n) / 400) + rnorm(n, sd = 0.1)
}

# The memory part: one configuration in this (fresh) process.
memory_run <- Sys.getenv("MORVIK_BENCH_MEMORY_RUN")
if (nzchar(memory_run)) {
  parts <- strsplit(memory_run, ":")[[1]]
  method <- parts[1]
  threads <- as.integer(parts[2])
  n <- as.numeric(parts[3])
  trials <- as.integer(parts[4])
  x <- if (method %in% c("emd", "tvf")) sapply(seq_len(trials), function(j) signal(n, j)) else signal(n)
  invisible(gc())
  before <- peak_mb()
  d <- switch(method,
              eemd = eemd(x, trials = trials, seed = 1, threads = threads),
              ceemdan = ceemdan(x, trials = trials, seed = 1, threads = threads),
              emd = emd(x, threads = threads),
              tvf = tvfDecompose(x, threads = threads))
  result <- as.numeric(object.size(d)) / 2^20
  cat(sprintf("%s %d %.0f %.0f %.0f\n", method, threads, before, peak_mb(), result))
  quit(save = "no")
}

cores <- parallelly::availableCores()
counts <- unique(pmin(c(1L, 2L, 4L, 8L, 15L), cores))
n <- 1e5
x <- signal(n)
signals <- sapply(1:64, function(j) signal(n, j))
repeats <- as.integer(Sys.getenv("MORVIK_BENCH_REPEAT", "1"))
cat(sprintf("%d cores here; threads tried: %s; load average at the start: %s\n", cores,
            paste(counts, collapse = ", "), load_average()))

# One trial alone, then the same trial on every thread at once.
# The elapsed and the processor time (of all threads) per trial: when the
# processor time stays and the elapsed time grows, the cores are busy with
# other work; when both grow, the cores slow each other down (memory).
one_trial <- function(threads) {
  blocks <- as.list(seq_len(threads))  # one trial per thread, each its own block
  streams <- morvik:::trial_streams(1, threads)
  settings <- list(amplitude = 0.2 * sd(x), complementary = FALSE, modes = 15L, threads = threads,
                   sifting = morvik:::trial_sifting(sift_control(stop.rule = "fixed", max.sift = 10L)))
  t <- system.time(morvik:::run_job(.Call(morvik:::C_eemd_trials, x, settings, streams, blocks)))
  c(elapsed = t[["elapsed"]], cpu = (t[["user.self"]] + t[["sys.self"]]) / threads)
}
alone <- apply(replicate(3, one_trial(1L)), 1, median)
together <- apply(replicate(3, one_trial(max(counts))), 1, median)
together_label <- sprintf("on each of %d threads at once", max(counts))
report_times(sprintf("one EEMD trial (%.0e samples, 15 modes of 10 sifts)", n),
             stats::setNames(c(alone, together),
                             c("alone, elapsed", "alone, processor time", paste0(together_label, ", elapsed"),
                               paste0(together_label, ", processor time per trial"))))
report_ratio(sprintf("elapsed slow-down, %d busy threads", max(counts)), together[[1]] / alone[[1]])
report_ratio(sprintf("processor-time slow-down, %d busy threads", max(counts)), together[[2]] / alone[[2]])

runs <- list(
  eemd = function(threads) eemd(x, trials = 100, seed = 1, threads = threads),
  ceemdan = function(threads) ceemdan(x, trials = 100, seed = 1, threads = threads),
  emd = function(threads) emd(signals, threads = threads),
  tvf = function(threads) tvfDecompose(signals, threads = threads))
titles <- c(eemd = "eemd(), 1e5 samples, 100 trials, 15 modes",
            ceemdan = "ceemdan(), 1e5 samples, 100 trials, 15 modes",
            emd = "emd() of 64 signals of 1e5 samples, defaults",
            tvf = "tvfDecompose() of 64 signals of 1e5 samples, defaults")
strip <- function(d) if (inherits(d, "emd")) { d$call <- NULL; d } else lapply(d, strip)
methods <- strsplit(Sys.getenv("MORVIK_BENCH_METHODS", "eemd,ceemdan,emd,tvf"), ",")[[1]]
for (method in intersect(methods, names(runs))) {
  reference <- NULL
  for (r in seq_len(repeats)) {
    times <- numeric(0)
    for (threads in counts) {
      spent <- system.time(d <- runs[[method]](threads))[["elapsed"]]
      times[sprintf("%s, %2d thread%s", method, threads, if (threads > 1) "s" else "")] <- spent
      if (is.null(reference)) reference <- strip(d)
      stopifnot(identical(strip(d), reference))
    }
    future::plan(future::multisession, workers = 4)
    invisible(future.apply::future_lapply(1:4, function(i) loadNamespace("morvik")))
    spent <- system.time(d <- runs[[method]](NULL))[["elapsed"]]
    future::plan(future::sequential)
    stopifnot(identical(strip(d), reference))
    times[sprintf("%s, plan(multisession, workers = 4)", method)] <- spent
    report_times(sprintf("%s (run %d; the same bits on every run; load now %s)", titles[[method]], r,
                         load_average()), times)
    for (i in seq_along(counts)[-1L])
      report_ratio(sprintf("speed-up on %d threads", counts[i]), times[[1L]] / times[[i]])
    report_ratio("speed-up of 4 multisession workers", times[[1L]] / times[[length(times)]])
  }
}
cat(sprintf("\nload average at the end: %s\n", load_average()))

if (nzchar(Sys.getenv("MORVIK_BENCH_MEMORY"))) {
  # method:threads:samples:trials (for emd(), the number of signals); one
  # trial on one thread gives a thread's working set
  cat("\nPeak resident memory (VmHWM) of a fresh R process, MB: before the call, at its end, the result\n")
  rscript <- file.path(R.home("bin"), "Rscript")
  for (config in c("eemd:1:1e5:1", "eemd:1:1e5:100", "eemd:15:1e5:100", "ceemdan:1:1e5:1",
                   "ceemdan:1:1e5:100", "ceemdan:15:1e5:100", "emd:1:1e5:1", "emd:1:1e5:64",
                   "emd:15:1e5:64", "tvf:1:1e5:64", "tvf:15:1e5:64", "eemd:1:1e6:1", "eemd:15:1e6:100", "ceemdan:15:1e6:100")) {
    line <- system2(rscript, "bench/threads.R", stdout = TRUE,
                    env = sprintf("MORVIK_BENCH_MEMORY_RUN=%s", config))
    v <- strsplit(tail(line, 1), " ")[[1]]
    cat(sprintf("  %-24s before %6s  peak %6s  result %6s  peak above before %6.0f\n", config,
                v[3], v[4], v[5], as.numeric(v[4]) - as.numeric(v[3])))
  }
}
