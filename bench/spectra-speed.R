# The cost of the Hilbert functions, all measured in this run, this build of
# morvik against baseline builds (other libraries, each timed in a child R
# process of its own) and the peers:
#  1. instantaneous() per mode at 1e5 and 1e6 samples (goal at 1e6: within
#     0.12 s), with the end extension, of three modes: on the threads that
#     this build takes by default (one per mode here) and on one thread,
#     against CRAN EMD's hilbertspec() and hht's HilbertTransform(),
#     InstantaneousFrequency() and HilbertEnvelope(), which take the signal
#     as it is (no extension);
#  2. what one mode of 1e6 samples costs in its parts: the transforms of the
#     period of about 2e6 samples alone, and the whole mode;
#  3. hilbertSpectrum() of 10 modes of 1e6 samples (goals: within 2 s and
#     0.5 GB), its time and its peak memory above what the process held with
#     the modes made, each build in a fresh R process (this build also on 1
#     and on 15 threads, beyond what its memory budget gives by default).
# The peers are installed for this benchmark only, into bench/lib (or the
# library named by MORVIK_BENCH_LIB), on first use. Run from the repository
# root with the package installed:
#   MORVIK_BASELINE_LIBS="main=/path/to/main/library,landed=/path/to/another" \
#     Rscript bench/spectra-speed.R

source(file.path("bench", "common.R"))

# Ten AM-FM modes of periods from 3 to some 6000 samples, as a decomposition.
modes_of <- function(n, k = 10L) {
  t <- seq_len(n)
  periods <- exp(seq(log(3), log(6000), length.out = k))
  imf <- vapply(seq_len(k), function(j) {
    (1 + 0.3 * cos(2 * pi * t / (50 * periods[j]) + j)) *
      cos(2 * pi * t / periods[j] + 0.2 * sin(2 * pi * t / (20 * periods[j])) + j)
  }, numeric(n))
  colnames(imf) <- sprintf("IMF%d", seq_len(k))
  structure(list(imf = imf, residue = numeric(n), time = as.double(t)), class = "emd")
}

args <- commandArgs(TRUE)
if (length(args) > 0L && args[1] %in% c("--instantaneous", "--spectrum")) {
  library(morvik)
  n <- as.numeric(args[2])
  if (length(args) > 2L) options(morvik.threads = as.integer(args[3]), morvik.memory = 2^40)
  if (args[1] == "--instantaneous") {
    # seconds per mode of instantaneous() on three modes
    x <- modes_of(n, 3L)
    cat(time_of(function() instantaneous(x), runs = 3L, min_seconds = 0.5) / 3, "\n")
  } else {
    status <- function(field) {
      line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) * 1024
    }
    x <- modes_of(n)
    invisible(gc())
    writeLines("5", "/proc/self/clear_refs")  # restart the peak count
    before <- status("VmRSS")
    elapsed <- system.time(s <- hilbertSpectrum(x))[["elapsed"]]
    cat(elapsed, status("VmHWM") - before, "\n")
  }
  quit(save = "no")
}

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
for (p in c("EMD", "hht")) if (!requireNamespace(p, quietly = TRUE)) install.packages(p, lib = bench_lib)
library(morvik)
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
baselines <- Sys.getenv("MORVIK_BASELINE_LIBS")
baselines <- if (nzchar(baselines)) strsplit(strsplit(baselines, ",")[[1]], "=") else list()
builds <- c(list(c("this build", "")), baselines)

# A child's numbers, with the morvik of library `lib` first ("" for this one).
child <- function(lib, ...) {
  libs <- paste(c(if (nzchar(lib)) lib, .libPaths()), collapse = .Platform$path.sep)
  out <- system2(file.path(R.home("bin"), "Rscript"), c(script, ...), stdout = TRUE,
                 env = paste0("R_LIBS=", libs))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

cat("1. instantaneous(), seconds per mode\n")
for (n in c(1e5, 1e6)) {
  x <- modes_of(n, 3L)
  v <- x$imf[, 2L]
  times <- c()
  for (b in builds) times[[sprintf("morvik, %s", b[1])]] <- child(b[2], "--instantaneous", n)
  times[["morvik, this build, one thread"]] <- child("", "--instantaneous", n, 1)
  times[["EMD::hilbertspec()"]] <- time_of(function() EMD::hilbertspec(x$imf), runs = 3L) / 3
  times[["hht (transform, frequency, envelope)"]] <- time_of(function() {
    for (j in 1:3) {
      a <- hht::HilbertTransform(x$imf[, j])
      hht::InstantaneousFrequency(a, x$time)
      hht::HilbertEnvelope(a)
    }
  }, runs = 3L) / 3
  cat(sprintf("  %g samples\n", n))
  for (name in names(times))
    cat(sprintf("    %-40s %8.4f s   %6.2f times this build's\n", name, times[[name]],
                times[[name]] / times[[1L]]))
}

cat("\n2. One mode of 1e6 samples in its parts (this build), seconds\n")
x <- modes_of(1e6, 3L)
ns <- asNamespace("morvik")
v <- x$imf[, 2L]
period <- c(v, rev(v))  # a period of the length the extension gives
parts <- c("the four transforms of the 2e6-sample period (analytic_circle)" =
             time_of(function() ns$analytic_circle(period), runs = 5L),
           "the whole mode (instantaneous)" = time_of(function() instantaneous(v), runs = 5L))
for (name in names(parts)) cat(sprintf("  %-66s %8.4f s\n", name, parts[[name]]))

cat("\n3. hilbertSpectrum() of 10 modes of 1e6 samples, each in a fresh process\n")
for (b in c(builds, list(c("this build, 1 thread", "", "1"), c("this build, 15 threads", "", "15")))) {
  r <- child(b[2], "--spectrum", 1e6, b[-(1:2)])
  cat(sprintf("  morvik, %-22s %8.2f s   peak %6.0f MB above the modes\n", b[1], r[1], r[2] / 2^20))
}
