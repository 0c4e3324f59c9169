# Speed of the spline basis routines against peers measured in the same run.
# Run from the package root after installing: Rscript bench/basis.R
#  - tvfPolynomials against the same computation in vectorised R (the
#    step-by-step reference of the tests), and against the B-spline routine of
#    R's splines package (the C routine behind splineDesign) evaluating the
#    same order-4 basis at four points per interval, as many values as the
#    coefficient matrix holds; that routine searches the knots linearly for
#    each point, so it is measured on fewer knots;
#  - tvfCombine against the same weighted sums in vectorised R.
# Prints the ratio of the median times (the small case: of 50 calls each) (peer / morvik: above 1 means faster).
library(morvik)
source("tests/testthat/helper-basis.R")

median_time <- function(f, times = 5) {
  f()
  median(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], numeric(1)))
}
report <- function(what, ours, peer_name, peer) {
  cat(sprintf("%s: %.4f s; %s: %.4f s; ratio %.1f\n", what, ours, peer_name, peer, peer / ours))
}

set.seed(1)
k <- 4L
knots <- cumsum(c(0, runif(1e5, 0.5, 1.5)))
g <- length(knots) - 1
report(sprintf("tvfPolynomials, order %d, %d knots", k, length(knots)),
       median_time(function() tvf_polynomials(knots, k)),
       "vectorised R", median_time(function() ref_polynomials(knots, k), times = 3))

few_knots <- knots[1:2001]
few <- length(few_knots) - 1
periodic <- c(few_knots[few - (k - 1):1 + 1] - few_knots[few + 1], few_knots,
              few_knots[2:k] + few_knots[few + 1])
points <- as.vector(sweep(outer(c(0.1, 0.35, 0.6, 0.85), diff(few_knots)), 2, few_knots[-(few + 1)], "+"))
spline_basis <- get("C_spline_basis", envir = asNamespace("splines"))
report(sprintf("tvfPolynomials, order %d, %d knots", k, length(few_knots)),
       median_time(function() for (i in 1:50) tvf_polynomials(few_knots, k)),
       "splines", median_time(function() {
         for (i in 1:50) .Call(spline_basis, periodic, k, points, integer(length(points)))
       }))

P <- tvf_polynomials(knots, k)
w <- rnorm(g)
combine_r <- function() {
  W <- vapply(0:(k - 1), function(m) w[(seq_len(g) - 1 + m) %% g + 1], numeric(g))
  vapply(seq_len(k), function(i) rowSums(matrix(P[, i], g, k, byrow = TRUE) * W), numeric(g))
}
stopifnot(isTRUE(all.equal(tvf_combine(P, w), combine_r())))
report(sprintf("tvfCombine, order %d, %d weights", k, g),
       median_time(function() tvf_combine(P, w)), "vectorised R", median_time(combine_r))
