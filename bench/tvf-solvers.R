# The factorisation of the time-varying filter's fit, chosen by measurement:
# the least-squares fit of a mirrored signal (N = 1e5 samples, period 2N) by
# periodic B-splines of order 26 on knots about as dense as tvfDecompose()'s
# first filter puts there (7136 intervals per half, their spacing varied
# by a quarter). Compared, on the same problem:
#  - the band formulation (tvfMirrorFit, what tvfDecompose() uses): the
#    mirror pairs of coefficients folded into one unknown each, normal
#    equations assembled as a band of half-width 25, LAPACK's band Cholesky,
#    one step of iterative refinement; basis sampling included;
#  - the full periodic problem on 2N points: the sampled basis as a sparse
#    matrix, the package's normal equations (normalSystem()) and its sparse
#    LU (solveNormalSystem(), SuperLU), or Matrix's crossprod() and sparse
#    Cholesky (CHOLMOD, analysis included);
#  - the folded problem (N points) with the same two sparse solves.
# The sparse variants start from a sampled basis (also timed); the fitted
# values of each are compared with the band fit.
# Run from the repository root with the package installed:
#   Rscript bench/tvf-solvers.R
library(morvik)
library(Matrix)
source(file.path("bench", "common.R"))
ns <- asNamespace("morvik")

n <- 1e5
order <- 26L
t <- seq_len(n)
x <- cos(2 * pi * t / 16) + 0.8 * cos(2 * pi * t / 21 + 1) + 0.6 * cos(2 * pi * t / 150)
J <- 7136L
set.seed(1)
half <- seq(0.5, n + 0.5, length.out = J + 1L)
half[2:J] <- half[2:J] + stats::runif(J - 1L, -0.125, 0.125) * n / J
period <- c(half, half[J + 1L] + (half[J + 1L] - rev(half[seq_len(J)])))
mirrored <- c(x, rev(x))

sparse_basis <- function(points, knots, fold = FALSE) {
  s <- .Call(ns$C_filter_basis, knots, order, as.double(points))
  g <- length(knots) - 1L
  q <- outer(seq_len(order) - 1L, s$interval, "+")
  column <- if (fold) {
    u <- (2 * q - order + 2) %% (4 * J)
    ifelse(u > 2 * J, 4 * J - u, u) %/% 2 + 1
  } else q %% g + 1
  sparseMatrix(i = rep(seq_along(points), each = order), j = as.vector(column),
               x = as.vector(s$values), dims = c(length(points), if (fold) J + 1L else g))
}
fresh <- function(m) { m@factors <- list(); m }

band <- .Call(ns$C_filter_fit, half, order, x)
B_full <- sparse_basis(seq_len(2 * n), period)
B_fold <- sparse_basis(t, period, fold = TRUE)
full_system <- normalSystem(B_full, mirrored)
fold_system <- normalSystem(B_fold, x)
G_full <- crossprod(B_full)
G_fold <- crossprod(B_fold)
rhs_full <- as.vector(crossprod(B_full, mirrored))
rhs_fold <- as.vector(crossprod(B_fold, x))

agreement <- function(coef, B) max(abs(as.vector(B %*% coef)[t] - band$fit)) / max(abs(x))
fits <- list(
  "full, SuperLU" = agreement(solveNormalSystem(full_system), B_full),
  "full, CHOLMOD" = agreement(as.vector(solve(fresh(G_full), rhs_full)), B_full),
  "folded, SuperLU" = agreement(solveNormalSystem(fold_system), B_fold),
  "folded, CHOLMOD" = agreement(as.vector(solve(fresh(G_fold), rhs_fold)), B_fold))

times <- c(
  "band fit, all included (tvfMirrorFit)" =
    time_of(function() .Call(ns$C_filter_fit, half, order, x), runs = 5L),
  "full: sparse basis on 2N points" = time_of(function() sparse_basis(seq_len(2 * n), period), runs = 3L),
  "full: normalSystem()" = time_of(function() normalSystem(B_full, mirrored), runs = 3L),
  "full: solveNormalSystem() (SuperLU)" = time_of(function() solveNormalSystem(full_system), runs = 3L),
  "full: Matrix crossprod()" = time_of(function() list(crossprod(B_full), crossprod(B_full, mirrored)), runs = 3L),
  "full: Matrix solve(), sparse Cholesky" = time_of(function() solve(fresh(G_full), rhs_full), runs = 3L),
  "folded: sparse basis on N points" = time_of(function() sparse_basis(t, period, fold = TRUE), runs = 3L),
  "folded: normalSystem()" = time_of(function() normalSystem(B_fold, x), runs = 3L),
  "folded: solveNormalSystem() (SuperLU)" = time_of(function() solveNormalSystem(fold_system), runs = 3L),
  "folded: Matrix crossprod()" = time_of(function() list(crossprod(B_fold), crossprod(B_fold, x)), runs = 3L),
  "folded: Matrix solve(), sparse Cholesky" = time_of(function() solve(fresh(G_fold), rhs_fold), runs = 3L))
report_times(sprintf("Fit of N = %.0e samples, order %d, %d knot intervals per half (%d unknowns folded)",
                     n, order, J, J + 1L), times)
whole <- c(
  "full, SuperLU" = times[[2L]] + times[[3L]] + times[[4L]],
  "full, CHOLMOD" = times[[2L]] + times[[5L]] + times[[6L]],
  "folded, SuperLU" = times[[7L]] + times[[8L]] + times[[9L]],
  "folded, CHOLMOD" = times[[7L]] + times[[10L]] + times[[11L]])
cat("\nWhole fits (basis, normal equations and solve)\n")
for (name in names(whole)) {
  cat(sprintf("  %-18s %8.3f s  ratio to the band fit %6.1f  largest difference of the fit %.1e\n",
              name, whole[[name]], whole[[name]] / times[[1L]], fits[[name]]))
}
cat(sprintf("\nBand fit: reciprocal condition estimate %.2g, ridge %g\n", band$rcond, band$ridge))
