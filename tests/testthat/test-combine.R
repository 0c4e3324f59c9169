test_that("one weight picks out the pieces of one basis function, circularly shifted", {
  P <- tvf_polynomials(c(0, 1, 2, 3, 4), 4L)
  pieces <- rbind(c(-1, 3, -3, 1) / 6, c(1, 0, 0, 0) / 6, c(-3, 3, 3, 1) / 6, c(3, -6, 0, 4) / 6)
  y <- tvf_combine(P, c(1, 0, 0, 0))
  expect_identical(attributes(y), list(dim = c(4L, 4L)))
  expect_equal(y, pieces, tolerance = 4 * .Machine$double.eps)
  expect_bits(y, ref_combine(P, c(1, 0, 0, 0)))
  expect_equal(tvf_combine(P, c(0, 1, 0, 0)), pieces[c(4, 1, 2, 3), ], tolerance = 4 * .Machine$double.eps)
})

test_that("order 2 interpolates the weights linearly and periodically", {
  P <- tvf_polynomials(c(5, 7, 10), 2L)
  y <- tvf_combine(P, c(2, 3))
  expect_equal(y, rbind(c(1 / 2, 2), c(-1 / 3, 3)), tolerance = 2 * .Machine$double.eps)
  expect_identical(y[2, 1], -0x1.5555555555556p-2)  # the algorithm's bits, not -1/3 rounded

  set.seed(7)
  knots <- cumsum(c(0.4, runif(9, 0.3, 2)))
  w <- rnorm(9)
  y <- tvf_combine(tvf_polynomials(knots, 2L), w)
  h <- diff(knots)
  expect_equal(y[, 2], w, tolerance = 1e-14)
  expect_equal(y[, 1] * h + y[, 2], w[c(2:9, 1)], tolerance = 1e-14)
})

test_that("weights of 1 give the constant 1 on every interval", {
  set.seed(11)
  knots <- cumsum(c(-2, runif(7, 0.2, 1.8)))
  for (k in 1:8) {
    y <- tvf_combine(tvf_polynomials(knots, k), rep(1, 7))
    expect_equal(y, cbind(matrix(0, 7, k - 1), 1), tolerance = 1e-12, label = paste("order", k))
  }
})

test_that("the accumulation matches the fused multiply-add reference to the last bit", {
  set.seed(3)
  knots <- cumsum(c(0, runif(10, 0.1, 3)))
  for (k in c(1L, 3L, 4L, 7L)) {
    P <- tvf_polynomials(knots, k)
    w <- rnorm(10)
    expect_bits(tvf_combine(P, w), ref_combine(P, w))
  }
  # Arbitrary matrices: more columns than weights (the weights wrap around more
  # than once) and spare rows, which hold NaN to show they are never read.
  for (shape in list(c(a = 3, c = 5), c(a = 1, c = 4), c(a = 6, c = 2))) {
    a <- shape[["a"]]
    cc <- shape[["c"]]
    P <- matrix(rnorm((a * cc + 2) * cc) * 2^rnorm((a * cc + 2) * cc, sd = 8), a * cc + 2, cc)
    P[a * cc + 1:2, ] <- NaN
    w <- rnorm(a)
    y <- tvf_combine(P, w)
    expect_false(anyNA(y))
    expect_bits(y, ref_combine(P, w))
  }
})

test_that("each product is fused with the running sum, in the order of the pieces", {
  # (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60 is not a double. Fused after the -1 of
  # the first piece, the sum is exactly -2^-60; a rounded product, or the other
  # order, gives 0.
  P <- matrix(c(-1, 1 + 2^-30, 0, 0, 0, 0, 0, 0), 4, 2)
  y <- tvf_combine(P, c(1, 1 - 2^-30))
  expect_identical(y, matrix(c(-2^-60, 0, 0, 0), 2, 2))
})

test_that("empty weights or no columns give empty results", {
  P <- tvf_polynomials(c(0, 1, 2), 3L)
  expect_identical(tvf_combine(P, numeric(0)), matrix(0, 0, 3))
  expect_identical(tvf_combine(matrix(0, 4, 0), c(1, 2, 3)), matrix(0, 3, 0))
  expect_identical(tvf_combine(matrix(0, 0, 0), numeric(0)), matrix(0, 0, 0))
})

test_that("non-finite values pass through the arithmetic", {
  P <- tvf_polynomials(c(0, 1, 2, 3), 2L)
  y <- tvf_combine(P, c(1, NaN, 2))
  expect_true(all(is.nan(y[1:2, ])))
  expect_identical(y[3, ], c(tvf_combine(P, c(1, 0, 2))[3, 1], 2))
  expect_true(all(is.infinite(tvf_combine(P, c(Inf, 0, 0))[1, ])))
})

test_that("a matrix with fewer rows than the weights and columns need is refused", {
  P <- tvf_polynomials(c(0, 1, 2, 3, 4), 4L)
  for (too_few in list(list(P = P[1:15, ], w = c(1, 2, 3, 4)),
                       list(P = P, w = 1:5),
                       list(P = matrix(0, 0, 1), w = 1))) {
    err <- expect_error(tvf_combine(too_few$P, too_few$w), class = "C++Error")
    expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err),
                     "polynomials has fewer rows than length(weights) * ncol(polynomials)")
  }
})

test_that("polynomials must be a matrix convertible to double, weights a double vector", {
  P <- tvf_polynomials(c(0, 1, 2, 3), 2L)
  conversion_errors <- list(
    list(P = as.vector(P), w = c(1, 2, 3), class = "Rcpp::not_a_matrix", message = "Not a matrix."),
    list(P = array(as.vector(P), c(3, 2, 2)), w = c(1, 2), class = "Rcpp::not_a_matrix",
         message = "Not a matrix."),
    list(P = matrix("1", 6, 2), w = c(1, 2, 3), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(P = P, w = list(1, 2, 3), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    # Both unusable: the weights are converted first and reported.
    list(P = as.vector(P), w = c("1", "2", "3"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double].")
  )
  for (case in conversion_errors) {
    err <- expect_error(tvf_combine(case$P, case$w), class = "C++Error")
    expect_identical(class(err), c(case$class, "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err), case$message)
  }
  integer_matrix <- matrix(c(1L, -2L, 3L, 0L, 5L, 7L, -1L, 2L), 4, 2)
  expect_identical(tvf_combine(integer_matrix, 2:1), tvf_combine(integer_matrix + 0, c(2, 1)))
})

test_that("neither argument is changed", {
  P <- tvf_polynomials(c(0, 1, 2, 3), 3L)
  w <- c(0.5, -1, 2)
  copies <- list(P + 0, w + 0)
  tvf_combine(P, w)
  expect_identical(list(P, w), copies)
})
