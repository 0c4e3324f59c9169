# tvfDecompose(): separation of close tones, the stop rules, intermittency,
# the shape of its result, and bad input. Numerical results are compared with
# tolerances: the filter's normal equations are ill-conditioned at order 26.

tvf_two_tones <- function(n, f, a, p = 1) {
  t <- seq_len(n)
  list(fast = cos(2 * pi * 0.05 * t), slow = a * cos(2 * pi * 0.05 * f * t + p))
}

# ||d - tone|| / ||other|| on the central 75 %.
tvf_separation <- function(d, tone, other) {
  n <- length(tone)
  inner <- seq.int(n %/% 8 + 1, n - n %/% 8)
  sqrt(sum((d[inner] - tone[inner])^2) / sum(other[inner]^2))
}

test_that("two tones 0.75 apart in frequency are separated where emd() mixes them", {
  tones <- tvf_two_tones(1600, 0.75, 1)
  x <- tones$fast + tones$slow
  d <- tvfDecompose(x)
  expect_lte(tvf_separation(d$imf[, 1], tones$fast, tones$slow), 0.1)
  expect_lte(tvf_separation(d$imf[, 2], tones$slow, tones$fast), 0.1)
  expect_equal(rowSums(d$imf) + d$residue, x, tolerance = 1e-14)
  mixed <- emd(x, max.imf = 1, max.sift = 10, stop.rule = "fixed")
  expect_gt(tvf_separation(mixed$imf[, 1], tones$fast, tones$slow), 0.5)
})

test_that("the stop reasons, and the end of a decomposition", {
  # A tone that mirrors smoothly at both ends shows no second component: it
  # is the only mode, as it is.
  tone <- cos(2 * pi * (seq_len(1000) - 0.5) / 20)
  d <- tvfDecompose(tone)
  expect_identical(d$modes$stop, "mono")
  expect_identical(d$nsift, 0L)
  expect_identical(d$imf[, 1], tone)
  expect_identical(d$residue, numeric(1000))
  # A sifted mode that is narrow-band
  tones <- tvf_two_tones(1600, 0.75, 1)
  expect_identical(tvfDecompose(tones$fast + tones$slow, max.imf = 1)$modes$stop, "bandwidth")
  # Noise is never narrow-band on every sample
  set.seed(3)
  noisy <- tvfDecompose(rnorm(500), max.sift = 2, share.tol = 0, max.imf = 2)
  expect_identical(noisy$modes$stop, c("max.sift", "max.sift"))
  expect_identical(noisy$nsift, c(2L, 2L))
  # Three periods in 500 samples are too smooth for a filter of order 26;
  # short signals too: no mode, the residue is the signal.
  for (x in list(sin(2 * pi * seq_len(500) / 170), numeric(), 1, c(1, 3, 2, 5, 1, 4, 2), rep(2, 50))) {
    d <- tvfDecompose(x)
    expect_identical(dim(d$imf), c(length(x), 0L))
    expect_identical(d$residue, as.double(x))
  }
  expect_identical(ncol(tvfDecompose(tones$fast + tones$slow, max.imf = 0)$imf), 0L)
})

test_that("the bandwidth is tested after the first filter unless sift.first is FALSE", {
  # Joint relative bandwidth a (1 - f) / (1 + a^2 f) = 0.068, below xi = 0.1
  tones <- tvf_two_tones(2000, 0.85, 2)
  x <- tones$fast + tones$slow
  literal <- tvfDecompose(x, sift.first = FALSE, max.imf = 1)
  expect_identical(literal$nsift, 0L)
  expect_identical(literal$imf[, 1], x)
  d <- tvfDecompose(x, max.imf = 1)
  expect_identical(d$nsift, 1L)
  expect_lte(tvf_separation(d$imf[, 1], tones$fast, tones$slow), 0.1)
})

test_that("the realigned cut-off keeps intermittent bursts out of the gaps", {
  n <- 3000
  t <- seq_len(n)
  window <- 0.5 - 0.5 * cos(2 * pi * seq_len(240) / 241)
  bursts <- numeric(n)
  for (s in c(450, 1200, 1950, 2600)) {
    idx <- s + seq_len(240) - 120
    bursts[idx] <- 0.5 * window * cos(2 * pi * 0.08 * idx)
  }
  x <- cos(2 * pi * 0.02 * t + 0.4) + bursts
  inner <- 151:2850
  error <- function(d) sqrt(sum((d$imf[inner, 1] - bursts[inner])^2) / sum(bursts[inner]^2))
  expect_lte(error(tvfDecompose(x, max.imf = 1)), 0.1)
  expect_gt(error(tvfDecompose(x, max.imf = 1, rho = Inf)), 0.3)
})

test_that("the result does not depend on the scale of the signal", {
  tones <- tvf_two_tones(1600, 0.75, 1)
  x <- tones$fast + tones$slow
  d <- tvfDecompose(x, max.imf = 2)
  for (scale in c(1e-200, 1e200)) {
    scaled <- tvfDecompose(x * scale, max.imf = 2)
    expect_equal(scaled$imf / scale, d$imf, tolerance = 1e-9)
    expect_identical(scaled$modes[, c("sifts", "stop", "knots")], d$modes[, c("sifts", "stop", "knots")])
  }
})

test_that("the result has emd()'s shape and methods, and keeps the time of a series", {
  tones <- tvf_two_tones(800, 0.6, 1)
  x <- ts(tones$fast + tones$slow, start = 1990, frequency = 12)
  d <- tvfDecompose(x, max.imf = 2)
  expect_s3_class(d, c("tvfemd", "emd"), exact = TRUE)
  expect_identical(d$time, as.numeric(time(x)))
  expect_identical(d$method, "tvf")
  expect_identical(colnames(d$imf), c("IMF1", "IMF2"))
  expect_named(d$modes, c("sifts", "stop", "above.xi", "knots", "solve"))
  expect_identical(d$nsift, d$modes$sifts)
  expect_identical(d$settings[c("xi", "order", "rho")], list(xi = 0.1, order = 26L, rho = 0.25))
  expect_output(print(d), "Time-varying-filter EMD of 800 samples: 2 modes.*Filter of order 26")
  expect_output(print(summary(d)), "Largest reconstruction error")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
})

test_that("tvfDecompose() reports its progress mode by mode", {
  tones <- tvf_two_tones(800, 0.6, 1)
  steps <- character()
  old <- options(progressr.enable = TRUE)  # off by default outside interactive sessions
  on.exit(options(old))
  d <- withCallingHandlers(tvfDecompose(tones$fast + tones$slow, max.imf = 3), progression = function(p) {
    if (length(p$message) && nzchar(p$message)) steps <<- c(steps, p$message)
  })
  expect_identical(steps, sprintf("mode %d", seq_len(ncol(d$imf))))
})

test_that("tvfDecompose() refuses unusable input, naming the argument", {
  x <- cos(seq_len(100))
  cases <- list(
    list(quote(tvfDecompose(c(1, NA, 3))), "'x' must hold finite values only"),
    list(quote(tvfDecompose("a")), "'x' must be numeric"),
    list(quote(tvfDecompose(array(1:8, c(2, 2, 2)))), "'x' must be a vector"),
    list(quote(tvfDecompose(x, xi = -1)), "'xi' must be a single non-negative number"),
    list(quote(tvfDecompose(x, order = 0)), "'order' must be a single whole number from 1 to 128"),
    list(quote(tvfDecompose(x, order = 2.5)), "'order' must be a single whole number"),
    list(quote(tvfDecompose(x, max.imf = -1)), "'max.imf' must be a single whole number"),
    list(quote(tvfDecompose(x, max.sift = 0)), "'max.sift' must be a single whole number of at least 1"),
    list(quote(tvfDecompose(x, share.tol = NA)), "'share.tol' must be a single non-negative number"),
    list(quote(tvfDecompose(x, rho = "a")), "'rho' must be a single non-negative number"),
    list(quote(tvfDecompose(x, sift.first = NA)), "'sift.first' must be TRUE or FALSE"),
    list(quote(tvfDecompose(x, delta = c(0.1, 0.2))), "'delta' must be a single non-negative number"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], class = "morvik_error",
                                   info = deparse(case[[1L]]))
})
