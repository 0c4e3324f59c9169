// The least-squares fit of a mirrored signal by periodic B-splines on mirrored
// knots (tvf_filter.cpp), as pure C++ that any thread may run.
#ifndef MORVIK_MIRROR_FIT_H
#define MORVIK_MIRROR_FIT_H

#include <cstddef>

namespace morvik {

struct MirrorFit {
  int info;      // LAPACK's info of the band Cholesky: 0 when it succeeded
  double rcond;  // estimate of the reciprocal condition number of the normal equations
  double ridge;  // the ridge added to their diagonal (0 for none)
};

// Fits y[0..n-1], the samples at positions 1..n of one half of the mirrored
// signal, by the periodic B-splines of order k on the knots s[0..J] of that
// half mirrored about s[0] and s[J] (s[0] < 1, s[J] > n, increasing), into
// fit[0..n-1] (left as it was when info is not 0). Throws std::bad_alloc.
MirrorFit mirror_fit(const double *s, int J, int k, const double *y, std::size_t n, double *fit);

// The basis of that fit at the samples 1..n, each mirror pair of functions
// added into one column: an n x pairs matrix, column-major, with pairs =
// J + 1 for even k and J for odd k.
void folded_basis(const double *s, int J, int k, std::size_t n, double *basis);

}  // namespace morvik

#endif
