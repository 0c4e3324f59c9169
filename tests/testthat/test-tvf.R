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

test_that("a mean or a trend is no mode: offsets change nothing, trends stay in the residue", {
  tones <- tvf_two_tones(2000, 0.4, 0.8)
  x <- tones$fast + tones$slow
  d <- tvfDecompose(x)
  for (offset in c(10, -1e6 * sd(x))) {
    shifted <- tvfDecompose(x + offset)
    expect_identical(dim(shifted$imf), dim(d$imf))
    expect_lte(max(abs(shifted$imf - d$imf)) / max(abs(d$imf)), 1e-8)
    expect_equal(shifted$residue - offset, d$residue, tolerance = 1e-8)
  }
  t <- seq_len(2000)
  trend <- 4 * (t - 1000) / 2000
  with_trend <- tvfDecompose(x + trend)
  expect_lte(sqrt(sum((with_trend$residue - trend)^2) / sum(trend^2)), 0.05)
  # co2: the annual cycle is a mode, the rise stays in the residue
  d <- tvfDecompose(co2)
  periods <- apply(d$imf, 2L, function(m) {
    up <- which(m[-length(m)] <= 0 & m[-1L] > 0)
    stats::median(diff(up + m[up] / (m[up] - m[up + 1L]))) / 12
  })
  expect_true(any(abs(periods - 1) < 0.05))
  expect_gt(cor(d$residue, seq_along(co2)), 0.99)
})

test_that("a pure tone of a few cycles is one mode, whatever its phase", {
  n <- 2000
  for (phase in c(0, 0.7, 1.9, 3)) {
    for (cycles in c(4, 9)) {
      tone <- cos(2 * pi * cycles * seq_len(n) / n + phase)
      d <- tvfDecompose(tone)
      info <- sprintf("%g cycles, phase %g", cycles, phase)
      expect_gte(ncol(d$imf), 1L)
      expect_lte(sqrt(sum((d$imf[, 1] - tone)^2) / sum(tone^2)), 0.1, label = info)
    }
  }
})

test_that("a pair the filter cannot separate is one mode, its dominant tone undamaged", {
  tones <- tvf_two_tones(4096, 0.95, 0.1, p = 2)
  x <- tones$fast + tones$slow
  d <- tvfDecompose(x)
  expect_lte(tvf_separation(d$imf[, 1], tones$fast, tones$slow), 1.01)
  expect_lte(tvf_separation(d$imf[, 1], x, x), 0.01)
})

test_that("a spike keeps its cut-off to itself: the tone it rides on stays one mode", {
  n <- 2048
  tone <- cos(2 * pi * 0.01 * seq_len(n) + 0.4)
  spike <- numeric(n)
  spike[1025] <- 1
  d <- tvfDecompose(tone + spike)
  errors <- apply(d$imf, 2L, function(m) sqrt(sum((m - tone)^2) / sum(tone^2)))
  expect_lte(min(errors), 0.05)
})

test_that("the stop reasons, and the end of a decomposition", {
  tones <- tvf_two_tones(1600, 0.75, 1)
  d <- tvfDecompose(tones$fast + tones$slow, max.imf = 1)
  expect_identical(d$modes$stop, "bandwidth")
  expect_identical(d$nsift, 1L)
  # Noise is never narrow-band on every sample
  set.seed(3)
  noisy <- tvfDecompose(rnorm(500), max.sift = 2, share.tol = 0, max.imf = 2)
  expect_identical(noisy$modes$stop, c("max.sift", "max.sift"))
  expect_identical(noisy$nsift, c(2L, 2L))
  # White noise: a mode per octave or so, as classic sifting makes, and
  # little left in the residue
  set.seed(4)
  w <- rnorm(4096)
  dw <- tvfDecompose(w)
  expect_lte(ncol(dw$imf), ncol(emd(w)$imf))
  expect_lt(sum(dw$residue^2) / sum(w^2), 0.05)
  # Short or flat signals have no mode: the residue is the signal.
  for (x in list(numeric(), 1, c(1, 3, 2), rep(2, 50))) {
    d <- tvfDecompose(x)
    expect_identical(dim(d$imf), c(length(x), 0L))
    expect_equal(d$residue, as.double(x))
  }
  expect_identical(ncol(tvfDecompose(tones$fast + tones$slow, max.imf = 0)$imf), 0L)
})

test_that("the bandwidth is tested after the first filter unless sift.first is FALSE", {
  # Joint relative bandwidth a (1 - f) / (1 + a^2 f) = 0.068, below xi = 0.1
  tones <- tvf_two_tones(2000, 0.85, 2)
  x <- tones$fast + tones$slow
  literal <- tvfDecompose(x, sift.first = FALSE, max.imf = 1)
  expect_identical(literal$nsift, 0L)
  expect_identical(literal$imf[, 1], x - mean(x))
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
  low <- cos(2 * pi * 0.02 * t + 0.4)
  d <- tvfDecompose(low + bursts)
  error <- function(m, target) sqrt(sum((m - target)^2) / sum(target^2))
  expect_lte(error(d$imf[, 1], bursts), 0.1)
  expect_lte(error(d$imf[, 2], low), 0.05)
})

test_that("the result does not depend on the scale of the signal", {
  tones <- tvf_two_tones(1600, 0.75, 1)
  x <- tones$fast + tones$slow
  d <- tvfDecompose(x, max.imf = 2)
  # 1e304: squares and sums of squares beyond the doubles, 1e-310 below the
  # normal ones; the signal is sifted scaled by a power of two
  for (scale in c(1e-310, 1e-200, 1e200, 1e304)) {
    scaled <- tvfDecompose(x * scale, max.imf = 2)
    expect_equal(scaled$imf / scale, d$imf, tolerance = 1e-8)
    expect_identical(scaled$modes[, c("sifts", "stop", "knots")], d$modes[, c("sifts", "stop", "knots")])
  }
  for (k in c(-1000, 1000)) {
    scaled <- tvfDecompose(x * 2^k, max.imf = 2)
    expect_bits(scaled$imf, d$imf * 2^k)
    expect_bits(scaled$residue, d$residue * 2^k)
  }
  # many signals, on the native threads, are scaled as one is
  many <- tvfDecompose(cbind(x * 1e304, x), max.imf = 2)
  expect_bits(many[[1]]$imf, tvfDecompose(x * 1e304, max.imf = 2)$imf)
  expect_bits(many[[2]]$imf, d$imf)
})

test_that("a signal's fits give the same bits on any number of threads", {
  # Long enough to sift on a team of threads (12 blocks of samples per fit,
  # the model's transforms side by side), at order 26 and at order 23,
  # whose pairs of functions differ at the ends; a chirp, so that the knots
  # crowd at one end.
  t <- seq_len(50000)
  set.seed(3)
  x <- cos(2 * pi * cumsum(0.002 + 0.15 * t / length(t))) + 0.5 * cos(2 * pi * t / 300) +
    0.1 * rnorm(length(t))
  for (order in c(26L, 23L)) {
    one <- tvfDecompose(x, order = order, max.imf = 2, threads = 1)
    for (threads in c(2L, 3L)) {
      many <- tvfDecompose(x, order = order, max.imf = 2, threads = threads)
      expect_bits(many$imf, one$imf)
    }
    # Beside a short signal, whose thread then shares the passes of the long
    # one's fits and models.
    shared <- tvfDecompose(list(x, x[1:500]), order = order, max.imf = 2, threads = 2)
    expect_bits(shared[[1]]$imf, one$imf)
  }
})

test_that("an interrupt stops many signals while their threads share a sift", {
  # The short signal ends at once, and its thread then works on the long
  # one's passes until the interrupt.
  expect_interrupt_stops(
    "set.seed(1); t <- seq_len(1e6); x <- cos(2 * pi * cumsum(0.002 + 0.1 * t / 1e6)) + 0.1 * rnorm(1e6)",
    "tvfDecompose(list(x, x[1:300]), threads = 2)",
    "length(tvfDecompose(list(x[1:3000], x[1:500]), max.imf = 2, threads = 2))", "2")
})

test_that("a work space changes no result, whatever it sifted before", {
  # One work space through signals of other lengths and orders in turn, each
  # sift against a call of its own (the work space's sifts on two threads,
  # whose transforms then run side by side in buffers of the work space);
  # and many signals of unequal lengths on threads (no work spaces) against
  # one decomposition (a work space) each.
  set.seed(5)
  signals <- lapply(c(3000, 700, 5000, 3000), function(n) {
    t <- seq_len(n)
    cos(2 * pi * t / 13) + cos(2 * pi * t / 40 + 1) + 0.1 * rnorm(n)
  })
  native <- function(order, threads = 1) {
    c(tvf_native_settings(list(xi = 0.1, order = order, max.sift = 2, share.tol = 0.05,
                               rho = 0.25, sift.first = TRUE, delta = 0.02)), threads = threads)
  }
  space <- .Call(C_tvf_workspace_new)
  for (i in seq_along(signals)) {
    order <- c(26L, 7L)[i %% 2 + 1]
    expect_bits(.Call(C_tvf_sift_mode, signals[[i]], native(order, 2), space),
                .Call(C_tvf_sift_mode, signals[[i]], native(order), NULL))
  }
  many <- tvfDecompose(signals, max.imf = 3, threads = 2)
  for (i in seq_along(signals)) expect_bits(many[[i]]$imf, tvfDecompose(signals[[i]], max.imf = 3)$imf)
  .Call(C_tvf_workspace_free, space)
  expect_error(.Call(C_tvf_sift_mode, signals[[1]], native(26L), space), "freed", class = "morvik_error")
  expect_error(.Call(C_tvf_sift_mode, signals[[1]], native(26L), list()), class = "morvik_error")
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
  expect_identical(d$settings[c("xi", "order", "max.sift", "rho")],
                   list(xi = 0.1, order = 26L, max.sift = 1L, rho = 0.25))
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
    list(quote(tvfDecompose(x, share.tol = NA)), "'share.tol' must be a single number from 0 to 1"),
    list(quote(tvfDecompose(x, share.tol = 2)), "'share.tol' must be a single number from 0 to 1"),
    list(quote(tvfDecompose(x, rho = "a")), "'rho' must be a single non-negative number"),
    list(quote(tvfDecompose(x, sift.first = NA)), "'sift.first' must be TRUE or FALSE"),
    list(quote(tvfDecompose(x, delta = c(0.1, 0.2))), "'delta' must be a single non-negative number"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], class = "morvik_error",
                                   info = deparse(case[[1L]]))
})
