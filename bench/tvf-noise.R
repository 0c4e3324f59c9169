# Robustness: two tones in white noise, and two tones sampled at 3 to 20
# samples per period of the faster one.
#
# Noise: x = cos(2 pi 0.05 t) + cos(2 pi 0.02 t + 1) + noise, N = 4000, at
# signal-to-noise ratios of 20, 10, 5 and 0 dB, three noise draws each. Each
# tone is matched to the mode (or residue) closest to it; reported are the
# relative errors ||mode - tone|| / ||tone|| on the central 75 %, averaged
# over the draws, and the number of modes. tvfDecompose() asks for
# narrow-band modes, so it cuts the noise into many narrow modes before it
# reaches the tones: it runs with max.imf = 60 here.
#
# Sampling: x = cos(2 pi t / s) + cos(2 pi t / (2 s) + 1), s samples per
# period of the fast tone, N = 200 s; c1 = ||d1 - fast|| / ||slow|| on the
# central 75 %, averaged over four phases of the slow tone.
# Run from the repository root with the package installed:
#   Rscript bench/tvf-noise.R
library(morvik)

methods <- list(
  "emd() defaults" = function(x) emd(x),
  "emd(), 10 sifts" = function(x) emd(x, max.sift = 10, stop.rule = "fixed"),
  "tvfDecompose()" = function(x) tvfDecompose(x, max.imf = 60),
  "tvf, delta = 0.01" = function(x) tvfDecompose(x, max.imf = 60, delta = 0.01),
  "tvf, rho = Inf" = function(x) tvfDecompose(x, max.imf = 60, rho = Inf),
  "tvf, xi = 0.5" = function(x) tvfDecompose(x, max.imf = 60, xi = 0.5))

n <- 4000L
t <- seq_len(n)
tones <- list(fast = cos(2 * pi * 0.05 * t), slow = cos(2 * pi * 0.02 * t + 1))
inner <- seq.int(n %/% 8 + 1, n - n %/% 8)
closest <- function(d, tone) {
  parts <- cbind(d$imf, d$residue)
  min(apply(parts, 2L, function(m) sqrt(sum((m[inner] - tone[inner])^2) / sum(tone[inner]^2))))
}
rows <- list()
for (snr in c(20, 10, 5, 0)) {
  for (name in names(methods)) {
    runs <- vapply(1:3, function(draw) {
      set.seed(100 * snr + draw)
      clean <- tones$fast + tones$slow
      x <- clean + stats::rnorm(n, sd = sqrt(mean(clean^2) / 10^(snr / 10)))
      started <- proc.time()[["elapsed"]]
      d <- methods[[name]](x)
      c(closest(d, tones$fast), closest(d, tones$slow), ncol(d$imf),
        proc.time()[["elapsed"]] - started)
    }, numeric(4))
    rows[[length(rows) + 1L]] <- data.frame(snr.dB = snr, method = name,
                                            fast = mean(runs[1L, ]), slow = mean(runs[2L, ]),
                                            modes = mean(runs[3L, ]), seconds = mean(runs[4L, ]))
  }
}
cat("Two tones in white noise: relative error of the closest mode to each tone\n\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

rows <- list()
for (s in c(3, 4, 5, 6, 8, 10, 15, 20)) {
  m <- 200L * s
  tt <- seq_len(m)
  fast <- cos(2 * pi * tt / s)
  core <- seq.int(m %/% 8 + 1, m - m %/% 8)
  for (name in c("emd(), 10 sifts", "tvfDecompose()")) {
    c1 <- mean(vapply(c(0, 0.5, 1, 1.5) * pi, function(p) {
      slow <- cos(2 * pi * tt / (2 * s) + p)
      d <- if (name == "tvfDecompose()") tvfDecompose(fast + slow, max.imf = 1)
           else emd(fast + slow, max.imf = 1, max.sift = 10, stop.rule = "fixed")
      d1 <- if (ncol(d$imf) > 0L) d$imf[, 1L] else numeric(m)
      sqrt(sum((d1[core] - fast[core])^2) / sum(slow[core]^2))
    }, 0))
    rows[[length(rows) + 1L]] <- data.frame(samples.per.period = s, method = name, c1 = c1)
  }
}
cat("\nTwo tones an octave apart, s samples per period of the fast one: c1 of the first mode\n\n")
res <- do.call(rbind, rows)
print(stats::reshape(res, idvar = "samples.per.period", timevar = "method", direction = "wide"),
      digits = 3, row.names = FALSE)
