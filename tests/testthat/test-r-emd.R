# emd(): recovery of known components, exact reconstruction, stopping rules,
# and the methods.

r_two_tones <- function(n = 2000) {
  t <- seq(0, 20, length.out = n)
  list(fast = sin(2 * pi * 4 * t), slow = 0.6 * sin(2 * pi * 0.5 * t + 0.3), trend = 0.05 * t)
}

test_that("emd() recovers well-separated sinusoids and reconstructs the signal", {
  parts <- r_two_tones()
  x <- parts$fast + parts$slow + parts$trend
  for (rule in c("sd", "s.number")) {
    d <- emd(x, stop.rule = rule)
    expect_gte(ncol(d$imf), 2L)
    inner <- 200:1800  # away from the ends, where the envelopes are extrapolated
    expect_lt(sqrt(mean((d$imf[inner, 1] - parts$fast[inner])^2)), 0.02)
    expect_lt(sqrt(mean((d$imf[inner, 2] - parts$slow[inner])^2)), 0.05)
    expect_lt(max(abs(rowSums(d$imf) + d$residue - x)), 8 * .Machine$double.eps * max(abs(x)))
  }
})

test_that("the sifting bounds and stopping rules hold", {
  x <- with(r_two_tones(), fast + slow)
  fixed <- emd(x, max.sift = 7, sd.tol = 0)
  expect_true(all(fixed$nsift == 7L))
  expect_identical(ncol(emd(x, max.imf = 1)$imf), 1L)
  loose <- emd(x, sd.tol = 0.5)
  expect_lte(loose$nsift[1], emd(x, sd.tol = 0.01)$nsift[1])
  expect_true(all(emd(x, stop.rule = "s.number", s.number = 2, max.sift = 200)$nsift < 200L))
})

test_that("signals without two interior extrema have no mode", {
  for (x in list(1:10, numeric(), 5, c(0, 1, 0), rep(2, 4))) {
    d <- emd(x)
    expect_identical(dim(d$imf), c(length(x), 0L))
    expect_identical(d$residue, as.double(x))
  }
})

test_that("emd() keeps the time of a time series and its methods run", {
  x <- ts(with(r_two_tones(400), fast + slow), start = 1900, frequency = 20)
  d <- emd(x)
  expect_identical(d$time, as.numeric(time(x)))
  expect_output(print(d), "Empirical mode decomposition of 400 samples")
  s <- summary(d)
  expect_identical(s$modes$component, c(colnames(d$imf), "residue"))
  expect_equal(sum(s$modes$variance.pct[1:2]), 100, tolerance = 0.05)
  expect_output(print(s), "Largest reconstruction error")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
})

test_that("emd() refuses unusable input", {
  expect_error(emd(c(1, NA, 3)), "'x' must hold finite values only")
  expect_error(emd(1:10, max.sift = 0), "'max.sift' must be a single whole number of at least 1")
  expect_error(emd(1:10, sd.tol = -1), "'sd.tol' must be a single non-negative number")
  expect_error(emd(1:10, stop.rule = "other"), "'arg' should be one of")
})
