# The .Fortran routine slatecspline: the not-a-knot cubic spline through the
# data, evaluated elsewhere, with the count of extrapolated evaluations.

test_that("low-order data give the line, the parabola and the cubic through them", {
  cases <- list(
    list(x = 0:1, f = 0:1, xe = c(0.5, 2), fe = c(0.5, 2), ierr = 1L),
    list(x = 0:2, f = c(0, 1, 4), xe = c(-1, 0.5, 1.5, 3), fe = c(1, 0.25, 2.25, 9), ierr = 2L),
    list(x = 0:3, f = c(0, 1, 8, 27), xe = c(0.5, 1.5, 2.5), fe = c(0.125, 3.375, 15.625),
         ierr = 0L))
  for (cs in cases) {
    out <- slatecspline(cs$x, cs$f, cs$xe)
    expect_equal(out$fe, cs$fe, tolerance = 1e-14)
    expect_identical(out$ierr, cs$ierr)
  }
})

test_that("points on the knots give the data and are not counted", {
  x <- c(0, 0.3, 1.1, 1.5, 2.8)
  f <- c(2, -1, 0.5, 4, 3)
  out <- slatecspline(x, f, x)
  expect_identical(out$fe[1:4], f[1:4])  # the left end of their interval
  expect_equal(out$fe[5], f[5], tolerance = 1e-14)
  expect_identical(out$ierr, 0L)
})

test_that("points out of order give the same values and may be counted again", {
  x <- 0:3
  f <- c(0, 1, 8, 27)
  sorted <- c(-1, 0.5, 1, 2.5, 3, 4)
  expect_identical(slatecspline(x, f, sorted)$ierr, 2L)
  for (perm in list(6:1, c(2, 4, 1, 6, 3, 5), c(6, 1, 5, 2, 4, 3))) {
    out <- slatecspline(x, f, sorted[perm])
    expect_bits(out$fe, slatecspline(x, f, sorted)$fe[perm])
  }
  expect_identical(slatecspline(x, f, c(0.5, 2.5, -1, 4))$ierr, 3L)
  expect_identical(slatecspline(x, f, c(4, -1))$ierr, 2L)
  # Just right of X(N), but X(N) - X(N-1) absorbs the difference.
  expect_identical(slatecspline(c(-1e16, 0.5), c(0, 1), 0.75)$ierr, 0L)
})

test_that("generated data match the transcription bit for bit and a not-a-knot spline closely", {
  set.seed(20261220)
  for (n in c(2, 3, 4, 5, 9, 60, 400, 3000)) {
    x <- cumsum(c(runif(1, -5, 5), runif(n - 1, 0.05, 2)^2))
    f <- sin(x) + rnorm(n, sd = 0.3)
    width <- x[n] - x[1]
    inside <- runif(200, x[1], x[n])
    outside <- c(x[1] - runif(20, 0, width / 4), x[n] + runif(20, 0, width / 4))
    pts <- sort(c(inside, outside, x))
    sets <- list(sorted = pts, reversed = rev(pts), shuffled = sample(pts),
                 knots = x, outside = sample(outside))
    for (name in names(sets)) {
      xe <- sets[[name]]
      out <- slatecspline(x, f, xe)
      ref <- ref_slatecspline(x, f, xe)
      info <- sprintf("n = %d, %s points", n, name)
      expect_true(identical(out$fe, ref$fe, num.eq = FALSE), info = info)
      expect_identical(out$ierr, ref$ierr, info = info)
      if (name == "sorted") expect_identical(out$ierr, 40L, info = info)
      if (n <= 400) {
        indep <- notaknot(x, f, xe)
        expect_lt(max(abs(out$fe - indep) / pmax(1, abs(indep))), 1e-11, label = info)
      }
    }
  }
})

test_that("values that are not numbers pass the checks and spread", {
  x <- c(0, 1, 2, 3, 4)
  f <- c(0, 1, 8, 27, 64)
  xe <- c(0.5, NaN, 2.5, 5)
  out <- slatecspline(x, f, xe, naok = TRUE)
  expect_bits(out$fe, ref_slatecspline(x, f, xe)$fe)
  expect_true(is.nan(out$fe[2]) && !anyNA(out$fe[-2]))
  expect_identical(out$ierr, 1L)
  nan_x <- slatecspline(c(0, NaN, 2, 3), f[1:4], c(0.5, 2.5), naok = TRUE)
  expect_true(all(is.nan(nan_x$fe)))
  expect_true(all(is.nan(slatecspline(x, c(0, 1, NaN, 27, 64), c(0.5, 3.5), naok = TRUE)$fe)))
})

test_that("bad data end the call with the routine's message", {
  cases <- list(
    list(n = 1, x = 0, f = 0, ne = 1, msg = "SLATEC/DPCHSP: NUMBER OF DATA POINTS LESS THAN TWO"),
    list(n = -3, x = 0, f = 0, ne = 0, msg = "SLATEC/DPCHSP: NUMBER OF DATA POINTS LESS THAN TWO"),
    list(n = 3, x = c(0, 1, 1), f = 1:3, ne = 0,
         msg = "SLATEC/DPCHSP: X-ARRAY NOT STRICTLY INCREASING"),
    list(n = 3, x = c(0, 2, 1), f = 1:3, ne = 1,
         msg = "SLATEC/DPCHSP: X-ARRAY NOT STRICTLY INCREASING"),
    list(n = 2, x = 0:1, f = 0:1, ne = 0,
         msg = "SLATEC/DPCHFE: NUMBER OF EVALUATION POINTS LESS THAN ONE"),
    list(n = 2, x = 0:1, f = 0:1, ne = -1,
         msg = "SLATEC/DPCHFE: NUMBER OF EVALUATION POINTS LESS THAN ONE"),
    # Refused before the work arrays are sized or the data read.
    list(n = 1073741824, x = 0:1, f = 0:1, ne = 1,
         msg = "slatecspline: more than 1073741823 data points"),
    list(n = .Machine$integer.max, x = 0:1, f = 0:1, ne = 1,
         msg = "slatecspline: more than 1073741823 data points"))
  for (cs in cases) {
    expect_error(slatecspline(cs$x, cs$f, 0.5, n = cs$n, ne = cs$ne), cs$msg, fixed = TRUE)
  }
})

test_that("the interpreter checks the declared argument types", {
  expect_error(.Fortran("slatecspline", 2, c(0, 1), c(0, 1), 1L, 0.5, fe = 0, ierr = 0L,
                        PACKAGE = "morvik"))
  expect_error(.Fortran("slatecspline", 2L, c(0, 1), c(0, 1), 1L, 0.5, fe = 0, ierr = 0L,
                        1L, PACKAGE = "morvik"))
})

test_that("a count beyond the 32-bit range is handed back as the largest 32-bit value", {
  skip_on_cran()  # about 2^31 evaluations, several seconds
  # Each -1 makes the search back up from the last interval, whose run takes
  # every remaining point: the twenty 4s of each later group are counted
  # again after every back-up, about 2.25e9 times in all.
  xe <- rep(c(rep(4, 20), -1), 15000)
  expect_identical(slatecspline(0:3, c(0, 1, 8, 27), xe)$ierr, .Machine$integer.max)
})
