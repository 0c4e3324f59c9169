# The piecewise cubic Hermite routines called from native code: every end
# condition of dpchsp, the search and counts of dpchfe, dchfev, dpchdf, and
# the error codes and texts of their reports.

test_that("dpchsp gives the documented derivatives", {
  cases <- list(
    list(ic = c(0, 0), vc = c(0, 0), x = c(0, 2), f = c(1, 5), d = c(2, 2), exact = TRUE),
    list(ic = c(0, 0), vc = c(0, 0), x = c(0, 1, 3), f = c(0, 1, 9), d = c(0, 2, 6)),
    list(ic = c(0, 0), vc = c(0, 0), x = 0:3, f = c(0, 1, 8, 27), d = c(0, 3, 12, 27)),
    list(ic = c(4, 4), vc = c(0, 0), x = 0:3, f = c(0, 1, 8, 27), d = c(0, 3, 12, 27),
         exact = TRUE),
    list(ic = c(2, 2), vc = c(0, 0), x = 0:2, f = c(0, 1, 0), d = c(1.5, 0, -1.5)),
    list(ic = c(1, 1), vc = c(5, -5), x = 0:2, f = c(0, 1, 0), d = c(5, 0, -5)))
  for (cs in cases) {
    out <- dpchsp(cs$ic, cs$vc, cs$x, cs$f)
    info <- paste("IC =", toString(cs$ic))
    expect_identical(out$ierr, 0L, info = info)
    if (isTRUE(cs$exact)) expect_identical(out$d, cs$d, info = info)
    else expect_equal(out$d, cs$d, tolerance = 1e-14, info = info)
  }
})

test_that("an end condition that needs more points than there are falls back to not-a-knot", {
  x3 <- c(0, 1, 3); f3 <- c(0, 1, 9)
  expect_bits(dpchsp(c(4, 0), c(0, 0), x3, f3)$d, dpchsp(c(0, 0), c(0, 0), x3, f3)$d)
  expect_bits(dpchsp(c(3, 3), c(0, 0), 0:1, c(2, 7))$d, dpchsp(c(0, 0), c(0, 0), 0:1, c(2, 7))$d)
})

# The slopes of a cubic spline: the second derivative of the Hermite cubics
# agrees at the interior knots, and each end meets its condition.
hermite_second <- function(x, f, d) {
  h <- diff(x); s <- diff(f) / h
  n <- length(x)
  list(left = (6 * s - 4 * d[-n] - 2 * d[-1]) / h,    # at X(J) on [X(J), X(J+1)]
       right = (-6 * s + 2 * d[-n] + 4 * d[-1]) / h,  # at X(J+1) on the same piece
       third = 6 * (d[-n] + d[-1] - 2 * s) / h^2)
}
end_slope <- function(x, f, k, at_end) {
  i <- if (at_end) seq(length(x) - k + 1, length(x)) else seq_len(k)
  p <- solve(outer(x[i], 0:(k - 1), `^`), f[i])
  t <- x[if (at_end) length(x) else 1]
  sum(p[-1] * (1:(k - 1)) * t^(0:(k - 2)))
}

test_that("every pair of end conditions gives the spline that meets them, as transcribed", {
  set.seed(5)
  vc <- c(0.7, -1.3)
  near <- function(a, b, tol) isTRUE(all.equal(a, b, tolerance = tol))
  failed <- character()
  for (n in c(2, 3, 4, 5, 8, 40)) {
    x <- cumsum(c(0, runif(n - 1, 0.2, 1.5)))
    f <- cos(x) + runif(n)
    for (ibeg in 0:4) for (iend in 0:4) {
      out <- dpchsp(c(ibeg, iend), vc, x, f)
      d <- out$d
      # A stride of 3: only the first row of F and D is read or written.
      wide <- dpchsp(c(ibeg, iend), vc, x, f, incfd = 3L)
      sec <- hermite_second(x, f, d)
      b <- if (ibeg > n) 0 else ibeg
      e <- if (iend > n) 0 else iend
      checks <- c(
        ierr = out$ierr == 0L,
        transcription = identical(d, ref_dpchsp(c(ibeg, iend), vc, x, f), num.eq = FALSE),
        stride = identical(wide$d, d, num.eq = FALSE) && all(matrix(wide$d_all, 3)[-1, ] == -777),
        second = n == 2 || near(sec$left[-1], sec$right[-(n - 1)], 1e-10),
        start = switch(b + 1,
                       n <= 3 || near(sec$third[1], sec$third[2], 1e-8),
                       identical(d[1], vc[1]),
                       near(sec$left[1], vc[1], 1e-10),
                       near(d[1], end_slope(x, f, 3, FALSE), 1e-10),
                       near(d[1], end_slope(x, f, 4, FALSE), 1e-10)),
        end = switch(e + 1,
                     n <= 3 || near(sec$third[n - 1], sec$third[n - 2], 1e-8),
                     identical(d[n], vc[2]),
                     near(sec$right[n - 1], vc[2], 1e-10),
                     near(d[n], end_slope(x, f, 3, TRUE), 1e-10),
                     near(d[n], end_slope(x, f, 4, TRUE), 1e-10)))
      if (!all(checks)) {
        failed <- c(failed, sprintf("n = %d, IC = (%d, %d): %s", n, ibeg, iend,
                                    toString(names(checks)[!checks])))
      }
    }
  }
  expect_identical(failed, character())
})

test_that("dpchsp checks its arguments in order and reports each fault", {
  x <- c(0, 1, 2)
  f <- c(1, 3, 2)
  cases <- list(
    list(n = 1, ierr = -1L, msg = "NUMBER OF DATA POINTS LESS THAN TWO", incfd = 0L,
         ic = c(9, 9)),
    list(incfd = 0L, ierr = -2L, msg = "INCREMENT LESS THAN ONE", x = c(0, 1, 1)),
    list(x = c(0, 1, 1), ierr = -3L, msg = "X-ARRAY NOT STRICTLY INCREASING", ic = c(9, 9)),
    list(x = c(0, 2, 1), ierr = -3L, msg = "X-ARRAY NOT STRICTLY INCREASING"),
    list(ic = c(5, 0), ierr = -4L, msg = "IC OUT OF RANGE", nwk = 1L),
    list(ic = c(0, -1), ierr = -5L, msg = "IC OUT OF RANGE"),
    list(ic = c(7, 9), ierr = -6L, msg = "IC OUT OF RANGE"),
    list(nwk = 5L, ierr = -7L, msg = "WORK ARRAY TOO SMALL"))
  for (cs in cases) {
    args <- modifyList(list(ic = c(0, 0), x = x, n = 3L, incfd = 1L, nwk = 6L), cs)
    expect_error(dpchsp(args$ic, c(0, 0), args$x, f, incfd = args$incfd, n = args$n,
                        nwk = args$nwk),
                 paste0("SLATEC/DPCHSP: ", cs$msg), fixed = TRUE)
    expect_identical(drv_last()$ierr, cs$ierr, info = cs$msg)
  }
})

test_that("dpchfe evaluates the Hermite function and counts the extrapolated evaluations", {
  out <- dpchfe(c(0, 1), c(1, 2), c(0, 0), c(-1, 0.5, 2, 3, 0, 1))
  expect_equal(out$fe, c(6, 1.5, -3, -26, 1, 2), tolerance = 1e-15)
  expect_identical(out$ierr, 3L)
  expect_identical(out$skip, 1L)

  x <- 0:3
  f <- c(0, 1, 8, 27)
  d <- c(0, 3, 12, 27)
  # Each run of points in one interval is one evaluation: the point 4 runs on
  # the last interval before and after the back-up for -1.
  counts <- list(list(xe = c(4, -1), ierr = 2L), list(xe = c(0.5, 2.5, -1, 4), ierr = 3L),
                 list(xe = c(4, 4, -1, 5), ierr = 5L), list(xe = c(-1, -2, 3.5, 4), ierr = 4L),
                 list(xe = c(1, 2, 3), ierr = 0L))
  for (cs in counts) {
    out <- dpchfe(x, f, d, cs$xe)
    expect_identical(out$ierr, cs$ierr, info = toString(cs$xe))
    expect_bits(out$fe, ref_dpchfe(x, f, d, cs$xe)$fe)
  }
  # Knots: interior ones on the interval to their right, X(N) on the last.
  out <- dpchfe(c(0, 1, 3, 4), c(5, -2, 7, 1), c(1, 2, 3, 4), c(4, 3, 1, 0))
  expect_identical(out$fe[2:4], c(7, -2, 5))
  expect_equal(out$fe[1], 1, tolerance = 1e-15)
  expect_identical(out$ierr, 0L)
})

test_that("dpchfe with SKIP true trusts N, INCFD and X but always checks NE", {
  # Decreasing abscissae, refused unless SKIP is true.
  expect_error(dpchfe(c(1, 0), c(1, 2), c(0, 0), 0.5),
               "SLATEC/DPCHFE: X-ARRAY NOT STRICTLY INCREASING", fixed = TRUE)
  expect_identical(drv_last()$ierr, -3L)
  out <- dpchfe(c(1, 0), c(1, 2), c(0, 0), 0.5, skip = TRUE)
  expect_identical(out$fe, 1.5)
  expect_identical(out$skip, 1L)
  expect_identical(dpchfe(c(0, 1), c(1, 2), c(0, 0), 0.5, incfd = 0L, skip = TRUE)$ierr, 0L)

  cases <- list(
    list(n = 1L, ierr = -1L, msg = "NUMBER OF DATA POINTS LESS THAN TWO", incfd = 0L),
    list(incfd = 0L, ierr = -2L, msg = "INCREMENT LESS THAN ONE", x = c(0, 0)),
    list(x = c(0, 0), ierr = -3L, msg = "X-ARRAY NOT STRICTLY INCREASING", ne = 0L),
    list(ne = 0L, ierr = -4L, msg = "NUMBER OF EVALUATION POINTS LESS THAN ONE"),
    list(ne = 0L, skip = TRUE, ierr = -4L, msg = "NUMBER OF EVALUATION POINTS LESS THAN ONE"),
    list(ne = -2L, skip = TRUE, n = 1L, ierr = -4L,
         msg = "NUMBER OF EVALUATION POINTS LESS THAN ONE"))
  for (cs in cases) {
    args <- modifyList(list(x = c(0, 1), n = 2L, incfd = 1L, ne = 1L, skip = FALSE), cs)
    expect_error(dpchfe(args$x, c(1, 2), c(0, 0), 0.5, skip = args$skip, incfd = args$incfd,
                        n = args$n, ne = args$ne),
                 paste0("SLATEC/DPCHFE: ", cs$msg), fixed = TRUE)
    state <- drv_last()
    expect_identical(state$ierr, cs$ierr, info = cs$msg)
    expect_identical(state$skip, as.integer(args$skip), info = cs$msg)
  }
})

test_that("dchfev evaluates one cubic and counts the points on either side", {
  xe <- c(-2, -1, 0, 0.25, 1, 1.5, 3, NaN)
  for (iv in list(c(0, 1), c(1, -1), c(-1, 2))) {
    out <- dchfev(iv[1], iv[2], 2, -1, 0.5, 3, xe)
    ref <- ref_dchfev(iv[1], iv[2], 2, -1, 0.5, 3, xe)
    expect_identical(out$ierr, 0L)
    expect_bits(out$fe, ref$fe)
    expect_identical(out$nxt, as.integer(ref$nxt))
  }
  expect_identical(dchfev(0, 1, 0, 0, 0, 0, xe)$nxt, c(2L, 2L))
  expect_identical(dchfev(1, -1, 0, 0, 0, 0, xe)$nxt, c(1L, 2L))  # width -2
  # A width that is not a number counts no point right of the interval.
  expect_identical(dchfev(0, NaN, 0, 0, 0, 0, xe)$nxt, c(2L, 0L))

  expect_error(dchfev(0, -0, 1, 2, 0, 0, 0.5), "SLATEC/DCHFEV: INTERVAL ENDPOINTS EQUAL",
               fixed = TRUE)
  expect_identical(drv_last()$ierr, -2L)
  expect_error(dchfev(0, 0, 1, 2, 0, 0, 0.5, ne = 0L),
               "SLATEC/DCHFEV: NUMBER OF EVALUATION POINTS LESS THAN ONE", fixed = TRUE)
  expect_identical(drv_last()$ierr, -1L)
})

test_that("dpchdf gives the end derivative of the polynomial through K points", {
  x <- c(0, 1, 3, 4.5)
  f <- c(2, -1, 4, 0.5)
  for (k in 3:4) {
    s <- diff(f[1:k]) / diff(x[1:k])
    out <- dpchdf(x[1:k], s)
    ref <- ref_dpchdf(x[1:k], s)
    expect_identical(out$ierr, 0L)
    expect_bits(out$value, ref$value)
    expect_bits(out$s, ref$s)
    expect_equal(out$value, end_slope(x[1:k], f[1:k], k, TRUE), tolerance = 1e-14)
  }
  expect_error(dpchdf(c(0, 1), 1), "SLATEC/DPCHDF: K LESS THAN THREE", fixed = TRUE)
  expect_identical(drv_last()$ierr, -1L)
})

test_that("xermsg joins the trimmed texts and ends the call whatever the level", {
  msg <- function(expr) tryCatch(expr, error = conditionMessage)
  expect_identical(msg(xermsg("SLATEC  ", "DPCHSP ", "IC OUT OF RANGE   ")),
                   "SLATEC/DPCHSP: IC OUT OF RANGE")
  expect_identical(msg(xermsg("LIB", " SUB", "", level = 0L)), "LIB/ SUB: ")
  expect_identical(msg(xermsg("", "", "  ", nerr = -99L, level = 2L)), "/: ")
  long <- strrep("abcdefghij", 30)
  expect_identical(msg(xermsg("L", "R", long)), substr(paste0("L/R: ", long), 1, 255))
})
