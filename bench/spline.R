# slatecspline against stats::spline(method = "fmm") on the same data and
# evaluation points: 100,000 data points, 1,000,000 sorted evaluation points.
# Prints the median times and their ratio, and the share of the .Fortran call
# that is the interpreter's argument handling (each vector is copied and the
# copies are returned as the results), measured as the same call on the same
# vectors with N = 2 and NE = 1. Run with the package installed:
#   Rscript bench/spline.R
library(morvik)

set.seed(1)
n <- 100000L
ne <- 1000000L
x <- cumsum(runif(n, 0.5, 1.5))
f <- sin(x / 10) + rnorm(n, sd = 0.1)
xe <- sort(runif(ne, x[1], x[n]))
fe <- double(ne)

run_morvik <- function() {
  .Fortran("slatecspline", n, x, f, ne, xe, fe = fe, ierr = 0L, PACKAGE = "morvik")$fe
}
run_interface_only <- function() {
  .Fortran("slatecspline", 2L, x, f, 1L, xe, fe = fe, ierr = 0L, PACKAGE = "morvik")$fe
}
run_stats <- function() stats::spline(x, f, xout = xe, method = "fmm")$y

time_of <- function(fun, reps = 9L) {
  fun()
  median(vapply(seq_len(reps), function(i) system.time(fun())[["elapsed"]], 0))
}

# Not-a-knot and fmm end conditions differ, so the values agree only away
# from the ends.
middle <- xe > x[10] & xe < x[n - 9]
stopifnot(max(abs(run_morvik()[middle] - run_stats()[middle])) < 1e-6)

t_morvik <- time_of(run_morvik)
t_stats <- time_of(run_stats)
t_interface <- time_of(run_interface_only)
cat(sprintf("slatecspline (.Fortran call):    %.4f s\n", t_morvik))
cat(sprintf("stats::spline (fmm):             %.4f s\n", t_stats))
cat(sprintf("ratio stats / slatecspline:      %.2f\n", t_stats / t_morvik))
cat(sprintf("  of which .Fortran's argument handling: %.4f s; without it the ratio is %.1f\n",
            t_interface, t_stats / max(t_morvik - t_interface, 1e-4)))

# Peak memory of one call, from R's "max used" counter (Mb).
peak_of <- function(fun) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  invisible(fun())
  sum(gc()[, 6]) - before
}
mb <- function(doubles) doubles * 8 / 2^20
cat(sprintf("peak memory above the inputs (Mb): slatecspline %.1f, stats::spline %.1f\n",
            peak_of(run_morvik), peak_of(run_stats)))
cat(sprintf("  .Fortran's copies of the vectors, returned as the results, %.1f; work arrays %.1f\n",
            mb(2 * n + 2 * ne), mb(3 * n)))
