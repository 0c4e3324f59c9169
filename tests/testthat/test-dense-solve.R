# Minimum-norm least-squares solution by the singular value decomposition.
min_norm_solution <- function(A, b) {
  s <- svd(A)
  d <- ifelse(s$d > max(dim(A)) * .Machine$double.eps * s$d[1], 1 / s$d, 0)
  drop(s$v %*% (d * crossprod(s$u, b)))
}

test_that("least-squares and minimum-norm solutions", {
  set.seed(3)
  over <- matrix(rnorm(40), 10, 4); b10 <- rnorm(10)
  expect_equal(dense_solve(over, b10), qr.coef(qr(over), b10), tolerance = 1e-12)
  under <- matrix(rnorm(12), 3, 4); b3 <- rnorm(3)
  x <- dense_solve(under, b3)
  expect_length(x, 4)
  expect_equal(x, min_norm_solution(under, b3), tolerance = 1e-12)
  square <- matrix(rnorm(25), 5) + diag(5, 5); b5 <- rnorm(5)
  expect_equal(dense_solve(square, b5), solve(square, b5), tolerance = 1e-12)
  # Two equal columns share their weight evenly; rank deficiency is no error.
  twin <- cbind(over[, 1], over)
  expect_silent(x <- dense_solve(twin, b10))
  expect_equal(x[1], x[2], tolerance = 1e-10)
  expect_equal(x, min_norm_solution(twin, b10), tolerance = 1e-10)
})

test_that("the result is a plain vector and the arguments are not touched", {
  A <- matrix(c(2, 0, 0, 4), 2, dimnames = list(c("a", "b"), c("u", "v")))
  b <- c(a = 2, b = 8)
  A0 <- A; b0 <- b
  expect_identical(dense_solve(A, b), c(1, 2))
  expect_identical(A, A0)
  expect_identical(b, b0)
})

test_that("argument errors", {
  ok <- diag(2)
  cases <- list(
    list(matrix(1:4, 2), c(1, 1)), list(matrix(TRUE, 2, 2), c(1, 1)), list(c(1, 2), c(1, 1)),
    list(ok, 1:2), list(ok, "a"))
  for (case in cases)
    expect_error(dense_solve(case[[1]], case[[2]]),
                 "^DGELSD requires a double matrix and a double right-hand side$")
  for (case in list(list(matrix(0, 0, 2), numeric()), list(matrix(0, 2, 0), c(1, 1)),
                    list(ok, c(1, 2, 3))))
    expect_error(dense_solve(case[[1]], case[[2]]),
                 "^DGELSD requires nonempty dimensions and one observation per row$")
  # Non-finite entries are refused by LAPACK itself, as an R error.
  expect_error(dense_solve(matrix(c(NaN, 1, 1, 1), 2), c(1, 2)))
})
