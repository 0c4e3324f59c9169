# analyticSignal(), instantaneous() and hilbertSpectrum(): the analytic
# signal and how it treats the ends, the modes' amplitude and frequency, the
# spectrum's bookkeeping of energy, and the plots.

largest_relative_error <- function(actual, expected) max(abs(actual / expected - 1))

# Columns taken as the modes of one decomposition (of their sum), as the
# spectral functions take a decomposition's modes.
as_modes <- function(m) {
  morvik:::new_decomposition(m, numeric(nrow(m)), rowSums(m), seq_len(nrow(m)),
                             modes = data.frame(sifts = integer(ncol(m))), method = "emd",
                             settings = list(), call = NULL)
}

test_that("a tone's frequency is within 5e-4 of the tone's from a period from the ends on", {
  t <- seq_len(1000)
  inner <- pmin(t, 1001 - t) > 50
  for (phase in seq(0, 2 * pi, length.out = 13)[-13]) {
    a <- analyticSignal(cos(2 * pi * t / 50 + phase))
    expect_lt(largest_relative_error(a$frequency[inner], 0.02), 5e-4)
    expect_lt(largest_relative_error(a$amplitude[inner], 1), 5e-3)
    # the phase advances by one period every 50 samples
    expect_lt(largest_relative_error(diff(a$phase[inner], lag = 50), 2 * pi), 5e-3)
  }
  # Other periods: mirrored about its extrema a tone goes on as it would,
  # up to the cubic interpolation between samples.
  for (case in list(c(period = 5, tol = 0.02), c(8, 4e-3), c(23, 1e-3), c(130, 1e-3),
                    c(400, 3e-3))) {
    t <- seq_len(ceiling(10 * case[[1L]]) + 37)
    inner <- pmin(t, length(t) + 1 - t) > case[[1L]]
    f <- analyticSignal(cos(2 * pi * t / case[[1L]] + 1))$frequency
    expect_lt(largest_relative_error(f[inner], 1 / case[[1L]]), case[[2L]])
  }
})

test_that("mirrored at the ends or taken as periodic, a tone that suits the choice is exact", {
  # Symmetric about half a sample beyond its ends, the mirror continues it.
  t <- seq_len(37 * 20)
  a <- analyticSignal(cos(2 * pi * (t - 0.5) / 37), extend = "mirror")
  expect_equal(a$frequency, rep(1 / 37, length(t)), tolerance = 1e-10)
  expect_equal(a$amplitude, rep(1, length(t)), tolerance = 1e-10)
  t <- seq_len(240)
  a <- analyticSignal(2 * sin(2 * pi * t / 24), extend = "none")
  expect_equal(a$amplitude, rep(2, 240), tolerance = 1e-12)
  expect_equal(a$frequency, rep(1 / 24, 240), tolerance = 1e-12)
  expect_equal(Im(a$z), -2 * cos(2 * pi * t / 24), tolerance = 1e-12)
  # per unit of time for a series
  s <- analyticSignal(ts(cos(2 * pi * 5 * seq(0, 100, by = 0.01)), start = 0, frequency = 100))
  expect_lt(largest_relative_error(s$frequency[100:9900], 5), 1e-3)
  expect_equal(s$time, seq(0, 100, by = 0.01))
})

test_that("an AM-FM signal's amplitude and frequency are recovered within 2 % in the middle", {
  t <- seq_len(4000)
  amplitude <- 1 + 0.5 * cos(2 * pi * t / 900)
  frequency <- 0.025 + 0.005 * cos(2 * pi * t / 1100)
  f <- instantaneous(amplitude * cos(2 * pi * cumsum(frequency)))
  middle <- 101:3900
  expect_lt(largest_relative_error(f$amplitude[middle], amplitude[middle]), 0.02)
  expect_lt(largest_relative_error(f$frequency[middle], frequency[middle]), 0.02)
})

test_that("a chirp that starts or ends at an extremum keeps its frequency there", {
  # 0.01 to 0.05 cycles per sample, a maximum at the first sample; reversed,
  # one at the last
  t <- seq_len(2000) - 1
  x <- cos(2 * pi * (0.01 * t + 0.04 * t^2 / 4000))
  truth <- 0.01 + 0.04 * t / 2000
  f <- instantaneous(x)$frequency
  expect_lt(largest_relative_error(f[1:12], truth[1:12]), 0.05)
  f <- instantaneous(rev(x))$frequency
  expect_lt(largest_relative_error(rev(f)[1:12], truth[1:12]), 0.05)
})

test_that("the slow modes of real decompositions have a frequency without zig-zag", {
  # Modes of a mean period of 20 samples or more: the median change of the
  # frequency from the mean of its neighbours is at most 1 % of its median.
  # Their ends, mirrored, did not meet the signal smoothly (an end beyond the
  # range of the last swing, a steep slope), which rang through the whole
  # derivative.
  zigzag <- function(f) {
    n <- length(f)
    stats::median(abs(f[2:(n - 1)] - (f[1:(n - 2)] + f[3:n]) / 2), na.rm = TRUE) /
      stats::median(f, na.rm = TRUE)
  }
  for (x in list(nottem, lynx)) {
    for (d in list(emd(x), eemd(x, seed = 1), ceemdan(x, seed = 1))) {
      maxima <- apply(d$imf, 2L, function(v) sum(diff(sign(diff(v))) < 0))
      slow <- nrow(d$imf) / pmax(maxima, 1) >= 20
      f <- instantaneous(d)$frequency[, slow, drop = FALSE]
      expect_lt(max(apply(f, 2L, zigzag)), 0.01)
    }
  }
})

test_that("a chirp's frequency rises monotonically", {
  # from 0.01 to 0.05 cycles per sample; a local period from the ends on
  t <- seq_len(2000)
  inner <- 101:1980
  for (phase in c(0, 1, 2, 3, 4, 5)) {
    f <- instantaneous(cos(2 * pi * (0.01 * t + 0.04 * t^2 / 4000) + phase))$frequency
    expect_true(all(diff(f[inner]) > 0))
    expect_lt(largest_relative_error(f[inner], 0.01 + 0.04 * t[inner] / 2000), 0.01)
  }
})

test_that("the extension keeps the signal, whatever its shape", {
  # The real part of the analytic signal is the signal itself.
  odd <- list(1, c(1, 2), c(0, 1, 0), c(0, 1, 1, 0), rep(2, 10), 1:20, rep(c(1, -1), 10),
              c(rep(0, 10), 1, rep(0, 10)), c(0, 1, 2, 2, 2, 1, 0, -1, -2, -2, -1, 0, 1, 2, 2, 1),
              (1:200) * cos(1:200 / 3), sin(seq(0, pi, length.out = 50)),
              c(1, -1, 1e-320, 0, -1, 1, 1e-320, 1e-320, 0, 1, -1, 0))
  for (x in odd) {
    z <- analyticSignal(x)$z
    expect_length(z, length(x))
    expect_true(all(is.finite(z)))
    expect_lt(max(abs(Re(z) - x)), 1e-12 * max(abs(x)))
  }
})

test_that("the results do not depend on the signal's scale", {
  # scaled by a power of two for the transform: tiny and huge signals
  # neither underflow nor overflow, and give the same bits
  x <- cos(2 * pi * seq_len(500) / 31) + 0.3 * sin(seq_len(500) / 9)
  a <- analyticSignal(x)
  for (k in c(-1000, 1000)) {
    s <- analyticSignal(2^k * x)
    expect_identical(s$frequency, a$frequency)
    expect_identical(s$phase, a$phase)
    expect_identical(s$z, 2^k * a$z)
  }
})

test_that("frequencies are undefined where the amplitude is negligible, and negative ones are kept", {
  t <- seq_len(600)
  x <- cbind(tone = cos(2 * pi * t / 20), silent = 0, offset = 1 + 0.8 * cos(2 * pi * t / 40),
             burst = ifelse(t > 200 & t < 400, cos(2 * pi * t / 10), 0))
  f <- instantaneous(as_modes(x))
  expect_identical(colnames(f$frequency), paste0("IMF", 1:4))
  colnames(f$frequency) <- colnames(f$amplitude) <- colnames(x)
  expect_true(all(is.na(f$frequency[, "silent"])))
  expect_false(anyNA(f$frequency[, c("tone", "offset")]))
  # a mode riding on an offset turns back: its phase runs backwards at times
  expect_true(any(f$frequency[, "offset"] < 0))
  burst <- f$amplitude[, "burst"]
  expect_identical(is.na(f$frequency[, "burst"]), burst <= 1e-3 * max(burst))
  expect_true(any(is.na(f$frequency[, "burst"])))
  expect_false(anyNA(instantaneous(x[, "burst"], amplitude.tol = 0)$frequency))
  expect_output(print(f), "undefined.pct negative.pct")
})

test_that("a monthly series gives frequencies in cycles per year", {
  x <- ts(cos(2 * pi * seq_len(480) / 12) + 0.5 * cos(2 * pi * seq_len(480) / 48),
          start = 1980, frequency = 12)
  d <- emd(x)
  f <- instantaneous(d)
  expect_identical(f$unit, "cycles per year")
  expect_identical(hilbertSpectrum(d)$unit, "cycles per year")
  # the user names the unit of another series' time
  expect_identical(instantaneous(ts(x, frequency = 100), unit = "second")$unit, "cycles per second")
  expect_identical(hilbertSpectrum(d, unit = "decade")$unit, "cycles per decade")
  expect_identical(instantaneous(as.numeric(x))$unit, "cycles per sample")
  expect_error(instantaneous(d, unit = NA), "'unit' must be the name of a unit of time",
               class = "morvik_argument_error")
  expect_identical(f$time, as.numeric(time(x)))
  inner <- 49:432
  expect_lt(largest_relative_error(f$frequency[inner, 1], 1), 0.02)
  expect_lt(largest_relative_error(f$frequency[inner, 2], 0.25), 0.05)
  s <- hilbertSpectrum(d)
  expect_equal(range(s$frequency.breaks), c(0, 6))
  peaks <- s$frequency[order(s$marginal, decreasing = TRUE)[1:2]]
  expect_equal(sort(peaks), c(0.25, 1), tolerance = 0.1)
  expect_identical(instantaneous(as.numeric(x))$unit, "cycles per sample")
})

test_that("the spectrum's energy is the modes' energy", {
  t <- seq_len(1500)
  d <- emd(cos(2 * pi * t / 40) + 0.5 * cos(2 * pi * (0.1 * t + 0.1 * t^2 / 3000)))
  f <- instantaneous(d)
  energy <- f$amplitude^2 / 2
  s <- hilbertSpectrum(d)
  expect_identical(dim(s$spectrum), c(500L, 100L))
  expect_equal(sum(s$spectrum) + sum(s$excluded), sum(energy), tolerance = 1e-12)
  expect_equal(s$marginal, colSums(s$spectrum))
  # narrow-band modes: close to the sum of their squares too
  expect_equal(sum(s$spectrum), sum(d$imf^2), tolerance = 0.02)
  # Each sample in its cell: bins of three samples, frequency bins given.
  breaks <- seq(0, 0.3, by = 0.01)
  s <- hilbertSpectrum(d, frequencies = breaks, times = 500, which = 1:2)
  keep <- !is.na(f$frequency[, 1:2]) & f$frequency[, 1:2] >= 0 & f$frequency[, 1:2] <= 0.3
  cell <- cbind((t - 1) %/% 3 + 1, findInterval(f$frequency[, 1:2], breaks, rightmost.closed = TRUE))
  expected <- matrix(0, 500, 30)
  for (i in which(keep)) expected[cell[i, 1], cell[i, 2]] <- expected[cell[i, 1], cell[i, 2]] +
    energy[, 1:2][i]
  expect_equal(s$spectrum, expected, tolerance = 1e-12)
  expect_equal(s$excluded[["off.grid"]], sum(energy[, 1:2][!is.na(f$frequency[, 1:2]) &
                                                              f$frequency[, 1:2] > 0.3]))
  expect_equal(s$time, (t[seq(2, 1500, by = 3)]))
  expect_identical(s$modes, c("IMF1", "IMF2"))
  # amplitudes instead, on bins of equal ratio
  a <- hilbertSpectrum(f, amplitude = TRUE, log = TRUE, frequencies = 40L, times = 100L)
  expect_equal(sum(a$spectrum) + sum(a$excluded), sum(f$amplitude), tolerance = 1e-12)
  expect_equal(range(a$frequency.breaks), c(1 / 1500, 0.5))
  expect_equal(diff(log(a$frequency.breaks)), rep(log(750) / 40, 40))
  expect_output(print(s), "Hilbert energy spectrum of 2 modes: 500 time bins by 30 frequency bins")
  expect_output(print(a), "Hilbert amplitude spectrum")
})

test_that("odd scales and tiny records give the right spectrum, or an error that says why", {
  t <- seq_len(1000)
  x <- cos(2 * pi * t / 50) + 0.5 * cos(2 * pi * t / 170)
  s <- hilbertSpectrum(x)
  # amplitudes within the doubles: the spectrum scales as their square
  for (scale in c(1e-150, 1e150)) {
    expect_equal(hilbertSpectrum(scale * x)$spectrum / scale^2, s$spectrum, tolerance = 1e-12)
    expect_equal(hilbertSpectrum(scale * x, amplitude = TRUE)$spectrum / scale,
                 hilbertSpectrum(x, amplitude = TRUE)$spectrum, tolerance = 1e-12)
  }
  # energies beyond the doubles, or all below them: an error, not Inf or zeros
  expect_error(hilbertSpectrum(1e300 * x), "the energies of 'x' in the cells exceed the range of doubles",
               class = "morvik_overflow_error")
  expect_error(hilbertSpectrum(emd(1e-170 * x)), "the energies of 'x' are below the range of doubles",
               class = "morvik_overflow_error")
  expect_equal(hilbertSpectrum(1e300 * x, amplitude = TRUE)$spectrum / 1e300,
               hilbertSpectrum(x, amplitude = TRUE)$spectrum, tolerance = 1e-12)
  # a signal at the largest doubles: amplitudes beyond them where the tone
  # peaks, frequencies defined as for the tone itself
  tone <- cos(2 * pi * t / 50)
  huge <- instantaneous(.Machine$double.xmax * tone)
  expect_false(anyNA(huge$frequency))
  expect_equal(huge$frequency, instantaneous(tone)$frequency, tolerance = 1e-4)
  # a constant's frequency is 0, no negative one; on a log grid it is off it
  constant <- hilbertSpectrum(rep(3, 100))
  expect_equal(sum(constant$spectrum[, 1]), 450)
  expect_equal(hilbertSpectrum(rep(3, 100), log = TRUE)$excluded[["off.grid"]], 450)
  # the default grids hold the frequencies of the shortest records
  for (y in list(c(1, -1), c(1, -1, 1))) {
    for (log in c(FALSE, TRUE)) {
      e <- hilbertSpectrum(y, log = log)$excluded
      expect_equal(unname(e[c("negative", "off.grid")]), c(0, 0), label = deparse(y))
    }
  }
})

test_that("each of the excluded shares is what it says", {
  t <- seq_len(400)
  x <- cbind(silent = 0, offset = 1 + 0.8 * cos(2 * pi * t / 40), tone = cos(2 * pi * t / 8))
  f <- instantaneous(as_modes(x))
  e <- f$amplitude^2 / 2
  # times given: the last 100 samples off the grid
  s <- hilbertSpectrum(f, frequencies = c(0, 0.1), times = c(0.5, 300.5))
  defined <- !is.na(f$frequency)
  expect_equal(s$excluded[["undefined"]], sum(e[!defined]))
  expect_equal(s$excluded[["negative"]], sum(e[defined & f$frequency < 0]))
  on <- defined & f$frequency >= 0 & f$frequency <= 0.1 & row(e) <= 300
  expect_equal(sum(s$spectrum), sum(e[on]), tolerance = 1e-12)
  expect_equal(sum(s$spectrum) + sum(s$excluded), sum(e), tolerance = 1e-12)
})

test_that("one signal, many signals, a decomposition or a list give results of their shape", {
  t <- seq_len(600)
  m <- cbind(a = cos(2 * pi * t / 20), b = cos(2 * pi * t / 50))
  # Many signals mean one thing everywhere: a list of results, named as the
  # columns or elements, also for a matrix of one column.
  for (many in list(m, as.data.frame(m), list(a = m[, "a"], b = m[, "b"]))) {
    a <- analyticSignal(many)
    expect_named(a, c("a", "b"))
    expect_identical(a$b, analyticSignal(m[, "b"]))
    expect_identical(instantaneous(many)$a, instantaneous(m[, "a"]))
    expect_identical(hilbertSpectrum(many)$b, hilbertSpectrum(m[, "b"]))
  }
  expect_named(analyticSignal(m[, "a", drop = FALSE]), "a")
  expect_identical(analyticSignal(list(m[, "a"], m[, "b"]))[[2L]], analyticSignal(m[, "b"]))
  expect_null(dim(analyticSignal(m[, "b"])$frequency))
  d <- emd(m[, 1] + m[, 2])
  modes <- analyticSignal(d)
  expect_identical(dim(modes$z), dim(d$imf))
  expect_identical(modes$time, d$time)
  expect_output(print(modes), "Analytic signal of 600 samples, [0-9]+ modes")
  expect_identical(length(analyticSignal(numeric())$z), 0L)
  f <- instantaneous(d)
  expect_identical(colnames(f$frequency), colnames(d$imf))
  expect_null(dim(instantaneous(m[, "a"])$frequency))
  both <- instantaneous(list(first = d, second = m[, "b"]))
  expect_identical(names(both), c("first", "second"))
  expect_identical(both$first, f)
  spectra <- hilbertSpectrum(list(d, as_modes(m)))
  expect_length(spectra, 2L)
  expect_identical(spectra[[2L]]$modes, c("IMF1", "IMF2"))
  expect_identical(hilbertSpectrum(d, which = 2)$spectrum, hilbertSpectrum(f, which = 2)$spectrum)
})

test_that("the modes give the same bits on one thread or several, within any memory budget", {
  # modes of several extension lengths, binned in a chosen order: the cells
  # sum the modes in that order whichever thread ends first
  t <- seq_len(3000)
  d <- as_modes(cbind(cos(2 * pi * t / 7), cos(2 * pi * (t / 90 + t^2 / 4e6)),
                      (1 + 0.5 * cos(t / 300)) * cos(2 * pi * t / 23), cos(2 * pi * t / 400)))
  runs <- function(threads) {
    list(analyticSignal(d, threads = threads), instantaneous(d, threads = threads),
         hilbertSpectrum(d, which = c(4, 1, 3, 2), threads = threads),
         hilbertSpectrum(d, amplitude = TRUE, times = c(0, 1000, 2500), threads = threads))
  }
  one <- runs(1)
  expect_identical(runs(2), one)
  expect_identical(runs(4), one)
  old <- options(morvik.memory = 1)  # room for no more than one thread
  on.exit(options(old))
  expect_identical(runs(4), one)
  options(old)
  f <- instantaneous(d)
  expect_identical(hilbertSpectrum(f, which = c(4, 1, 3, 2)), one[[3L]])
  expect_error(instantaneous(d, threads = 0), "'threads' must be", class = "morvik_error")
  expect_error(hilbertSpectrum(d, threads = "2"), "'threads' must be", class = "morvik_error")
})

test_that("the transform gives the analytic signal and its derivative of a period of any length", {
  # against the definition through stats::fft: even, odd and prime lengths
  reference <- function(e) {
    m <- length(e)
    k <- seq_len(m) - 1
    positive <- k >= 1 & k < m / 2
    w <- ifelse(positive, 2, ifelse(k == 0 | k == m / 2, 1, 0))
    omega <- ifelse(positive, 2 * pi * k / m, 0)
    s <- stats::fft(e) * w
    list(z = stats::fft(s, inverse = TRUE) / m,
         dz = stats::fft(s * complex(imaginary = omega), inverse = TRUE) / m)
  }
  set.seed(7)
  for (m in c(1L, 2L, 3L, 4L, 7L, 16L, 45L, 1009L, 2018L, 4096L)) {
    e <- rnorm(m)
    a <- morvik:::analytic_circle(e)
    r <- reference(e)
    expect_identical(Re(a$z), e)
    expect_lt(max(Mod(a$z - r$z)), 1e-12 * sqrt(m))
    expect_lt(max(Mod(a$dz - r$dz)), 1e-12 * m)
  }
  expect_identical(morvik:::analytic_circle(numeric()), list(z = complex(0), dz = complex(0)))
  # a tone of a whole number of periods: z = exp(i phi), z' = i omega z
  t <- 0:239
  a <- morvik:::analytic_circle(cos(2 * pi * t / 24))
  expect_equal(a$z, exp(2i * pi * t / 24), tolerance = 1e-13)
  expect_equal(a$dz, 2i * pi / 24 * exp(2i * pi * t / 24), tolerance = 1e-13)
})

test_that("the plots draw the modes, their frequencies and their spectrum", {
  png(tempfile(fileext = ".png"), width = 700, height = 600)
  on.exit(dev.off())
  t <- seq_len(800)
  d <- emd(cos(2 * pi * t / 40) + 0.5 * cos(2 * pi * t / 9))
  before <- par(c("mfrow", "mar", "oma"))
  for (type in c("modes", "frequency", "spectrum")) expect_identical(plot(d, type = type), d)
  expect_identical(par(c("mfrow", "mar", "oma")), before)
  expect_identical(plot(d, type = "spectrum", which = 1, log = TRUE, scale = "linear",
                        what = "spectrum", main = NULL), d)
  expect_identical(plot(d, type = "frequency", which = 2, amplitude.tol = 0.1, col = "red"), d)
  s <- hilbertSpectrum(d, frequencies = seq(0, 0.2, by = 0.004))
  for (what in c("both", "spectrum", "marginal")) expect_identical(plot(s, what = what), s)
  expect_identical(plot(s, zlim = c(0.01, 1), col = gray.colors(10)), s)
  empty <- hilbertSpectrum(d, frequencies = c(0.4, 0.5))
  expect_identical(sum(empty$spectrum), 0)
  expect_identical(plot(empty), empty)
  f <- instantaneous(d)
  expect_identical(plot(f, what = "amplitude"), f)
  expect_identical(plot(f, which = 1, ylim = c(0, 0.1)), f)
  expect_s3_class(plot(tvfDecompose(cos(2 * pi * t / 40), max.imf = 1), type = "spectrum"), "tvfemd")
})

test_that("the spectral functions refuse unusable input with the argument's name", {
  d <- emd(cos(seq_len(300) / 3) + cos(seq_len(300) / 17))
  s <- hilbertSpectrum(d)
  cases <- list(
    list(quote(analyticSignal(c(1, NA))), "'x' must hold finite values only"),
    list(quote(analyticSignal(list(1, "1"))), "'x[[2]]' must be numeric"),
    list(quote(analyticSignal(list(1, cbind(1:3, 1:3)))), "'x[[2]]' must be a vector, not a matrix of 2 columns"),
    list(quote(analyticSignal(array(1:8, c(2, 2, 2)))), "'x' must be a vector"),
    list(quote(analyticSignal(1:5, extend = "zero")), "'extend' must be one of"),
    list(quote(instantaneous(list(a = 1:3, b = "4"))), "'x[[\"b\"]]' must be numeric"),
    list(quote(instantaneous(list(1:3, c(1, Inf)))), "'x[[2]]' must hold finite values only"),
    list(quote(instantaneous(1:10, amplitude.tol = 2)), "'amplitude.tol' must be a single number from 0 to 1"),
    list(quote(instantaneous(1:10, extend = NA)), "'extend' must be one of"),
    list(quote(hilbertSpectrum(d, frequencies = 0)), "'frequencies' must be a single whole number of at least 1"),
    list(quote(hilbertSpectrum(d, frequencies = c(0.2, 0.1))), "'frequencies' must be a number of bins or at least two increasing non-negative break points"),
    list(quote(hilbertSpectrum(d, frequencies = c(0, 0.1), log = TRUE)), "increasing positive break points"),
    list(quote(hilbertSpectrum(d, times = c(1, NA))), "'times' must be a number of bins or at least two increasing break points"),
    list(quote(hilbertSpectrum(d, times = 2.5)), "'times' must be a single whole number"),
    list(quote(hilbertSpectrum(d, log = NA)), "'log' must be TRUE or FALSE"),
    list(quote(hilbertSpectrum(d, amplitude = "yes")), "'amplitude' must be TRUE or FALSE"),
    list(quote(hilbertSpectrum(d, which = 0)), "'which' must hold mode numbers from 1 to"),
    list(quote(hilbertSpectrum(1:300, which = 2)), "'which' must hold mode numbers from 1 to 1"),
    list(quote(hilbertSpectrum(1)), "'x' must hold at least two samples"),
    list(quote(hilbertSpectrum(d, frequencies = 1e8)), "'times' by 'frequencies' must make at most"),
    list(quote(plot(d, type = "energy")), "'type' must be one of \"modes\", \"frequency\", \"spectrum\""),
    list(quote(plot(d, type = "frequency", which = 99)), "'which' must hold mode numbers"),
    list(quote(plot(s, what = "image")), "'what' must be one of"),
    list(quote(plot(s, scale = "dB")), "'scale' must be one of"),
    list(quote(plot(s, zlim = c(0, 1))), "'zlim' must be two increasing finite numbers, positive for the log scale"),
    list(quote(plot(s, col = "red")), "'col' must hold at least two colours"),
    list(quote(plot(s, main = 1)), "'main' must be a single string or NULL"),
    list(quote(plot(instantaneous(emd(1:10)))), "'x' has no modes to draw"),
    list(quote(hilbertSpectrum(d, which = c(1, 1))), "'which' must not name a mode twice"),
    list(quote(plot(d, type = "spectrum", which = c(2, 2))), "'which' must not name a mode twice"),
    # objects of other classes are no lists of signals, whatever they hold
    list(quote(instantaneous(lm(dist ~ speed, cars))), "'x' must be a signal (a numeric vector or time series) or many (a matrix, list or data frame of them), not an object of class \"lm\""),
    list(quote(hilbertSpectrum(s)), "not an object of class \"hilbertSpectrum\""),
    list(quote(analyticSignal(analyticSignal(1:10))), "not an object of class \"analyticSignal\""),
    list(quote(hilbertSpectrum(structure(list(amplitude = 1:3), class = "instantaneous"))),
         "'x' must be an \"instantaneous\" object as instantaneous() returns it"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE, class = "morvik_error")
})
