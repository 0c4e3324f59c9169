# Normal equations and sparse solve of a periodic cubic spline fit, against
# the Matrix package in the same run:
#   tvfNormalSystem(t(B), B, y)  vs  Matrix::crossprod(B) and Matrix::crossprod(B, y)
#   tvfSuperLU(system)           vs  Matrix::solve(crossprod(B), crossprod(B, y))
# with a million samples and ten thousand basis functions.
# Run from the package root with morvik installed: Rscript bench/normal-system.R
suppressPackageStartupMessages({
  library(morvik)
  library(Matrix)
})
source("tests/testthat/helper-sparse.R")  # normal_system(), superlu()

n <- 1e6; m <- 1e4; reps <- 5
set.seed(1)
t <- sort(runif(n))
y <- sin(2 * pi * t) + rnorm(n, sd = 0.1)
B <- periodicBasisMatrix(t, knots = seq(0, 1, length.out = m + 1))
Bt <- Matrix::t(B)

best <- function(f) min(replicate(reps, system.time(f())[["elapsed"]]))

t_ours <- best(function() normal_system(Bt, B, y))
t_transpose <- best(function() Matrix::t(B))
t_matrix <- best(function() list(Matrix::crossprod(B), Matrix::crossprod(B, y)))

system <- normal_system(Bt, B, y)
G <- Matrix::crossprod(B)
rhs <- Matrix::crossprod(B, y)
t_superlu <- best(function() superlu(system))
# Matrix::solve keeps the Cholesky factor it computes in G's factors slot;
# each run starts from a G without it, so that every run factors.
G@factors <- list()
fresh_solve <- function() { G1 <- G; G1@factors <- list(); Matrix::solve(G1, rhs) }
t_solve <- best(fresh_solve)
stopifnot(isTRUE(all.equal(superlu(system), as.vector(fresh_solve()), tolerance = 1e-8)))

cat(sprintf("basis: %g samples, %g functions, %g stored entries; Gram: %d stored entries\n",
            n, m, length(B@x), length(system$x)))
cat(sprintf("best of %d, seconds: tvfNormalSystem %.4f, Matrix::t %.4f, Matrix::crossprod pair %.4f\n",
            reps, t_ours, t_transpose, t_matrix))
cat(sprintf("ratio tvfNormalSystem / Matrix::crossprod pair: %.2f\n", t_ours / t_matrix))
cat(sprintf("ratio (Matrix::t + tvfNormalSystem) / Matrix::crossprod pair: %.2f\n",
            (t_transpose + t_ours) / t_matrix))
cat(sprintf("best of %d, seconds: tvfSuperLU %.4f, Matrix::solve %.4f\n", reps, t_superlu, t_solve))
cat(sprintf("ratio tvfSuperLU / Matrix::solve: %.2f\n", t_superlu / t_solve))
