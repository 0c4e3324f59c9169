// The least-squares fit behind the time-varying filter, and the periodic
// B-spline basis sampled at points (filter.cpp).
#ifndef MORVIK_FILTER_H
#define MORVIK_FILTER_H

#include <Rinternals.h>

#include <cstddef>
#include <memory>

// What a fit reports: the status of the band Cholesky factorisation (0 when
// it succeeded, else LAPACK's: the column whose pivot was not positive), its
// estimate of the reciprocal condition number and
// the ridge added to the normal equations' diagonal (0 unless the fit was
// rank deficient or nearly so).
struct MirrorFit {
  int info;
  double rcond;
  double ridge;
};

// The least-squares fit of the mirrored signal y_1..y_n, y_n..y_1 (period 2n)
// by the periodic B-splines of `order` on the knots s[0..knot_count - 1] of
// one half period mirrored likewise; the knots, strictly increasing, must
// enclose 1..n. Writes the fitted values at 1..n into fit (NA when info is
// not 0). Uses no R API.
//
// A fitter keeps its buffers from one fit to the next (the fits of a mode
// allocate once), and runs the work over the samples (the normal equations,
// the evaluations) in blocks of a fixed number of samples on up to `threads`
// threads of the package's pool. Every entry of the normal equations and of
// the refinement's right-hand side still takes its terms in sample order:
// a block sums the entries that only its samples touch, and the few that
// neighbouring blocks share are summed afterwards on the calling thread, so
// that any number of threads gives the bits of one. One fitter serves one
// caller at a time.
class MirrorFitter {
 public:
  MirrorFitter();
  ~MirrorFitter();
  MirrorFitter(const MirrorFitter &) = delete;
  MirrorFitter &operator=(const MirrorFitter &) = delete;
  MirrorFit fit(const double *s, int knot_count, int order, const double *y, std::size_t n,
                double *fit, int threads);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// The same, once, on this thread.
MirrorFit mirror_fit(const double *s, int knot_count, int order, const double *y, std::size_t n,
                     double *fit);

// The basis of that fit at the samples 1..n, each mirror pair of functions
// added into one column: an n x pairs matrix, column-major, pairs being
// knot_count for even orders and knot_count - 1 for odd ones. Uses no R API.
void folded_basis(const double *s, int knot_count, int order, std::size_t n, double *basis);

extern "C" {
// .Call entries: list(fit, info, rcond, ridge) of mirror_fit(); and
// list(interval, values), the 0-based knot interval of each point x and an
// order x length(x) matrix whose row r at a point of interval t is basis
// function (t + r) mod (length(knots) - 1).
SEXP filter_fit(SEXP knots, SEXP order, SEXP signal);
SEXP filter_basis(SEXP knots, SEXP order, SEXP x);
}

#endif
