# Which decomposition when: the four decompositions with their defaults, in
# one run, on signals whose parts are known, and their cost.
#  1. Separation: two tones of equal amplitude, 0.05 and 0.04 cycles per
#     sample (a ratio of 0.8), 4000 samples.
#  2. Intermittency: a tone of 0.01 cycles per sample with four
#     Hann-windowed bursts of 0.08, and with four rectangular bursts (sharp
#     edges) of 0.08, 4000 samples.
#  3. Noise: a tone of 0.02 cycles per sample in white noise at 10 dB and at
#     0 dB, 4000 samples, three draws.
#  4. A tone of 0.02 cycles per sample on a linear trend that rises by ten
#     times its amplitude.
# For each known part, the relative error ||m - c|| / ||c|| of the mode m
# nearest to it, on the middle 80 % of the record; the completeness error
# max|x - modes - residue| / sd(x); the number of modes.
#  5. Cost: the elapsed time of each on a noisy record of 1e4 and 1e5
#     samples (two tones in noise), one core.
# Run from the repository root with the package installed:
#   Rscript bench/choosing.R
# MORVIK_BENCH_SIZES (default "1e4,1e5") picks the sizes of step 5.
library(morvik)

# One core each: the ensembles' trials and the filter's fits would otherwise
# run on every core.
methods <- list(
  "emd()" = function(x) emd(x),
  "tvfDecompose()" = function(x) tvfDecompose(x, threads = 1),
  "eemd()" = function(x) eemd(x, seed = 1, threads = 1),
  "ceemdan()" = function(x) ceemdan(x, seed = 1, threads = 1))

n <- 4000
t <- seq_len(n)
inner <- seq(round(0.1 * n), round(0.9 * n))
hann_bursts <- function(t, centres, width) {
  w <- numeric(length(t))
  for (c in centres) {
    k <- abs(t - c) < width / 2
    w[k] <- 0.5 * (1 + cos(2 * pi * (t[k] - c) / width))
  }
  w
}
error_of <- function(d, part) {
  parts <- cbind(d$imf, d$residue)
  min(apply(parts, 2L, function(m) sqrt(sum((m[inner] - part[inner])^2) / sum(part[inner]^2))))
}
complete <- function(d) max(abs(d$signal - rowSums(d$imf) - d$residue)) / sd(d$signal)

signals <- list(
  separation = function(draw) {
    fast <- cos(2 * pi * 0.05 * t)
    slow <- cos(2 * pi * 0.04 * t + 1)
    list(x = fast + slow, parts = list(fast = fast, slow = slow))
  },
  intermittency = function(draw) {
    low <- cos(2 * pi * 0.01 * t)
    bursts <- hann_bursts(t, c(600, 1600, 2600, 3500), 300) * cos(2 * pi * 0.08 * t)
    list(x = low + bursts, parts = list(bursts = bursts, low = low))
  },
  "rectangular bursts" = function(draw) {
    low <- cos(2 * pi * 0.01 * t)
    on <- as.numeric(hann_bursts(t, c(600, 1600, 2600, 3500), 300) > 0)
    bursts <- on * cos(2 * pi * 0.08 * t)
    list(x = low + bursts, parts = list(bursts = bursts, low = low))
  },
  "noise 10 dB" = function(draw) {
    set.seed(draw)
    tone <- sqrt(2) * cos(2 * pi * 0.02 * t)
    list(x = tone + rnorm(n, sd = sqrt(0.1)), parts = list(tone = tone))
  },
  "noise 0 dB" = function(draw) {
    set.seed(draw)
    tone <- sqrt(2) * cos(2 * pi * 0.02 * t)
    list(x = tone + rnorm(n), parts = list(tone = tone))
  },
  "tone on a trend" = function(draw) {
    tone <- cos(2 * pi * 0.02 * t)
    trend <- 10 * t / n
    list(x = tone + trend, parts = list(tone = tone, trend = trend))
  })

cat(sprintf("Steps 1-4: %d samples; error of the nearest mode to each part (mean of the draws),",
            n), "completeness error / sd(x), modes\n")
for (name in names(signals)) {
  draws <- if (grepl("noise", name)) 1:3 else 1L
  cat(sprintf("\n%s\n", name))
  for (method in names(methods)) {
    rows <- lapply(draws, function(draw) {
      s <- signals[[name]](draw)
      d <- methods[[method]](s$x)
      c(vapply(s$parts, function(p) error_of(d, p), 0), complete = complete(d), modes = ncol(d$imf))
    })
    r <- Reduce(`+`, rows) / length(rows)
    parts <- r[setdiff(names(r), c("complete", "modes"))]
    cat(sprintf("  %-16s %s; completeness %.2g; %.3g modes\n", method,
                paste(sprintf("%s %.2g", names(parts), parts), collapse = ", "), r[["complete"]],
                r[["modes"]]))
  }
}

sizes <- as.numeric(strsplit(Sys.getenv("MORVIK_BENCH_SIZES", "1e4,1e5"), ",")[[1]])
cat("\nStep 5: elapsed time with the defaults (one core; two tones in noise)\n")
for (size in sizes) {
  set.seed(4)
  u <- seq_len(size)
  x <- cos(2 * pi * u / 25) + 2 * cos(2 * pi * u / 400) + rnorm(size, sd = 0.3)
  times <- vapply(methods, function(f) system.time(f(x))[["elapsed"]], 0)
  cat(sprintf("  %g samples: %s\n", size,
              paste(sprintf("%s %.2f s (%.0f times emd())", names(times), times, times / times[[1]]),
                    collapse = "; ")))
}
