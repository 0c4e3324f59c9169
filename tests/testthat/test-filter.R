# The fit behind the time-varying filter: the periodic basis sampled at
# points, and the band fit of a mirrored signal, against the periodic basis
# of the polynomial pieces and a dense least-squares fit of the whole period.

basis_at <- function(knots, order, x) .Call("filter_basis", knots, order, x, PACKAGE = "morvik")
mirror_fit <- function(knots, order, signal) .Call("filter_fit", knots, order, signal, PACKAGE = "morvik")

# The sampled basis as a dense matrix, one column per basis function; when
# there are fewer intervals than the order, functions that wrap onto
# themselves add up, as in periodicBasisMatrix().
basis_at_matrix <- function(knots, order, x) {
  b <- basis_at(knots, order, x)
  g <- length(knots) - 1L
  m <- matrix(0, length(x), g)
  for (r in seq_len(order)) {
    cell <- cbind(seq_along(x), (b$interval + r - 1L) %% g + 1L)
    m[cell] <- m[cell] + b$values[r, ]
  }
  m
}

# The least-squares fit of the mirrored signal over its whole period 2N, by
# the periodic basis on the mirrored knots, through the dense solve.
mirrored_reference <- function(knots, order, h) {
  n <- length(h)
  J <- length(knots) - 1L
  period_knots <- c(knots, knots[J + 1L] + (knots[J + 1L] - rev(knots[seq_len(J)])))
  B <- as.matrix(periodicBasisMatrix(seq_len(2L * n), period_knots, order))
  as.vector(B %*% minNormLeastSquares(B, c(h, rev(h))))[seq_len(n)]
}

test_that("the basis sampled at points is the basis of the polynomial pieces", {
  set.seed(11)
  for (order in c(1L, 2L, 4L, 7L)) {
    knots <- cumsum(c(-3, runif(9, 0.4, 2)))
    x <- c(runif(40, -20, 30), knots)  # outside the period too, and on knots
    expect_equal(basis_at_matrix(knots, order, x),
                 as.matrix(periodicBasisMatrix(x, knots, order)), tolerance = 1e-12,
                 info = paste("order", order))
  }
  # three intervals, order 5: functions wrap onto themselves
  knots <- c(0, 1, 2.5, 3)
  expect_equal(basis_at_matrix(knots, 5L, c(0.2, 1.7, 2.9)),
               as.matrix(periodicBasisMatrix(c(0.2, 1.7, 2.9), knots, 5L)), tolerance = 1e-12)
  expect_identical(dim(basis_at(c(0, 1), 4L, numeric())$values), c(4L, 0L))
})

test_that("the band fit of one half is the least-squares fit of the mirrored period", {
  set.seed(12)
  # orders even and odd; knot intervals from many to fewer than the order
  cases <- list(c(order = 1, n = 60, J = 12), c(2, 60, 12), c(3, 60, 12), c(4, 200, 30),
                c(5, 60, 2), c(8, 60, 3), c(8, 60, 1), c(12, 300, 40))
  for (case in cases) {
    order <- as.integer(case[[1L]])
    n <- case[[2L]]
    J <- case[[3L]]
    knots <- seq(0.5, n + 0.5, length.out = J + 1L)
    knots[-c(1L, J + 1L)] <- knots[-c(1L, J + 1L)] + runif(J - 1L, -0.2, 0.2) * n / J
    h <- cumsum(rnorm(n))
    fit <- mirror_fit(knots, order, h)
    expect_identical(c(fit$info, fit$ridge), c(0L, 0))
    expect_equal(fit$fit, mirrored_reference(knots, order, h), tolerance = 1e-9,
                 info = paste(case, collapse = " "))
  }
  # order 26, the filter's default: the normal equations lose digits
  knots <- seq(0.5, 400.5, length.out = 41)
  h <- sin(seq_len(400) / 7) + rnorm(400, sd = 0.1)
  expect_equal(mirror_fit(knots, 26L, h)$fit, mirrored_reference(knots, 26L, h), tolerance = 1e-7)
})

test_that("a rank-deficient fit gets a ridge and the filter then solves it densely", {
  # ten knot intervals between samples 5 and 6: basis functions without data
  knots <- c(0.5, 2.5, seq(5.1, 5.9, by = 0.1), 8.5, 12.5, 16.5, 20.5)
  h <- cos(seq_len(20) / 3)
  fit <- mirror_fit(knots, 4L, h)
  expect_gt(fit$ridge, 0)
  expect_true(all(is.finite(fit$fit)))
  filtered <- .Call("tvf_local_mean", h, knots, c(0.5, 20.5), 4L, PACKAGE = "morvik")
  names(filtered) <- c("mean", "solve")
  expect_identical(filtered$solve, 2L)  # dense
  expect_equal(filtered$mean, mirrored_reference(knots, 4L, h), tolerance = 1e-10)
  # the ridge's fit is close to the exact one
  expect_lt(max(abs(fit$fit - filtered$mean)), 1e-6)
})

test_that("the fit routines refuse what they cannot use", {
  cases <- list(
    list(quote(mirror_fit(c(0.5, 5, 10.5), 4L, numeric(11))), "knots must enclose the sample positions"),
    list(quote(mirror_fit(c(1, 5, 10.5), 4L, numeric(10))), "knots must enclose the sample positions"),
    list(quote(mirror_fit(c(0.5, 10.5), 4L, numeric())), "knots must enclose the sample positions"),
    list(quote(mirror_fit(c(0.5, 5, 5, 10.5), 4L, numeric(10))), "knots must be strictly increasing"),
    list(quote(mirror_fit(c(0.5, NaN, 10.5), 4L, numeric(10))), "knots must be finite"),
    list(quote(mirror_fit(0.5, 4L, numeric(10))), "knots must hold from 2 to 2\\^28 values"),
    list(quote(mirror_fit(c(0.5, 10.5), NA_integer_, numeric(10))), "order must be a single integer"),
    list(quote(mirror_fit(c(0.5, 10.5), 4, numeric(10))), "order must be a single integer"),
    list(quote(basis_at(c(0, 1), 129L, 0.5)), "order must be from 1 to 128"),
    list(quote(basis_at(c(0, 1), 4L, c(0.5, Inf))), "x must be finite"),
    list(quote(basis_at(c(0, 1), 4L, "a")), "x must be a double vector"),
    list(quote(mirror_fit(c(0.5, 10.5), 4L, 1:10)), "signal must be a double vector"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], info = deparse(case[[1L]]))
})
