# The result every decomposition returns: its time and unit, its summary and
# printing, and the forms R users take it in (time series, data frames,
# partial sums).

r_series <- function(n = 480) {
  t <- seq_len(n)
  sin(2 * pi * t / 12) + 0.5 * sin(2 * pi * t / 61) + t / 100
}

test_that("every decomposition keeps its series' time and names its unit", {
  x <- r_series()
  cases <- list(
    list(x = x, tsp = NULL, unit = "sample", step = 1),
    list(x = ts(x, start = c(1959, 1), frequency = 12), tsp = c(1959, 1999 - 1 / 12, 12),
         unit = "year", step = 1 / 12),
    list(x = ts(x, start = 0, frequency = 250), tsp = c(0, 479 / 250, 250),
         unit = "unit of time", step = 1 / 250))
  decompositions <- list(emd = function(x) emd(x), tvf = function(x) tvfDecompose(x, max.imf = 3),
                         eemd = function(x) eemd(x, trials = 4, seed = 1, max.imf = 3),
                         ceemdan = function(x) ceemdan(x, trials = 4, seed = 1, max.imf = 3))
  for (case in cases) {
    for (decompose in decompositions) {
      d <- decompose(case$x)
      expect_identical(d$time, if (is.null(case$tsp)) seq_along(x) else as.numeric(time(case$x)))
      expect_equal(d$tsp, case$tsp)
      expect_identical(d$unit, case$unit)
    }
    s <- summary(d)
    expect_identical(s$unit, case$unit)
    crossings <- s$modes$zero.crossings[1]
    expect_equal(s$modes$mean.period[1], 2 * length(x) * case$step / crossings)
  }
  # The user names the unit; the periods stay in the series' time.
  s <- summary(d, unit = "day")
  expect_output(print(s), "Mean periods in days")
  expect_identical(s$modes$mean.period, summary(d)$modes$mean.period)
  expect_output(print(summary(emd(cases[[2]]$x))), "Mean periods in years")
  expect_output(print(emd(cases[[2]]$x)), "Time 1959 to 1998.917 \\(years\\), 12 samples per year")
})

test_that("ensembles print their completeness against the signal's spread, and shares in plain digits", {
  e <- eemd(lynx, trials = 6, seed = 1)
  spread <- e$settings$completeness / sd(lynx)
  expect_output(print(e), sprintf("completeness error %.3g \\(%.3g sd\\(x\\)\\)",
                                  e$settings$completeness, spread))
  printed <- capture.output(print(summary(e)))
  expect_false(any(grepl("[0-9]e[-+][0-9]", printed)))
})

test_that("a decomposition comes out as a time series, a data frame or a partial sum", {
  x <- ts(r_series(), start = c(1959, 1), frequency = 12)
  d <- emd(x)
  k <- ncol(d$imf)
  series <- as.ts(d)
  expect_s3_class(series, "mts")
  expect_identical(tsp(series), tsp(x))
  expect_identical(colnames(series), c(colnames(d$imf), "residue"))
  expect_identical(unclass(series)[, "residue"], d$residue)
  expect_identical(tsp(as.ts(emd(as.numeric(x)))), c(1, length(x), 1))

  wide <- as.data.frame(d)
  expect_identical(names(wide), c("time", "signal", colnames(d$imf), "residue"))
  expect_identical(wide$time, d$time)
  expect_identical(wide$IMF1, d$imf[, 1])
  long <- as.data.frame(d, format = "long")
  expect_identical(levels(long$component), names(wide)[-1])
  expect_identical(nrow(long), length(x) * (k + 2L))
  expect_identical(long$value[long$component == "residue"], d$residue)

  all <- reconstruct(d, residue = TRUE)
  expect_identical(tsp(all), tsp(x))
  expect_equal(as.numeric(all), as.numeric(x), tolerance = 1e-12)
  expect_equal(as.numeric(reconstruct(d, -1, residue = TRUE)), as.numeric(x) - d$imf[, 1],
               tolerance = 1e-12)
  expect_equal(as.numeric(reconstruct(d, 2:k)), rowSums(d$imf[, 2:k, drop = FALSE]))
  expect_identical(reconstruct(emd(as.numeric(x)), 1), emd(as.numeric(x))$imf[, 1])
})

test_that("odd arguments of the methods, and times where counts belong, end in errors that name them", {
  x <- r_series()
  d <- emd(x)
  k <- ncol(d$imf)
  cases <- list(
    list(quote(plot(d, which = c(1, 1))), "'which' must not name a mode twice"),
    list(quote(reconstruct(d, c(2, 2))), "'which' must not name a mode twice"),
    list(quote(reconstruct(d, 0)), sprintf("'which' must hold mode numbers from 1 to %d", k)),
    list(quote(reconstruct(d, c(-1, 2))), "'which' must hold mode numbers"),
    list(quote(reconstruct(d, residue = NA)), "'residue' must be TRUE or FALSE"),
    list(quote(reconstruct(x)), "'x' must be a decomposition"),
    list(quote(summary(d, unit = "")), "'unit' must be the name of a unit of time"),
    list(quote(plot(d, unit = 1)), "'unit' must be the name of a unit of time"),
    list(quote(plot(d, ylab = 1:2)), "'ylab' must be a single string or NULL"),
    list(quote(plot(emd(numeric(0)))), "'x' has no samples to draw"),
    list(quote(as.data.frame(d, format = "tall")), "'format' must be one of \"wide\", \"long\""),
    list(quote(plot(d, type = "spectrum", spectrum = 1)), "'spectrum' must be a spectrum computed by"),
    list(quote(plot(d, spectrum = hilbertSpectrum(d))), "'spectrum' is drawn with type = \"spectrum\""),
    # The samples' times in second place, as other EMD packages take them
    list(quote(emd(x, seq_along(x))), "'max.imf' must be a single whole number of at least 0, not a vector of 480 values; to give the samples' times, make 'x' a time series"),
    list(quote(tvfDecompose(x, seq_along(x) / 10)), "'xi' must be a single non-negative number, not a vector of 480 values; to give the samples' times"),
    list(quote(eemd(x, seq_along(x))), "'trials' must be a single whole number of at least 1, not a vector of 480 values; to give"),
    list(quote(ceemdan(x, rev(seq_along(x)))), "'trials' must be a single whole number of at least 1, not a vector of 480 values$"))
  pdf(NULL)
  on.exit(dev.off())
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "morvik_argument_error")
})
