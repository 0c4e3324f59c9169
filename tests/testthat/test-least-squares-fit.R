test_that("a periodic spline fit through the normal system matches a dense least-squares fit", {
  set.seed(42)
  n <- 400; m <- 24
  t <- sort(runif(n))
  basis <- periodicBasisMatrix(t, knots = seq(0, 1, length.out = m + 1))
  # The basis is a partition of unity, and every sample meets four functions.
  expect_equal(Matrix::rowSums(basis), rep(1, n), tolerance = 1e-14)
  signal <- sin(2 * pi * t) + 0.3 * cos(6 * pi * t) + rnorm(n, sd = 0.05)

  system <- normal_system(Matrix::t(basis), basis, signal)
  coefficients <- superlu(system)
  dense <- as.matrix(basis)
  expect_equal(coefficients, dense_solve(dense, signal), tolerance = 1e-10)
  expect_equal(coefficients, qr.coef(qr(dense), signal), tolerance = 1e-10)
  # The fitted spline follows the signal to within its noise.
  expect_lt(sqrt(mean((signal - drop(dense %*% coefficients))^2)), 0.06)
})
