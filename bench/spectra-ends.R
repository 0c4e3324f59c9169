# The instantaneous frequency at the ends and on slow modes, all measured in
# this run, for this build of morvik and for a baseline build (another
# library, such as one holding main's previous build), each in a child R
# process:
#  1. the zig-zag of the frequency on the modes of a mean period of 20
#     samples or more of emd(), eemd() and ceemdan() of sunspot.month, nottem
#     and lynx: the median of |f[t] - (f[t-1] + f[t+1]) / 2| over the median
#     frequency (goal: at most 1 %), with the default extend = "extrema",
#     with "mirror", and by CRAN EMD's hilbertspec() on the same modes;
#  2. a tone of period 50 (24 phases), beyond a period from the ends (goal:
#     within 5e-4 of its frequency); tones of other periods likewise;
#  3. the AM-FM signal in the middle (goal: within 2 %);
#  4. a chirp from 0.01 to 0.05 cycles per sample that starts at an extremum,
#     over its first 12 samples (goal: within 5 %); chirps of 8 phases at
#     both ends.
# EMD is installed for this benchmark only, into bench/lib (or the library
# named by MORVIK_BENCH_LIB), on first use. Run from the repository root with
# the package installed:
#   MORVIK_BASELINE_LIB=/path/to/previous/library Rscript bench/spectra-ends.R

if (identical(commandArgs(TRUE)[1], "--child")) {
  # the figures of the morvik found first on the library path, as name=value lines
  library(morvik)
  with_peer <- identical(commandArgs(TRUE)[2], "peer")
  zigzag <- function(f) {
    n <- length(f)
    stats::median(abs(f[2:(n - 1)] - (f[1:(n - 2)] + f[3:n]) / 2), na.rm = TRUE) /
      stats::median(f, na.rm = TRUE)
  }
  out <- character()
  put <- function(name, value) out <<- c(out, sprintf("%s=%.6g", name, value))
  for (s in c("sunspot.month", "nottem", "lynx")) {
    x <- get(s)
    decompositions <- list(emd = emd(x), eemd = eemd(x, seed = 1), ceemdan = ceemdan(x, seed = 1))
    for (method in names(decompositions)) {
      imf <- decompositions[[method]]$imf
      for (j in seq_len(ncol(imf))) {
        v <- imf[, j]
        period <- length(v) / max(1, sum(diff(sign(diff(v))) < 0))
        if (period < 20) next
        key <- sprintf("zig|%s %s mode %d (period %.0f)", s, method, j, period)
        put(paste0(key, "|extrema"), 100 * zigzag(instantaneous(as.numeric(v))$frequency))
        put(paste0(key, "|mirror"),
            100 * zigzag(instantaneous(as.numeric(v), extend = "mirror")$frequency))
        if (with_peer) {
          put(paste0(key, "|EMD"), 100 * zigzag(as.vector(EMD::hilbertspec(as.matrix(as.numeric(v)))$instantfreq)))
        }
      }
    }
  }
  t <- seq_len(1000)
  inner <- pmin(t, 1001 - t) > 50
  put("tone of period 50, beyond a period (relative)", max(vapply(seq(0, 2 * pi, length.out = 25)[-25],
    function(ph) max(abs(instantaneous(cos(2 * pi * t / 50 + ph))$frequency[inner] * 50 - 1)), 0)))
  for (p in c(5, 8, 23, 130, 400)) {
    t <- seq_len(ceiling(10 * p) + 37)
    inner <- pmin(t, length(t) + 1 - t) > p
    put(sprintf("tone of period %g, beyond a period (relative)", p),
        max(vapply(seq(0, 2 * pi, length.out = 9)[-9], function(ph) {
          max(abs(instantaneous(cos(2 * pi * t / p + ph))$frequency[inner] * p - 1))
        }, 0)))
  }
  t <- seq_len(4000)
  amplitude <- 1 + 0.5 * cos(2 * pi * t / 900)
  frequency <- 0.025 + 0.005 * cos(2 * pi * t / 1100)
  f <- instantaneous(amplitude * cos(2 * pi * cumsum(frequency)))
  middle <- 101:3900
  put("AM-FM, middle: amplitude (%)", 100 * max(abs(f$amplitude[middle] / amplitude[middle] - 1)))
  put("AM-FM, middle: frequency (%)", 100 * max(abs(f$frequency[middle] / frequency[middle] - 1)))
  t <- seq_len(2000) - 1
  truth <- 0.01 + 0.04 * t / 2000
  error <- function(x) abs(instantaneous(x)$frequency / truth - 1)
  put("chirp from a maximum: first 12 samples (%)",
      100 * max(error(cos(2 * pi * (0.01 * t + 0.04 * t^2 / 4000)))[1:12]))
  first12 <- after12 <- numeric()
  for (ph in seq(0, 2 * pi, length.out = 9)[-9]) {
    r <- error(cos(2 * pi * (0.01 * t + 0.04 * t^2 / 4000) + ph))
    first12 <- c(first12, max(r[1:12]), max(rev(r)[1:12]))
    after12 <- c(after12, max(r[13:50]), max(rev(r)[13:50]))
  }
  put("chirps, 8 phases, both ends: first 12 samples, worst (%)", 100 * max(first12))
  put("chirps, 8 phases, both ends: first 12 samples, median (%)", 100 * stats::median(first12))
  put("chirps, 8 phases, both ends: samples 13 to 50, worst (%)", 100 * max(after12))
  writeLines(out)
  quit(save = "no")
}

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("EMD", quietly = TRUE)) install.packages("EMD", lib = bench_lib)
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])

# The figures of one build: the morvik of library `lib` (this one when NULL).
figures <- function(lib, peer) {
  libs <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--child", if (peer) "peer"),
                   stdout = TRUE, env = paste0("R_LIBS=", libs))
  parts <- regmatches(lines, regexpr("=", lines), invert = TRUE)
  stats::setNames(as.numeric(vapply(parts, `[`, "", 2L)), vapply(parts, `[`, "", 1L))
}
baseline_lib <- Sys.getenv("MORVIK_BASELINE_LIB")
after <- figures(NULL, peer = TRUE)
before <- if (nzchar(baseline_lib)) figures(baseline_lib, peer = FALSE)

cat("1. Zig-zag of the frequency, % of its median (goal: at most 1 %)\n")
zig <- grep("^zig[|]", names(after), value = TRUE)
keys <- unique(sub("^zig[|](.*)[|].*$", "\\1", zig))
table <- data.frame(mode = keys,
                    before = if (!is.null(before)) before[sprintf("zig|%s|extrema", keys)] else NA,
                    after = after[sprintf("zig|%s|extrema", keys)],
                    mirror = after[sprintf("zig|%s|mirror", keys)],
                    EMD.hilbertspec = after[sprintf("zig|%s|EMD", keys)], row.names = NULL)
cat(sprintf("  %-40s %9s %9s %9s %9s\n", "mode", "before", "after", "mirror", "EMD"))
cat(sprintf("  %-40s %9.3g %9.3g %9.3g %9.3g\n", table$mode, table$before, table$after, table$mirror,
            table$EMD.hilbertspec), sep = "")
cat(sprintf("  worst: before %.3g %%, after %.3g %%, mirror %.3g %%, EMD %.3g %%\n",
            max(table$before), max(table$after), max(table$mirror), max(table$EMD.hilbertspec)))
cat(sprintf("  median: before %.3g %%, after %.3g %%, mirror %.3g %%, EMD %.3g %%\n",
            stats::median(table$before), stats::median(table$after), stats::median(table$mirror),
            stats::median(table$EMD.hilbertspec)))
cat("\n2-4. Tones, the AM-FM signal, chirps\n")
rest <- setdiff(names(after), zig)
for (name in rest) {
  cat(sprintf("  %-60s before %9.3g  after %9.3g\n", name,
              if (!is.null(before)) before[[name]] else NA, after[[name]]))
}
