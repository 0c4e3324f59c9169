// Piecewise-polynomial form of the periodic B-spline basis of any order on a
// knot vector, and the weighted sum of its functions.
//
// The basis is built by repeated integration: every function starts as the
// order-1 indicator of one interval; each step integrates all pieces, divides
// each function's running integral by its total, and takes the difference of
// neighbouring running integrals, which is the function of the next order
// (N(i, p+1) = G(i) - G(i+1)). The order of every floating-point operation is
// fixed, so the coefficients are the same to the last bit on every target.

#include "basis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const int64_t kMaxIndex = 2147483647;               // 2^31 - 1
const int64_t kMaxElements = (int64_t(1) << 60) - 1;

// A zero-filled result matrix; should R fail to allocate it, the views and
// the scratch tables are released before R resumes the error.
Rcpp::NumericMatrix zeroMatrix(int rows, int cols) {
  Rcpp::NumericMatrix m(
      Rcpp::unwindProtect([rows, cols] { return Rf_allocMatrix(REALSXP, rows, cols); }));
  std::fill(m.begin(), m.end(), 0.0);
  return m;
}

// Sum of a[0..n-1] by blocked pairwise summation, in a fixed order, so that
// the result does not depend on the compiler or the target.
double pairwiseSum(const double *a, int n) {
  if (n < 8) {
    double s = -0.0;
    for (int i = 0; i < n; ++i) s = s + a[i];
    return s;
  }
  if (n > 128) {
    const int m = n / 16 * 8;
    return pairwiseSum(a, m) + pairwiseSum(a + m, n - m);
  }
  double r[8];
  for (int l = 0; l < 8; ++l) r[l] = a[l];
  int i = 8;
  for (; i + 8 <= n; i += 8)
    for (int l = 0; l < 8; ++l) r[l] = r[l] + a[i + l];
  double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) s = s + a[i];
  return s;
}

}  // namespace

// Layout of the work tables. There are e = g + 2(k - 1) blocks of k rows, one
// block per basis function (k - 1 more on each side than the period needs, so
// that every function read at the end has neighbours to be differenced with).
// Row r of block q is the function's piece on extended interval q - k + 1 + r
// (interval index taken modulo g), as a polynomial in the local variable
// u = (x - left end) / width, highest power in column 0. The coefficient table
// is row-major, k doubles per row; the width table holds the width of each row's interval.
Rcpp::NumericMatrix tvfPolynomials(Rcpp::NumericVector knots, int order) {
  const int k = order;
  const R_xlen_t knot_count = knots.size();
  // Keeps the row count k * (L + 2k - 3) of the work tables within 2^31 - 1,
  // so that every count and row index below fits an int. An NA order arrives
  // as INT_MIN and is refused here.
  if (k <= 0 || knot_count <= 1 ||
      static_cast<int64_t>(knot_count) + 2 * (static_cast<int64_t>(k) - 1) - 1 > kMaxIndex / k)
    Rcpp::stop("Spline basis exceeds the supported matrix dimensions");

  const int g = static_cast<int>(knot_count - 1);
  const int e = g + 2 * (k - 1);
  const int n = k * e;
  // Guards the coefficient table's element count; within the limit above it
  // cannot be exceeded.
  if (static_cast<int64_t>(n) > kMaxElements / k) Rcpp::stop("Spline coefficient array is too large");

  const std::size_t row_size = static_cast<std::size_t>(k);  // doubles per table row
  // The larger table first: a request that cannot be met fails before the
  // other table has been allocated and filled.
  std::vector<double> coef(static_cast<std::size_t>(n) * row_size, 0.0);
  std::vector<double> widths(static_cast<std::size_t>(n), 0.0);

  const double *x = knots.begin();
  for (int i = 0; i < n; ++i) {
    const int q = i / k;
    const int r = i % k;
    const int j = std::min(q + r, e - 1) - (k - 1);
    int m = j % g;
    if (m < 0) m += g;
    widths[i] = x[m + 1] - x[m];
    if (r == 0) coef[i * row_size] = 1.0;
  }

  for (int p = 1; p < k; ++p) {
    // Integrate every piece in x (times the width, over the power) and add the
    // integral of the preceding pieces as the constant term; then divide the
    // function's running integral by its total.
    for (int q = 0; q < e; ++q) {
      double *block = &coef[static_cast<std::size_t>(q) * row_size * row_size];
      const double *block_widths = &widths[static_cast<std::size_t>(q) * row_size];
      double total = 0.0;
      for (int r = 0; r < k; ++r) {
        double *row = block + r * row_size;
        const double h = block_widths[r];
        for (int c = 0; c < p; ++c) row[c] = (row[c] * h) / static_cast<double>(p - c);
        const double s = pairwiseSum(row, k);  // columns p and above are still zero
        row[p] = total;
        total = total + s;
      }
      for (int r = 0; r < k; ++r)
        for (int c = 0; c <= p; ++c) block[r * row_size + c] = block[r * row_size + c] / total;
    }
    // Row R + k - 1 is the next function's piece on the same interval (or, for
    // row 0 of a block, the block's own last row); it lies after row R, so it
    // still holds its integrated value when it is read.
    const std::size_t last = static_cast<std::size_t>(n - k);
    const std::size_t next = (row_size - 1) * row_size;
    for (std::size_t R = 0; R <= last; ++R) {
      double *row = &coef[R * row_size];
      for (int c = 0; c <= p; ++c) row[c] = row[c] - row[next + c];
    }
    for (int q = 0; q < e; ++q) coef[static_cast<std::size_t>(q) * row_size * row_size + p] = 0.0;
  }

  // Row t*k + j of the result is row k - 1 - j of block t + j. Its column c is
  // divided k - 1 - c times in turn by the interval's width, which turns the
  // powers of u into powers of (x - knots[t]).
  const int result_rows = g * k;
  Rcpp::NumericMatrix result = zeroMatrix(result_rows, k);
  double *out = result.begin();
  for (int t = 0; t < g; ++t) {
    for (int j = 0; j < k; ++j) {
      const std::size_t R = static_cast<std::size_t>(t) * row_size + (row_size - 1) * (j + 1);
      const double h = widths[R];
      const std::size_t out_row = static_cast<std::size_t>(t) * row_size + j;
      double scale = 1.0;
      for (int c = k - 1; c >= 0; --c) {
        out[static_cast<std::size_t>(c) * result_rows + out_row] = coef[R * row_size + c] * scale;
        scale = scale / h;
      }
    }
  }
  return result;
}

// Row r of the result combines the c pieces on interval r, rows r*c to
// r*c + c - 1 of `polynomials`, with the weights r, r + 1, ..., r + c - 1,
// taken circularly.
Rcpp::NumericMatrix tvfCombine(Rcpp::NumericMatrix polynomials, Rcpp::NumericVector weights) {
  const int a = static_cast<int>(weights.size());
  const int c = polynomials.ncol();
  const int p_rows = polynomials.nrow();
  // R never makes a matrix whose dim disagrees with its length, but a forged
  // object can carry one; the row count must not lead outside the vector.
  if (p_rows < 0 || c < 0 || static_cast<int64_t>(p_rows) * c != polynomials.size())
    Rcpp::stop("polynomials has a dim attribute that does not match its length");
  if (static_cast<int64_t>(p_rows) < static_cast<int64_t>(a) * c)
    Rcpp::stop("polynomials has fewer rows than length(weights) * ncol(polynomials)");

  Rcpp::NumericMatrix result = zeroMatrix(a, c);
  const double *P = polynomials.begin();
  const double *w = weights.begin();
  double *Y = result.begin();
  for (int i = 0; i < c; ++i) {
    const double *column = P + static_cast<std::size_t>(i) * p_rows;
    for (int r = 0; r < a; ++r) {
      const double *pieces = column + static_cast<std::size_t>(r) * c;
      double acc = 0.0;
      int wi = r;  // (r + m) mod a
      for (int m = 0; m < c; ++m) {
        acc = std::fma(pieces[m], w[wi], acc);
        if (++wi == a) wi = 0;
      }
      Y[static_cast<std::size_t>(i) * a + r] = acc;
    }
  }
  return result;
}
