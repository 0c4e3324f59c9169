# The normal equations and their solves against the Matrix package, and the
# dense minimum-norm solve against a minimum-norm solve through R's own SVD.
# The sparse problem is the one a periodic spline fit poses: a cubic periodic
# B-spline basis on 2,000 knot intervals sampled at a million points, in
# increasing order as the samples of a signal come.
# Run from the repository root with the package installed:
#   Rscript bench/solvers.R
library(morvik)
library(Matrix)
source(file.path("bench", "common.R"))

set.seed(2)
n <- 1e6
knots <- cumsum(c(0, runif(2000, 0.5, 1.5)))
x <- sort(runif(n, 0, max(knots)))
y <- sin(x / 20) + rnorm(n, sd = 0.1)
B <- periodicBasisMatrix(x, knots)
Bt <- t(B)

sys <- normalSystem(B, y)
G <- crossprod(B)            # Matrix: a symmetric dsCMatrix, one triangle
rhs <- as.vector(crossprod(B, y))
G_general <- as(G, "generalMatrix")
stopifnot(isTRUE(all.equal(sys$rhs, rhs)),
          isTRUE(all.equal(solveNormalSystem(sys), as.vector(solve(G, rhs)))))

times <- c(
  "normalSystem() (R front, forms t(B) itself)" = time_of(function() normalSystem(B, y)),
  "_morvik_tvfNormalSystem (t(B) given)" =
    time_of(function() .Call("_morvik_tvfNormalSystem", Bt, B, y, PACKAGE = "morvik")),
  "Matrix: crossprod(B), crossprod(B, y)" = time_of(function() list(crossprod(B), crossprod(B, y))),
  "Matrix: crossprod(Bt = t(B)) as tcrossprod" =
    time_of(function() list(tcrossprod(Bt), Bt %*% y)))
report_times(sprintf("normal system of a %.0e x %d sparse basis (%d stored entries)", n, ncol(B),
                     length(B@x)), times)
report_ratio("Matrix crossprod / normalSystem()", times[[3L]] / times[[1L]])
report_ratio("Matrix crossprod / routine alone", times[[3L]] / times[[2L]])

# Matrix keeps the factorisation of a matrix in its 'factors' slot and reuses
# it; each timed solve starts from a matrix without one, to factor afresh.
fresh <- function(m) {
  m@factors <- list()
  m
}
times <- c(
  "solveNormalSystem() (SuperLU)" = time_of(function() solveNormalSystem(sys)),
  "Matrix: solve(G, rhs), sparse Cholesky" = time_of(function() solve(fresh(G), rhs)),
  "Matrix: solve(general G, rhs), sparse LU" = time_of(function() solve(fresh(G_general), rhs)))
report_times(sprintf("sparse solve of the %d x %d Gram system (%d stored entries)", ncol(B),
                     ncol(B), length(sys$x)), times)
report_ratio("Matrix Cholesky / SuperLU", times[[2L]] / times[[1L]])
report_ratio("Matrix LU / SuperLU", times[[3L]] / times[[1L]])

# Minimum-norm least squares through R's SVD: the same threshold on the
# singular values as the LAPACK solver uses.
svd_min_norm <- function(A, b) {
  s <- svd(A)
  keep <- s$d > max(dim(A)) * .Machine$double.eps * s$d[1L]
  as.vector(s$v[, keep, drop = FALSE] %*% (crossprod(s$u[, keep, drop = FALSE], b) / s$d[keep]))
}
for (dims in list(c(2000L, 200L), c(200L, 2000L), c(500L, 500L))) {
  A <- matrix(rnorm(prod(dims)), dims[1L], dims[2L])
  A[, 2L] <- A[, 1L]  # rank deficient
  b <- rnorm(dims[1L])
  stopifnot(isTRUE(all.equal(minNormLeastSquares(A, b), svd_min_norm(A, b), tolerance = 1e-8)))
  times <- c("minNormLeastSquares() (LAPACK dgelsd)" =
               time_of(function() minNormLeastSquares(A, b)),
             "minimum norm through base::svd" = time_of(function() svd_min_norm(A, b)))
  report_times(sprintf("dense %d x %d rank-deficient least squares", dims[1L], dims[2L]), times)
  report_ratio("svd / minNormLeastSquares", times[[2L]] / times[[1L]])
}
