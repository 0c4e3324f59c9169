# The quality battery of tvfDecompose(): one table, one row per signal and
# measure, each against emd() and ceemdan() on the same signal, with the goal
# the row is judged by (a star marks a tvfDecompose() figure that misses it).
#
# Groups of rows:
# - real series (sunspot.month, lynx, Nile, ldeaths, log(AirPassengers), lh,
#   co2, nottem, a synthetic ECG): the residue's oscillation (its interior
#   extrema, or its share of the detrended variance when it has more than
#   2), the share of the variance left in the residue, and for the series
#   with a known cycle the median period of the mode nearest to it;
# - pure tones of 4 to 500 cycles at 8 phases: the error of the best single
#   mode and the share of the tone's energy in it, the worst of the phases;
# - two tones (fast tone 0.05 cycles per sample, N = 4096, 2 phases): c1,
#   the error of the first mode against the fast tone relative to the slow
#   one, and c2, the error of the best single mode against the slow tone,
#   both over the middle 75 %, and the number of modes;
# - intermittency: a tone with Hann-windowed or rectangular bursts, a spike,
#   a burst over the middle quarter of a faster tone, and three components:
#   the errors of the best single mode against the tone and the bursts, over
#   the whole record;
# - white noise (20 records of 4096): modes, the residue's share of the
#   energy, and the median ratio of the mean periods of consecutive modes;
# - two tones (0.04 and 0.01) in white noise at 20, 10 and 0 dB: the error
#   of the closest mode to each tone (3 draws, middle 75 %);
# - offsets and trends: the largest difference of the modes of x + c from
#   those of x, relative to the largest magnitude of the modes; a linear and
#   a slow trend: the error of the residue against the trend.
#
# With the argument "held-out" the same kinds of signals are drawn with other
# parameters (other series, frequencies, phases, lengths and seeds), to check
# that what the defaults were chosen by carries over. The environment
# variable MORVIK_TVF_ARGS (an R list, such as "list(xi = 0.2)") changes the
# arguments of tvfDecompose(); MORVIK_BENCH_WORKERS sets the number of forked
# processes (default 4); MORVIK_TVF_ONLY=1 leaves out emd() and ceemdan(),
# for a quick look at a variant. Run from the repository root with the package
# installed:
#   Rscript bench/tvf-quality.R [held-out]
library(morvik)

held_out <- "held-out" %in% commandArgs(trailingOnly = TRUE)
tvf_args <- eval(parse(text = Sys.getenv("MORVIK_TVF_ARGS", "list()")))
workers <- as.integer(Sys.getenv("MORVIK_BENCH_WORKERS", "4"))

methods <- list(
  tvf = function(x) do.call(tvfDecompose, c(list(x), tvf_args)),
  emd = function(x) emd(x),
  ceemdan = function(x) ceemdan(x, seed = 1))
if (nzchar(Sys.getenv("MORVIK_TVF_ONLY"))) methods <- methods["tvf"]

# ---- measures --------------------------------------------------------------

parts_of <- function(d) {
  imf <- d$imf
  list(imf = if (is.null(dim(imf))) matrix(imf, ncol = 1L) else imf, residue = as.vector(d$residue))
}
rel_error <- function(m, target, over = seq_along(target), scale = target) {
  sqrt(sum((m[over] - target[over])^2) / sum(scale[over]^2))
}
# The error of the best single mode against a component (1 without modes).
best_mode <- function(p, target, over = seq_along(target)) {
  if (ncol(p$imf) == 0L) return(1)
  min(apply(p$imf, 2L, rel_error, target = target, over = over))
}
# The share of the component's energy in the best single mode.
best_share <- function(p, target) {
  if (ncol(p$imf) == 0L) return(0)
  max(apply(p$imf, 2L, function(m) sum(m * target) / sum(target^2)))
}
middle <- function(n) seq.int(n %/% 8 + 1, n - n %/% 8)
interior_extrema <- function(v) {
  d <- diff(v)
  d <- d[d != 0]
  sum(d[-1L] * d[-length(d)] < 0)
}
# The oscillation left in the residue: its number of interior extrema when at
# most 2, otherwise the share of the signal's detrended variance that the
# detrended residue holds (a straight line taken out of both).
residue_oscillation <- function(p, x) {
  r <- p$residue
  if (interior_extrema(r) <= 2L) return(0)
  t <- seq_along(x)
  stats::var(stats::resid(stats::lm(r ~ t))) / stats::var(stats::resid(stats::lm(x ~ t)))
}
# Median period of a mode, from its upward zero crossings (placed between
# samples by linear interpolation), in samples.
median_period <- function(m) {
  up <- which(m[-length(m)] <= 0 & m[-1L] > 0)
  if (length(up) < 2L) return(Inf)
  at <- up + m[up] / (m[up] - m[up + 1L])
  stats::median(diff(at))
}
# The mode whose median period (in units of time) is nearest to 'target'.
nearest_period <- function(p, per_unit, target) {
  if (ncol(p$imf) == 0L) return(NA_real_)
  periods <- apply(p$imf, 2L, median_period) / per_unit
  periods[which.min(abs(log(periods / target)))]
}

# ---- signals ---------------------------------------------------------------

ecg <- function(n = 2500, fs = 250, rate = 1.1, seed = 7) {
  set.seed(seed)
  t <- (seq_len(n) - 1) / fs
  beats <- cumsum(1 / rate * (1 + 0.03 * stats::rnorm(ceiling(n / fs * rate) + 2)))
  wave <- function(at, a, w) a * exp(-((t - at) / w)^2 / 2)
  x <- numeric(n)
  for (b in beats) {
    x <- x + wave(b - 0.2, 0.12, 0.025) - wave(b - 0.03, 0.15, 0.008) + wave(b, 1, 0.01) -
      wave(b + 0.03, 0.2, 0.008) + wave(b + 0.25, 0.3, 0.04)
  }
  x + 0.15 * sin(2 * pi * 0.2 * t) + 0.01 * stats::rnorm(n)
}

real_series <- if (!held_out) {
  list(sunspot.month = list(x = sunspot.month, cycle = 11, range = c(9, 13)),
       lynx = list(x = lynx, cycle = 9.5, range = c(8, 11)),
       Nile = list(x = Nile),
       ldeaths = list(x = ldeaths, cycle = 1, range = c(0.95, 1.05)),
       "log(AirPassengers)" = list(x = log(AirPassengers), cycle = 1, range = c(0.95, 1.05),
                                   rise = TRUE),
       lh = list(x = lh),
       co2 = list(x = co2, cycle = 1, range = c(0.95, 1.05), rise = TRUE),
       nottem = list(x = nottem, cycle = 1, range = c(0.95, 1.05)),
       "synthetic ECG" = list(x = ts(ecg(), frequency = 250)))
} else {
  list(sunspot.year = list(x = sunspot.year, cycle = 11, range = c(9, 13)),
       USAccDeaths = list(x = USAccDeaths, cycle = 1, range = c(0.95, 1.05)),
       UKDriverDeaths = list(x = UKDriverDeaths, cycle = 1, range = c(0.95, 1.05)),
       "log(UKgas)" = list(x = log(UKgas), cycle = 1, range = c(0.95, 1.05), rise = TRUE),
       "log(JohnsonJohnson)" = list(x = log(JohnsonJohnson), cycle = 1, range = c(0.95, 1.05),
                                    rise = TRUE),
       nhtemp = list(x = nhtemp),
       "synthetic ECG, 72 bpm" = list(x = ts(ecg(3000, 250, 1.2, 11), frequency = 250)))
}

tone_cycles <- if (!held_out) c(4, 6, 8, 12, 20, 36, 60, 100, 200, 500) else c(5, 7, 10, 15, 45, 150, 400)
tone_n <- if (!held_out) 4000L else 3001L
phases <- (seq_len(8) - 1) / 8 * 2 * pi + if (held_out) 0.3 else 0

pair_f1 <- if (!held_out) 0.05 else 0.03
pair_n <- 4096L
pair_a <- if (!held_out) c(0.1, 0.5, 1, 2, 10) else c(0.2, 0.7, 1.5, 5)
pair_f <- if (!held_out) c(0.3, 0.5, 0.7, 0.8, 0.9, 0.95) else c(0.4, 0.6, 0.75, 0.85, 0.93)

intermittency <- function() {
  n <- 2048L
  t <- seq_len(n)
  fl <- if (held_out) 0.015 else 0.01
  fb <- if (held_out) 0.06 else 0.08
  starts <- if (held_out) c(200, 800, 1500) else c(300, 900, 1500)
  len <- if (held_out) 180L else 200L
  tone <- cos(2 * pi * fl * t + 0.4)
  bursts <- function(shape) {
    b <- numeric(n)
    w <- if (shape == "hann") 0.5 - 0.5 * cos(2 * pi * seq_len(len) / (len + 1)) else rep(1, len)
    for (s in starts) {
      idx <- s + seq_len(len)
      b[idx] <- 0.5 * w * cos(2 * pi * fb * idx)
    }
    b
  }
  spike <- numeric(n)
  spike[if (held_out) 700L else 1025L] <- 1
  m <- 1000L
  tt <- seq_len(m)
  mid <- numeric(m)
  on <- if (held_out) 301:600 else 501:750
  mid[on] <- cos(2 * pi * (if (held_out) 0.22 else 0.255) * on)
  low <- cos(2 * pi * 0.005 * t)
  middle_tone <- 0.5 * cos(2 * pi * 0.025 * t + 1)
  hb <- numeric(n)
  w <- 0.5 - 0.5 * cos(2 * pi * seq_len(len) / (len + 1))
  for (s in starts) hb[s + seq_len(len)] <- 0.5 * w * cos(2 * pi * 0.1 * (s + seq_len(len)))
  list("Hann bursts" = list(tone = tone, burst = bursts("hann"), smooth = TRUE),
       "rectangular bursts" = list(tone = tone, burst = bursts("rect"), smooth = FALSE),
       "spike on a tone" = list(tone = tone, burst = spike, smooth = FALSE),
       "burst over a faster tone" = list(tone = cos(2 * pi * (if (held_out) 0.05 else 0.065) * tt),
                                         burst = mid, smooth = FALSE),
       "three components" = list(tone = low, burst = hb, smooth = TRUE, extra = middle_tone))
}

# ---- cases -----------------------------------------------------------------
# A case is a signal and a function of its decomposition giving named
# measures; the rows name their goals.

cases <- list()
add <- function(group, name, x, measure, goals) {
  cases[[length(cases) + 1L]] <<- list(group = group, name = name, x = x, measure = measure,
                                       goals = goals)
}

for (nm in names(real_series)) {
  s <- real_series[[nm]]
  local({
    s <- s
    x <- s$x
    fr <- stats::frequency(x)
    goals <- list("residue oscillation" = c(NA, 0.05), "residue share" = c(NA, NA), modes = c(NA, NA))
    if (!is.null(s$cycle)) goals[["period of the cycle's mode"]] <- s$range
    if (isTRUE(s$rise)) goals[["rise in the residue"]] <- c(0.9, NA)
    add("real series", nm, x, function(p) {
      out <- c("residue oscillation" = residue_oscillation(p, as.vector(x)),
               "residue share" = stats::var(p$residue) / stats::var(as.vector(x)),
               modes = ncol(p$imf))
      if (!is.null(s$cycle)) out[["period of the cycle's mode"]] <- nearest_period(p, fr, s$cycle)
      if (isTRUE(s$rise)) {
        # the share of the series' linear rise that the residue carries
        t <- seq_along(p$residue)
        out[["rise in the residue"]] <- unname(stats::coef(stats::lm(p$residue ~ t))[2L] /
                                                 stats::coef(stats::lm(as.vector(x) ~ t))[2L])
      }
      out
    }, goals)
  })
}

for (cyc in tone_cycles) {
  for (ph in phases) {
    local({
      tone <- cos(2 * pi * cyc * seq_len(tone_n) / tone_n + ph)
      add("pure tone", sprintf("%g cycles", cyc), tone, function(p) {
        c(error = best_mode(p, tone), "energy in one mode" = best_share(p, tone), modes = ncol(p$imf))
      }, list(error = c(NA, 0.01), "energy in one mode" = c(0.99, NA), modes = c(NA, NA)))
    })
  }
}

for (a in pair_a) {
  for (f in pair_f) {
    for (ph in c(0.5, 2)) {
      local({
        t <- seq_len(pair_n)
        fast <- cos(2 * pi * pair_f1 * t)
        slow <- a * cos(2 * pi * pair_f1 * f * t + ph)
        inner <- middle(pair_n)
        add("two tones", sprintf("a = %g, f = %g", a, f), fast + slow, function(p) {
          d1 <- if (ncol(p$imf) > 0L) p$imf[, 1L] else numeric(pair_n)
          c1 <- rel_error(d1, fast, inner, scale = slow)
          c(c1 = c1, c2 = best_mode(p, slow, inner), modes = ncol(p$imf))
        }, list(c1 = c(NA, 1.01), c2 = c(NA, 0.05), modes = c(NA, 3)))
      })
    }
  }
}

for (nm in names(im <- intermittency())) {
  local({
    s <- im[[nm]]
    x <- s$tone + s$burst + if (is.null(s$extra)) 0 else s$extra
    add("intermittency", nm, x, function(p) {
      out <- c(tone = best_mode(p, s$tone), bursts = best_mode(p, s$burst))
      if (!is.null(s$extra)) out[["middle tone"]] <- best_mode(p, s$extra)
      out
    }, list(tone = c(NA, 0.05), bursts = c(NA, if (s$smooth) 0.1 else 0.2), "middle tone" = c(NA, 0.05)))
  })
}

for (r in seq_len(20)) {
  local({
    set.seed(if (held_out) 5000 + r else r)
    x <- stats::rnorm(4096)
    add("white noise", "4096 samples", x, function(p) {
      periods <- apply(p$imf, 2L, function(m) 2 * length(m) / max(1, sum(diff(sign(m)) != 0)))
      c(modes = ncol(p$imf), "residue energy" = sum(p$residue^2) / sum(x^2),
        "period ratio" = if (length(periods) > 2L) stats::median(periods[-1L] / periods[-length(periods)])
                         else NA)
    }, list(modes = c(NA, NA), "residue energy" = c(NA, 0.05), "period ratio" = c(NA, NA)))
  })
}

for (snr in c(20, 10, 0)) {
  for (draw in 1:3) {
    local({
      n <- 4096L
      t <- seq_len(n)
      f <- if (held_out) c(0.06, 0.015) else c(0.04, 0.01)
      fast <- cos(2 * pi * f[1L] * t)
      slow <- cos(2 * pi * f[2L] * t + 1)
      clean <- fast + slow
      set.seed(if (held_out) 900 + 10 * snr + draw else 10 * snr + draw)
      x <- clean + stats::rnorm(n, sd = sqrt(mean(clean^2) / 10^(snr / 10)))
      inner <- middle(n)
      add("tones in noise", sprintf("%g dB", snr), x, function(p) {
        c("fast tone" = best_mode(p, fast, inner), "slow tone" = best_mode(p, slow, inner))
      }, list("fast tone" = c(NA, if (snr == 10) 0.3 else NA), "slow tone" = c(NA, if (snr == 10) 0.3 else NA)))
    })
  }
}

local({
  n <- 2000L
  t <- seq_len(n)
  f <- if (held_out) c(0.07, 0.025) else c(0.05, 0.02)
  x <- cos(2 * pi * f[1L] * t) + 0.8 * cos(2 * pi * f[2L] * t + 1)
  for (c0 in c(10, 1e6 * stats::sd(x))) {
    local({
      c0 <- c0
      add("offsets and trends", if (c0 == 10) "x + 10" else "x + 1e6 sd(x)",
          x + c0, function(p) c(dummy = 0), list())
      cases[[length(cases)]]$offset <<- list(x = x, c = c0)
    })
  }
  trends <- list("linear trend" = 4 * (t - n / 2) / n, "slow trend" = 3 * sin(pi * t / (2 * n)) +
                   if (held_out) exp(t / n) else 0)
  for (nm in names(trends)) {
    local({
      trend <- trends[[nm]]
      add("offsets and trends", nm, x + trend, function(p) {
        c("residue error" = rel_error(p$residue, trend, scale = trend - mean(trend)),
          "fast tone" = best_mode(p, cos(2 * pi * f[1L] * t)))
      }, list("residue error" = c(NA, 0.05), "fast tone" = c(NA, 0.05)))
    })
  }
})

# ---- runs ------------------------------------------------------------------

run_case <- function(case) {
  out <- lapply(names(methods), function(m) {
    d <- parts_of(methods[[m]](case$x))
    if (!is.null(case$offset)) {
      base <- parts_of(methods[[m]](case$offset$x))
      same <- ncol(base$imf) == ncol(d$imf)
      diff <- if (same && ncol(d$imf) > 0L) max(abs(d$imf - base$imf)) / max(abs(base$imf)) else Inf
      return(c("modes differ by" = diff))
    }
    case$measure(d)
  })
  names(out) <- names(methods)
  out
}

started <- proc.time()[["elapsed"]]
results <- parallel::mclapply(cases, run_case, mc.cores = workers, mc.preschedule = FALSE)
elapsed <- proc.time()[["elapsed"]] - started

rows <- list()
for (i in seq_along(cases)) {
  case <- cases[[i]]
  r <- results[[i]]
  if (inherits(r, "try-error")) stop(r)
  goals <- if (!is.null(case$offset)) list("modes differ by" = c(NA, 1e-8)) else case$goals
  for (measure in names(r$tvf)) {
    g <- goals[[measure]]
    if (is.null(g)) g <- c(NA, NA)
    peer <- function(m) if (is.null(r[[m]])) NA_real_ else r[[m]][[measure]]
    rows[[length(rows) + 1L]] <- data.frame(group = case$group, signal = case$name, measure = measure,
                                            tvf = r$tvf[[measure]], emd = peer("emd"),
                                            ceemdan = peer("ceemdan"), low = g[1L], high = g[2L])
  }
}
table <- do.call(rbind, rows)
# Rows of one signal and measure (phases, draws, records) are summarised by
# their worst value with respect to the goal (the mean where there is none).
key <- paste(table$group, table$signal, table$measure, sep = "\r")
worst <- function(v, low, high) {
  if (all(is.na(v))) return(NA_real_)
  if (!is.na(high)) max(v, na.rm = TRUE) else if (!is.na(low)) min(v, na.rm = TRUE) else mean(v, na.rm = TRUE)
}
summary <- do.call(rbind, lapply(split(table, factor(key, unique(key))), function(s) {
  low <- s$low[1L]
  high <- s$high[1L]
  data.frame(group = s$group[1L], signal = s$signal[1L], measure = s$measure[1L],
             goal = if (!is.na(low) && !is.na(high)) sprintf("%g-%g", low, high)
                    else if (!is.na(high)) sprintf("<= %g", high)
                    else if (!is.na(low)) sprintf(">= %g", low) else "",
             tvf = worst(s$tvf, low, high), emd = worst(s$emd, low, high),
             ceemdan = worst(s$ceemdan, low, high),
             miss = {
               v <- worst(s$tvf, low, high)
               if ((!is.na(high) && !(v <= high)) || (!is.na(low) && !(v >= low))) "*" else ""
             })
}))
# Two-tone goals on c2 and the number of modes hold only where c1 <= 0.1.
pairs <- summary$group == "two tones"
for (sig in unique(summary$signal[pairs])) {
  rows_c1 <- table$group == "two tones" & table$signal == sig & table$measure == "c1"
  if (max(table$tvf[rows_c1]) > 0.1) {
    only <- pairs & summary$signal == sig & summary$measure != "c1"
    summary$miss[only] <- ""
    summary$goal[only] <- "(unresolved)"
  }
}
rownames(summary) <- NULL
fmt <- function(v) {
  vapply(v, function(u) {
    if (is.na(u)) "NA" else if (is.infinite(u)) "Inf" else if (u == round(u) && abs(u) < 1e4) sprintf("%g", u)
    else if (abs(u) < 1e-3) sprintf("%.1e", u) else sprintf("%.3g", u)
  }, "")
}
for (col in c("tvf", "emd", "ceemdan")) summary[[col]] <- fmt(summary[[col]])
cat(sprintf("Quality battery of tvfDecompose(%s)%s: %d signals, %.0f s with %d processes\n",
            paste(names(tvf_args), vapply(tvf_args, deparse, ""), sep = " = ", collapse = ", "),
            if (held_out) ", held-out signals" else "", length(cases), elapsed, workers))
cat("(worst of the phases, draws or records of a row against its goal; * tvfDecompose() misses it)\n\n")
options(width = 200)
print(summary, row.names = FALSE, right = FALSE)
cat(sprintf("\ntvfDecompose() misses %d of %d goals\n", sum(summary$miss == "*"), sum(nzchar(summary$goal) & summary$goal != "(unresolved)")))
