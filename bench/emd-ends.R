# The end conditions of emd()'s envelopes, judged in one run against each
# other and against those of CRAN's EMD::emd:
#  1. real series (ldeaths, lynx, lh, sunspot.month, co2, nottem, Nile,
#     log(AirPassengers), a synthetic ECG) with every method's defaults: the
#     orthogonality index of the modes and the residue, the number of modes,
#     and how far mode 1's extent (max - min) exceeds the signal's;
#  2. signals with known components (tones, a pair, AM-FM, a chirp, a burst,
#     trends) at equal work (exactly 10 sifts per mode): the error of each
#     component, RMS over its RMS, in the tenth of the record at each end
#     ("edge") and in the rest ("middle");
#  3. pure tones (6 cycles and more, 8 phases, 1e3 to 1e5 samples): the
#     number of modes, the first mode's share of the energy and its largest
#     error.
# "morvik anchors" with energy.tol = 0 is emd() as it was before it had a
# choice of ends, bit for bit.
# EMD is installed for this benchmark only, into bench/lib (or the library
# named by MORVIK_BENCH_LIB), on first use. Run from the repository root with
# the package installed:
#   Rscript bench/emd-ends.R
library(morvik)

bench_lib <- Sys.getenv("MORVIK_BENCH_LIB", file.path("bench", "lib"))
dir.create(bench_lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("EMD", quietly = TRUE)) install.packages("EMD", lib = bench_lib)

ours <- c("extremum", "mirror", "periodic", "anchors")
theirs <- c("none", "wave", "symmetric", "periodic", "evenodd")

# Every method as function(x, fixed) -> list(imf = matrix, residue = vector);
# fixed: exactly 10 sifts per mode, else the method's defaults.
methods <- c(
  stats::setNames(lapply(ours, function(b) function(x, fixed) {
    tol <- if (b == "anchors") 0 else 1e-6
    d <- if (fixed) emd(x, boundary = b, stop.rule = "fixed", max.sift = 10, energy.tol = tol)
         else emd(x, boundary = b, energy.tol = tol)
    list(imf = d$imf, residue = d$residue)
  }), paste0("morvik ", ours)),
  stats::setNames(lapply(theirs, function(b) function(x, fixed) {
    d <- if (fixed) EMD::emd(x, seq_along(x), tol = 0, max.sift = 10, stoprule = "type1", boundary = b)
         else EMD::emd(x, seq_along(x), boundary = b)
    list(imf = d$imf, residue = d$residue)
  }), paste0("EMD ", theirs)))

orthogonality <- function(d, x) {
  parts <- cbind(d$imf, d$residue - mean(x))
  gram <- crossprod(parts)
  (sum(gram) - sum(diag(gram))) / sum((x - mean(x))^2)
}

# A synthetic ECG: beats of Gaussian P, Q, R, S and T waves at 250 samples
# per second, heart rate varying about 70 per minute, baseline wander, noise.
synthetic_ecg <- function(seconds = 20, rate = 250) {
  set.seed(7)
  t <- seq(0, seconds, by = 1 / rate)
  beats <- cumsum(60 / (70 + 4 * sin(2 * pi * 0.1 * seq_len(40)) + rnorm(40, sd = 1)))
  waves <- rbind(c(-0.2, 0.1, 0.025), c(-0.05, -0.12, 0.01), c(0, 1, 0.012),
                 c(0.05, -0.25, 0.01), c(0.3, 0.3, 0.04))  # offset s, height, width s
  x <- 0.15 * sin(2 * pi * 0.25 * t) + rnorm(length(t), sd = 0.02)
  for (b in beats) for (w in seq_len(nrow(waves)))
    x <- x + waves[w, 2] * exp(-((t - b - waves[w, 1]) / waves[w, 3])^2 / 2)
  x
}

real <- list(ldeaths = as.double(ldeaths), lynx = as.double(lynx), lh = as.double(lh),
             sunspot.month = as.double(sunspot.month), co2 = as.double(co2),
             nottem = as.double(nottem), Nile = as.double(Nile),
             "log(AirPassengers)" = as.double(log(AirPassengers)), ECG = synthetic_ecg())

cat("1. Real series, each method's defaults: orthogonality index (modes), mode 1's excess extent\n\n")
rows <- lapply(names(methods), function(m) {
  vapply(real, function(x) {
    d <- methods[[m]](x, fixed = FALSE)
    excess <- diff(range(d$imf[, 1])) / diff(range(x)) - 1
    sprintf("%6.3f (%2d) %5.2f", orthogonality(d, x), ncol(d$imf), max(0, excess))
  }, "")
})
table1 <- do.call(rbind, rows)
dimnames(table1) <- list(names(methods), names(real))
print(noquote(t(table1)))

# ---- 2. known components ---------------------------------------------------------
n <- 2000
t <- seq_len(n)
hann <- function(centre, width) ifelse(abs(t - centre) < width / 2, cos(pi * (t - centre) / width)^2, 0)
known <- list(
  tone = list(sin(2 * pi * t / 40 + 0.7)),
  pair = list(sin(2 * pi * t / 20 + 0.3), 0.8 * sin(2 * pi * t / 110 + 1.1)),
  "AM-FM" = list((1 + 0.5 * cos(2 * pi * t / 700)) * cos(2 * pi * (t / 40 + 3 * sin(2 * pi * t / 900)))),
  chirp = list(cos(2 * pi * (0.01 * t + 0.02 * t^2 / (2 * n)) + 0.4)),
  burst = list(hann(1000, 300) * sin(2 * pi * t / 12), sin(2 * pi * t / 150 + 0.2)),
  "tone + line" = list(sin(2 * pi * t / 30 + 1.3), 1.5 * t / n),
  "pair + parabola" = list(sin(2 * pi * t / 25), 0.7 * sin(2 * pi * t / 160 + 2), 3 * ((t - 600) / n)^2))
edge <- c(seq_len(n / 10), n + 1 - seq_len(n / 10))
middle <- setdiff(t, edge)

# Each component against the mode that correlates best with it in the middle
# (a non-oscillating last component against the residue plus the modes after
# the last one matched).
component_errors <- function(d, parts) {
  modes <- cbind(d$imf, d$residue)
  used <- 0L
  out <- NULL
  for (j in seq_along(parts)) {
    c_j <- parts[[j]]
    trend <- j == length(parts) && length(parts) > 1 && sum(diff(sign(diff(c_j))) != 0) < 3
    est <- if (trend) rowSums(modes[, (used + 1L):ncol(modes), drop = FALSE]) else {
      cors <- apply(modes, 2L, function(m) abs(stats::cor(m[middle], c_j[middle])))
      cors[seq_len(used)] <- -1
      used <- which.max(cors)
      modes[, used]
    }
    scale <- sqrt(mean(c_j^2))
    out <- rbind(out, c(edge = sqrt(mean((est - c_j)[edge]^2)) / scale,
                        middle = sqrt(mean((est - c_j)[middle]^2)) / scale))
  }
  out
}

cat("\n2. Known components, 2000 samples, 10 sifts per mode: error in the edges / the middle\n\n")
errors <- lapply(names(methods), function(m) {
  lapply(known, function(parts) component_errors(methods[[m]](Reduce(`+`, parts), fixed = TRUE), parts))
})
names(errors) <- names(methods)
table2 <- t(vapply(errors, function(e) vapply(e, function(v) {
  paste(sprintf("%.3g/%.2g", v[, 1], v[, 2]), collapse = " ")
}, ""), character(length(known))))
print(noquote(t(table2)))
# The burst is mode mixing, which no end condition mends: it is left out of
# the summary.
cat("\nOver the components of all signals but the burst: mean and largest error (edge; middle)\n")
for (m in names(methods)) {
  all <- do.call(rbind, errors[[m]][names(known) != "burst"])
  cat(sprintf("  %-20s mean %.4f, largest %.4f;  mean %.5f, largest %.5f\n", m, mean(all[, 1]),
              max(all[, 1]), mean(all[, 2]), max(all[, 2])))
}

# ---- 3. pure tones ---------------------------------------------------------------
cat("\n3. Pure tones, 9 phases each: modes (range), worst energy share of mode 1, worst error\n\n")
tone_rows <- NULL
for (size in c(1e3, 1e4, 1e5)) {
  for (cycles in c(6, 20, size / 80, size / 12.5)) {
    for (m in c(paste0("morvik ", ours), if (size <= 1e4) "EMD wave")) {
      modes <- share <- err <- NULL
      for (phase in c(seq(0, 7 / 8, by = 1 / 8) * 2 * pi, 0.3)) {
        x <- sin(2 * pi * cycles * seq(0, size - 1) / size + phase)
        d <- methods[[m]](x, fixed = FALSE)
        modes <- c(modes, ncol(d$imf))
        share <- c(share, sum(d$imf[, 1]^2) / sum(x^2))
        err <- c(err, max(abs(d$imf[, 1] - x)))
      }
      tone_rows <- rbind(tone_rows, data.frame(samples = size, cycles = cycles, method = m,
                                               modes = sprintf("%d-%d", min(modes), max(modes)),
                                               share = min(share), error = max(err)))
    }
  }
}
print(tone_rows, digits = 4, row.names = FALSE)
