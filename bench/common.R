# Timing helpers shared by the benchmark scripts: the median elapsed time of
# a call over several runs, each run repeating the call until it has lasted
# long enough for the clock's resolution not to matter.
time_of <- function(fun, runs = 5L, min_seconds = 0.2) {
  fun()
  reps <- 1L
  repeat {
    elapsed <- system.time(for (i in seq_len(reps)) fun())[["elapsed"]]
    if (elapsed >= min_seconds || reps >= 2^20) break
    reps <- reps * 2L
  }
  median(vapply(seq_len(runs), function(i) {
    system.time(for (i in seq_len(reps)) fun())[["elapsed"]] / reps
  }, 0))
}

report_times <- function(title, times) {
  cat(sprintf("\n%s\n", title))
  for (name in names(times)) cat(sprintf("  %-46s %10.5f s\n", name, times[[name]]))
}

report_ratio <- function(label, value) cat(sprintf("  ratio %-40s %10.2f\n", label, value))
