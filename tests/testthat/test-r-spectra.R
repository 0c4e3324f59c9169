# analyticSignal(): amplitude, phase and instantaneous frequency, and the
# transform of any length behind it.

test_that("a tone has the tone's frequency away from the ends", {
  # Mirrored at its ends without a kink, a tone is exact everywhere.
  t <- seq_len(37 * 20)
  a <- analyticSignal(cos(2 * pi * (t - 0.5) / 37))
  expect_equal(a$frequency, rep(1 / 37, length(t)), tolerance = 1e-10)
  expect_equal(a$amplitude, rep(1, length(t)), tolerance = 1e-10)
  # Any other phase puts a kink at the mirror points, whose effect decays
  # like 1 / distance: to 1e-3 some 70 periods in.
  t <- seq_len(10000)
  a <- analyticSignal(cos(2 * pi * t / 37 + 0.3))
  inner <- 3000:7000
  expect_equal(a$frequency[inner], rep(1 / 37, length(inner)), tolerance = 1e-3)
  expect_equal(a$amplitude[inner], rep(1, length(inner)), tolerance = 1e-3)
  expect_equal(diff(a$phase[inner]), rep(2 * pi / 37, length(inner) - 1L), tolerance = 1e-3)
  # per unit of time for a series
  s <- analyticSignal(ts(cos(2 * pi * 5 * seq(0, 100, by = 0.01)), start = 0, frequency = 100))
  expect_equal(s$frequency[3000:7000], rep(5, 4001), tolerance = 1e-3)
  expect_equal(s$time, seq(0, 100, by = 0.01))
})

test_that("the amplitude of a modulated tone is its envelope", {
  t <- seq_len(2000)
  envelope <- 1 + 0.5 * cos(2 * pi * t / 400)
  a <- analyticSignal(envelope * cos(2 * pi * t / 10))
  expect_equal(a$amplitude[200:1800], envelope[200:1800], tolerance = 1e-2)
})

test_that("a periodic signal taken as it is gives exact results", {
  t <- seq_len(240)
  a <- analyticSignal(2 * sin(2 * pi * t / 24), extend = "none")
  expect_equal(a$amplitude, rep(2, 240), tolerance = 1e-12)
  expect_equal(a$frequency, rep(1 / 24, 240), tolerance = 1e-12)
  expect_equal(Im(a$z), -2 * cos(2 * pi * t / 24), tolerance = 1e-12)
})

test_that("a matrix or a decomposition gives one column per signal or mode", {
  t <- seq_len(600)
  m <- cbind(a = cos(2 * pi * t / 20), b = cos(2 * pi * t / 50))
  a <- analyticSignal(m)
  expect_identical(dim(a$frequency), c(600L, 2L))
  expect_identical(colnames(a$amplitude), c("a", "b"))
  expect_equal(a$frequency[, "b"], analyticSignal(m[, "b"])$frequency)
  d <- emd(m[, 1] + m[, 2])
  modes <- analyticSignal(d)
  expect_identical(dim(modes$z), dim(d$imf))
  expect_identical(modes$time, d$time)
  expect_output(print(modes), "Analytic signal of 600 samples, [0-9]+ signals")
  expect_identical(length(analyticSignal(numeric())$z), 0L)
})

test_that("lengths with a large prime factor are transformed as stats::fft does", {
  # 2 * 1009: stats::fft itself is still quick at this length
  z <- complex(real = rnorm(2018), imaginary = rnorm(2018))
  fourier <- morvik:::fourier
  expect_equal(fourier(z), stats::fft(z), tolerance = 1e-10)
  expect_equal(fourier(z, inverse = TRUE), stats::fft(z, inverse = TRUE), tolerance = 1e-10)
})

test_that("analyticSignal() refuses unusable input", {
  expect_error(analyticSignal(c(1, NA)), "'x' must hold finite values only", class = "morvik_error")
  expect_error(analyticSignal(list(1)), "'x' must be numeric", class = "morvik_error")
  expect_error(analyticSignal(array(1:8, c(2, 2, 2))), "'x' must be a vector", class = "morvik_error")
  expect_error(analyticSignal(1:5, extend = "zero"), "'extend' must be one of", class = "morvik_error")
})
