# emd(): recovery of known components, reconstruction, stopping rules and
# their diagnostics, scale, odd input, and the methods.

r_two_tones <- function(n = 2000) {
  t <- seq(0, 20, length.out = n)
  list(fast = sin(2 * pi * 4 * t), slow = 0.6 * sin(2 * pi * 0.5 * t + 0.3), trend = 0.05 * t)
}

test_that("emd() recovers well-separated sinusoids and reconstructs the signal", {
  parts <- r_two_tones()
  x <- parts$fast + parts$slow + parts$trend
  for (rule in c("rilling", "sd", "s.number")) {
    d <- emd(x, stop.rule = rule)
    expect_gte(ncol(d$imf), 2L)
    inner <- 200:1800  # away from the ends, where the envelopes are extrapolated
    expect_lt(sqrt(mean((d$imf[inner, 1] - parts$fast[inner])^2)), 0.02)
    expect_lt(sqrt(mean((d$imf[inner, 2] - parts$slow[inner])^2)), 0.05)
    expect_lt(max(abs(rowSums(d$imf) + d$residue - x)), 8 * .Machine$double.eps * max(abs(x)))
  }
})

test_that("the diagnostics describe the modes, which pass the counting test unless capped", {
  set.seed(2)
  x <- with(r_two_tones(), fast + slow + trend) + rnorm(2000, sd = 0.05)
  for (rule in c("rilling", "sd", "s.number")) {
    d <- emd(x, stop.rule = rule)
    s <- summary(d)$modes[seq_len(ncol(d$imf)), ]
    expect_identical(d$modes$extrema, s$maxima + s$minima)
    expect_identical(d$modes$zero.crossings, s$zero.crossings)
    expect_identical(d$nsift, d$modes$sifts)
    by_rule <- d$modes$stop == rule
    expect_true(all(abs(d$modes$extrema - d$modes$zero.crossings)[by_rule] <= 1))
    expect_true(all(d$modes$stop %in% c(rule, "extrema", "max.sift")))
    expect_true(all(d$modes$sifts[d$modes$stop == "max.sift"] == 30L))
  }
  expect_true(all(emd(x, stop.rule = "rilling")$modes$criterion[1:2] <= 0.05))
})

test_that("sifting bounds: fixed sifts, a tolerance of 0, max.imf", {
  x <- with(r_two_tones(), fast + slow)
  # The energy-ratio rule with a threshold of 0 never stops.
  zero_tol <- emd(x, max.sift = 10, stop.rule = "sd", sd.tol = 0)
  expect_identical(zero_tol$settings$stop.rule, "sd")
  expect_true(all(zero_tol$nsift == 10L))
  fixed <- emd(x, max.sift = 10, stop.rule = "fixed")
  expect_identical(fixed$imf, zero_tol$imf)
  expect_identical(ncol(emd(x, max.imf = 1)$imf), 1L)
  expect_identical(emd(x, max.imf = .Machine$integer.max)$imf, emd(x)$imf)
  expect_lte(emd(x, stop.rule = "sd", sd.tol = 0.5)$nsift[1],
             emd(x, stop.rule = "sd", sd.tol = 0.01)$nsift[1])
})

test_that("the default rule gives nearly orthogonal modes of co2", {
  d <- emd(co2)
  expect_lt(abs(summary(d)$orthogonality), 0.05)
  expect_true(all(d$modes$stop == "rilling"))
})

test_that("a pure tone is one mode", {
  tone <- sin(2 * pi * (1:2000) / 25)
  d <- emd(tone)
  expect_identical(ncol(d$imf), 1L)
  expect_lt(max(abs(d$imf[, 1] - tone)), 1e-12)
})

test_that("emd(2^k * x) is 2^k * emd(x) to the last bit, and a huge scale is no overflow", {
  set.seed(4)
  x <- with(r_two_tones(600), fast + slow + trend) + rnorm(600, sd = 0.1)
  x <- round(x * 2^20) / 2^20  # every sample stays normal at 2^-1000
  d <- emd(x)
  for (k in c(-1000, seq(-999, 1000, by = 37), 1000)) {
    scaled <- emd(2^k * x)
    expect_bits(scaled$imf, 2^k * d$imf)
    expect_bits(scaled$residue, 2^k * d$residue)
    expect_identical(scaled$modes, d$modes)
  }
  huge <- emd(1e307 * x)
  expect_true(all(is.finite(huge$imf)))
  expect_equal(huge$imf / 1e307, d$imf, tolerance = 1e-12)
})

test_that("signals without two interior extrema have no mode", {
  for (x in list(1:10, numeric(), 5, c(0, 1, 0), rep(2, 4))) {
    d <- emd(x)
    expect_identical(dim(d$imf), c(length(x), 0L))
    expect_identical(d$residue, as.double(x))
    expect_identical(nrow(d$modes), 0L)
  }
})

test_that("emd() keeps the time of a time series and its methods run", {
  x <- ts(with(r_two_tones(400), fast + slow), start = 1900, frequency = 20)
  d <- emd(x)
  expect_identical(d$time, as.numeric(time(x)))
  expect_output(print(d), "Empirical mode decomposition of 400 samples")
  expect_output(print(d), "three thresholds 0.05, 0.50, 0.05, at most 30 sifts")
  s <- summary(d)
  expect_identical(s$modes$component, c(colnames(d$imf), "residue"))
  expect_equal(sum(s$modes$variance.pct[1:2]), 100, tolerance = 0.05)
  expect_output(print(s), "Orthogonality index")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
  expect_identical(plot(d, which = 2, main = NULL), d)
  none <- emd(1:10)
  expect_identical(plot(none), none)
  for (which in list(0, -1, NA, 9, 1.5, "1"))
    expect_error(plot(d, which = which), sprintf("'which' must hold mode numbers from 1 to %d", ncol(d$imf)))
  expect_error(plot(none, which = 1), "'which' must be empty: 'x' has no modes")
  expect_error(plot(d, main = 1:2), "'main' must be a single string or NULL")
})

test_that("emd() refuses unusable input with the argument's name", {
  cases <- list(
    list(quote(emd(c(1, NA, 3))), "'x' must hold finite values only"),
    list(quote(emd(c(1, Inf, 3))), "'x' must hold finite values only"),
    list(quote(emd(array(1:8, c(2, 2, 2)))), "'x' must be a vector, not an array"),
    list(quote(emd("a")), "'x' must be numeric"),
    list(quote(emd(1:10, max.sift = 0)), "'max.sift' must be a single whole number of at least 1"),
    list(quote(emd(1:10, max.imf = -1)), "'max.imf' must be a single whole number of at least 0"),
    list(quote(emd(1:10, stop.rule = "sd", sd.tol = -1)), "'sd.tol' must be a single finite non-negative number"),
    list(quote(emd(1:10, stop.rule = "sd", sd.tol = Inf)), "'sd.tol' must be a single finite non-negative number"),
    list(quote(emd(1:10, residue.tol = NA)), "'residue.tol' must be a single finite non-negative number"),
    list(quote(emd(1:10, residue.tol = Inf)), "'residue.tol' must be a single finite non-negative number"),
    list(quote(emd(1:10, stop.rule = "other")), "'stop.rule' must be one of \"rilling\""),
    list(quote(emd(1:10, stop.rule = NA)), "'stop.rule' must be one of"),
    list(quote(emd(1:10, thresholds = c(0.5, 0.05, 0.05))), "'thresholds' must be"),
    list(quote(emd(1:10, thresholds = 0.05)), "'thresholds' must be"),
    # A rule is chosen by stop.rule alone: another rule's setting is refused.
    list(quote(emd(1:10, sd.tol = 0.1)), "'sd.tol' is a setting of stop.rule = \"sd\", not of \"rilling\""),
    list(quote(emd(1:10, stop.rule = "sd", s.number = 3)), "'s.number' is a setting of stop.rule = \"s.number\""),
    list(quote(emd(1:10, stop.rule = "fixed", thresholds = c(0.1, 0.5, 0.05))), "'thresholds' is a setting"),
    list(quote(emd(1:10, boundary = "wave")), "'boundary' must be one of \"extremum\""),
    list(quote(sift_control(boundary = NA)), "'boundary' must be one of"),
    list(quote(emd(1:10, energy.tol = -1)), "'energy.tol' must be"),
    list(quote(emd(1:10, energy.tol = 2)), "'energy.tol' must be"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "morvik_argument_error")
  # Finite, but its modes are not: the envelopes pass beyond the largest double.
  expect_error(emd(c(0, 1, 0.99, 1, -1, 0) * 1.79e308), "the modes of 'x' exceed the range of doubles",
               class = "morvik_overflow_error")
  # A matrix is one signal per column, also with one column.
  one <- emd(cbind(a = sin(1:50)))
  expect_named(one, "a")
  expect_identical(one$a$imf, emd(sin(1:50))$imf)
  # In a list, a one-column matrix is one signal too, not a list of its own.
  for (decompose in list(emd, tvfDecompose)) {
    listed <- decompose(list(a = cbind(sin(1:50)), b = cos(1:40)))
    expect_named(listed, c("a", "b"))
    expect_identical(listed$a$imf, decompose(sin(1:50))$imf)
  }
  expect_error(emd(cbind(1:10, 1:10), max.sift = 0), "'max.sift' must be", class = "morvik_error")
  expect_error(emd(list(1:10, c(1, NA))), "'x\\[\\[2\\]\\]' must hold finite values only",
               class = "morvik_error")
})

test_that("emd() reports its progress mode by mode", {
  x <- with(r_two_tones(), fast + slow + trend)
  steps <- character()
  old <- options(progressr.enable = TRUE)  # off by default outside interactive sessions
  on.exit(options(old))
  d <- withCallingHandlers(emd(x), progression = function(p) {
    if (length(p$message) && nzchar(p$message)) steps <<- c(steps, p$message)
  })
  expect_identical(steps, sprintf("mode %d", seq_len(ncol(d$imf))))
})

test_that("the default ends keep the modes of real series apart and within the signal's range", {
  # Bound on |orthogonality index|; with the anchors at the ends modes 1 and
  # 2 of ldeaths cancelled each other (-2.9) and mode 1 overshot the series.
  cases <- list(list(ldeaths, 0.3), list(lynx, 0.5), list(lh, 0.5), list(sunspot.month, 0.1),
                list(co2, 0.05))
  for (case in cases) {
    x <- as.double(case[[1]])
    d <- emd(x)
    expect_lt(abs(summary(d)$orthogonality), case[[2]])
    expect_lte(diff(range(d$imf[, 1])), 1.05 * diff(range(x)))
  }
  expect_gt(abs(summary(emd(ldeaths, boundary = "anchors", energy.tol = 0))$orthogonality), 2)
})

test_that("a pure tone of six cycles or more is one mode, at any phase", {
  # Samples, cycles, phase: a crest on two equal samples (80 cycles in 1000
  # samples, phase 3 pi / 2) as well as between unequal ones.
  cases <- list(c(1e3, 6, 0.3), c(1e3, 80, 3 * pi / 2), c(1e3, 80, 0.3), c(1e3, 20, 0),
                c(1e4, 20, 2.36), c(1e5, 6, 1))
  for (case in cases) {
    x <- sin(2 * pi * case[2] * seq(0, case[1] - 1) / case[1] + case[3])
    d <- emd(x)
    info <- paste(case, collapse = " ")
    expect_identical(ncol(d$imf), 1L, info = info)
    expect_gte(sum(d$imf[, 1]^2) / sum(x^2), 0.999)
    expect_lte(max(abs(d$imf[, 1] - x)), 1e-3)
    expect_identical(d$settings$end, "negligible", info = info)
  }
  # Without the rule, what is left of the tone makes modes of its own.
  x <- sin(2 * pi * 80 * seq(0, 999) / 1000 + 0.3)
  kept <- emd(x, energy.tol = 0)
  expect_gt(ncol(kept$imf), 1L)
  expect_lt(max(colSums(kept$imf[, -1, drop = FALSE]^2)) / sum(x^2), 1e-6)
  expect_equal(rowSums(kept$imf[, -1, drop = FALSE]) + kept$residue, emd(x)$residue, tolerance = 1e-12)
})

test_that("the ends follow oscillations better than the anchors, and trends close to them", {
  t <- 1:2000
  edge <- c(1:200, 1801:2000)
  edge_error <- function(d, k, truth) sqrt(mean((d$imf[edge, k] - truth[edge])^2)) / sqrt(mean(truth^2))
  signals <- list(pair = list(sin(2 * pi * t / 20 + 0.3), 0.8 * sin(2 * pi * t / 110 + 1.1)),
                  chirp = list(cos(2 * pi * (0.01 * t + 0.02 * t^2 / 4000) + 0.4)))
  for (parts in signals) {
    x <- Reduce(`+`, parts)
    ours <- emd(x, stop.rule = "fixed", max.sift = 10)
    anchors <- emd(x, stop.rule = "fixed", max.sift = 10, boundary = "anchors")
    for (k in seq_along(parts)) expect_lt(edge_error(ours, k, parts[[k]]), edge_error(anchors, k, parts[[k]]))
  }
  # A tone on a line: the reflected extrema do not follow the slope as the
  # anchors' straight line does, but stay within half a percent.
  tone <- sin(2 * pi * t / 30 + 1.3)
  d <- emd(tone + 1.5 * t / 2000, stop.rule = "fixed", max.sift = 10)
  expect_lt(edge_error(d, 1, tone), 0.005)
})

test_that("every end condition reaches the ensembles through sift_control()", {
  set.seed(8)
  x <- sin(1:300 / 4) + 0.5 * sin(1:300 / 19 + 1)
  for (boundary in c("mirror", "periodic", "anchors")) {
    sifting <- sift_control(stop.rule = "fixed", max.sift = 10, boundary = boundary)
    expect_identical(sifting$boundary, boundary)
    single <- emd(x, max.imf = 3, stop.rule = "fixed", max.sift = 10, boundary = boundary)
    trial <- morvik:::emd_engine(x, sifting, 0, 3L)
    expect_identical(trial$imf, unname(single$imf))
  }
  expect_false(identical(eemd(x, trials = 2, seed = 1)$imf,
                         eemd(x, trials = 2, seed = 1, sifting = sift_control(stop.rule = "fixed", max.sift = 10,
                                                                               boundary = "anchors"))$imf))
})

test_that("a decomposition that max.imf ended says so, with the residue's extrema", {
  set.seed(6)
  x <- cumsum(rnorm(3000)) + rnorm(3000)
  d <- emd(x, max.imf = 3)
  turns <- morvik:::turning_points(d$residue)
  counts <- c(length(turns$max.pos), length(turns$min.pos))
  expect_gt(sum(counts), 2)
  line <- sprintf("max.imf = 3 ended the decomposition: the residue still has %d maxima and %d minima",
                  counts[1], counts[2])
  expect_output(print(d), line, fixed = TRUE)
  s <- summary(d)
  expect_identical(s$modes$stop[4], "max.imf")
  expect_identical(unname(s$unfinished), counts)
  expect_output(print(s), line, fixed = TRUE)
  expect_identical(d$settings$end, "max.imf")
  # Ended by the extrema: nothing to say.
  done <- emd(with(r_two_tones(), fast + slow))
  expect_false(any(grepl("ended the decomposition", capture.output(print(done)))))
  expect_true(is.na(summary(done)$modes$stop[ncol(done$imf) + 1L]))
})
