# Intermittency: a low tone with Hann-windowed bursts of a faster tone. The
# first mode should hold the bursts and nothing else; reported are its
# relative error against the bursts, ||d1 - bursts|| / ||bursts||, and the
# leakage into the gaps, the RMS of d1 between the bursts relative to the RMS
# of the low tone there (about 1 when the low tone fills the gaps of the
# first mode: mode mixing). Both on the central 90 % of the samples. For
# emd() with its defaults and with ten fixed sifts, and for tvfDecompose()
# without and with the cut-off realignment (rho). Run from the repository
# root with the package installed:
#   Rscript bench/tvf-intermittency.R
library(morvik)

n <- 3000L
t <- seq_len(n)
burst_at <- c(450, 1200, 1950, 2600)
burst_length <- 240

scenario <- function(f_low, f_burst, a_burst) {
  bursts <- numeric(n)
  window <- 0.5 - 0.5 * cos(2 * pi * seq_len(burst_length) / (burst_length + 1))
  for (s in burst_at) {
    idx <- s + seq_len(burst_length) - burst_length %/% 2
    bursts[idx] <- a_burst * window * cos(2 * pi * f_burst * idx)
  }
  list(low = cos(2 * pi * f_low * t + 0.4), bursts = bursts)
}

methods <- list(
  "emd() defaults" = function(x) emd(x),
  "emd(), 10 sifts" = function(x) emd(x, max.sift = 10, stop.rule = "fixed"),
  "tvfDecompose()" = function(x) tvfDecompose(x),
  "tvf, rho = 0.1" = function(x) tvfDecompose(x, rho = 0.1),
  "tvf, rho = Inf" = function(x) tvfDecompose(x, rho = Inf),
  "tvf, delta = 0.01" = function(x) tvfDecompose(x, delta = 0.01))

inner <- seq.int(n %/% 20 + 1, n - n %/% 20)
scenarios <- list(c(0.01, 0.08, 1), c(0.01, 0.05, 1), c(0.02, 0.08, 0.5), c(0.02, 0.06, 1))
rows <- list()
for (sc in scenarios) {
  parts <- do.call(scenario, as.list(sc))
  x <- parts$low + parts$bursts
  gaps <- inner[parts$bursts[inner] == 0]
  for (name in names(methods)) {
    d <- methods[[name]](x)
    d1 <- if (ncol(d$imf) > 0L) d$imf[, 1L] else numeric(n)
    rows[[length(rows) + 1L]] <- data.frame(
      low = sc[1L], burst = sc[2L], amplitude = sc[3L], method = name,
      error = sqrt(sum((d1[inner] - parts$bursts[inner])^2) / sum(parts$bursts[inner]^2)),
      leakage = sqrt(mean(d1[gaps]^2) / mean(parts$low[gaps]^2)),
      modes = ncol(d$imf), sifts = d$nsift[1L])
  }
}
result <- do.call(rbind, rows)
cat(sprintf("Low tone with %d Hann-windowed bursts of %d samples, %d samples in all\n",
            length(burst_at), burst_length, n))
cat("(low, burst: frequencies in cycles per sample; amplitude: of the bursts)\n\n")
print(result, digits = 3, row.names = FALSE)
