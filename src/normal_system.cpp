// Normal equations of a sparse least-squares fit: tvfNormalSystem forms
// G = basisT * basis and basis' * signal from two compressed-column matrices,
// as the list that the sparse solve (superlu_solve.cpp) reads.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compressed.h"
#include "normal_system.h"

namespace {

// ---- compressed-column input -----------------------------------------------

struct CompressedColumns {
  Rcpp::IntegerVector p, i;
  Rcpp::NumericVector x;
};

CompressedColumns read_slots(const Rcpp::S4 &matrix) {
  CompressedColumns m;
  m.p = matrix.slot("p");
  m.i = matrix.slot("i");
  m.x = matrix.slot("x");
  return m;
}

// Reads p.size() - 1 as the column count, so an empty p is turned away before the shared check;
// rows is the bound for the row indices in slot i.
void check_structure(const CompressedColumns &m, R_xlen_t rows, const char *name) {
  if (m.p.size() == 0) Rcpp::stop("%s: slot p is empty", name);
  check_compressed(m.p, m.i, m.x.size(), rows, {name, "slot p", "slots i and x", "length(i)", "row"});
}

}  // namespace

// ---- normal system -----------------------------------------------------------

Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal) {
  const CompressedColumns bt = read_slots(basisT);
  const CompressedColumns b = read_slots(basis);
  // An empty p gives n = -1, which no signal length equals, so the next test stops it.
  const R_xlen_t n = bt.p.size() - 1;
  if (signal.size() != n) Rcpp::stop("signal and basis dimensions differ");
  check_structure(b, n, "basis");
  if (b.p.size() - 1 > INT_MAX) Rcpp::stop("Gram matrix exceeds 32-bit sparse index capacity");
  const int m = static_cast<int>(b.p.size() - 1);
  // The row bound of each matrix is the column count of the other: the loops below index y and
  // bt_p by rows of basis, and mark by rows of basisT.
  check_structure(bt, m, "basisT");

  Rcpp::NumericVector rhs(Rcpp::unwindProtect([m] { return Rf_allocVector(REALSXP, m); }));
  // The length is widened before adding 1, since m may be INT_MAX.
  Rcpp::IntegerVector p(
      Rcpp::unwindProtect([m] { return Rf_allocVector(INTSXP, R_xlen_t(m) + 1); }));
  // Rf_allocVector leaves numbers unset; for p, the fill supplies the leading 0 that the loop
  // never writes.
  std::fill(rhs.begin(), rhs.end(), 0.0);
  std::fill(p.begin(), p.end(), 0);
  Rcpp::IntegerVector j;
  Rcpp::NumericVector x;
  {
    // mark[r] == c says that accumulator[r] belongs to column c, so nothing of length m is cleared
    // per column; -1 matches no column.
    std::vector<int> mark(m, -1);
    std::vector<double> accumulator(m, 0.0);
    std::vector<int> touched, rows;
    std::vector<double> values;
    const int *bt_p = bt.p.begin(), *bt_i = bt.i.begin(), *b_p = b.p.begin(), *b_i = b.i.begin();
    const double *bt_x = bt.x.begin(), *b_x = b.x.begin(), *y = signal.begin();
    for (int c = 0; c < m; ++c) {
      double v = 0.0;
      touched.clear();
      for (int k = b_p[c]; k < b_p[c + 1]; ++k) {
        const int w = b_i[k];
        const double bv = b_x[k];
        // A zero sample is skipped even against an infinite or NaN basis value, which would
        // otherwise make the sum NaN.
        if (y[w] != 0.0) v = std::fma(bv, y[w], v);
        for (int l = bt_p[w]; l < bt_p[w + 1]; ++l) {
          const int r = bt_i[l];
          if (mark[r] != c) {
            mark[r] = c;
            touched.push_back(r);
            accumulator[r] = 0.0;
          }
          // Column w of basisT serves as row w of basis: with bv = 2 and a 3 at row r, G[r, c]
          // gains 6.
          accumulator[r] = std::fma(bt_x[l], bv, accumulator[r]);
        }
      }
      rhs[c] = v;
      // Rows were met in the order of the products; sorting makes them ascend within the column.
      std::sort(touched.begin(), touched.end());
      for (const int r : touched) {
        // Sums that cancel to exactly zero are not stored, while NaN passes the test and stays.
        if (accumulator[r] != 0.0) {
          rows.push_back(r);
          values.push_back(accumulator[r]);
        }
      }
      if (values.size() > static_cast<std::size_t>(INT_MAX))
        Rcpp::stop("Gram matrix exceeds 32-bit sparse index capacity");
      // Running total: columns with 2, 0 and 3 entries give p = 0, 2, 2, 5.
      p[c + 1] = static_cast<int>(values.size());
    }
    const R_xlen_t nnz = static_cast<R_xlen_t>(rows.size());
    j = Rcpp::unwindProtect([nnz] { return Rf_allocVector(INTSXP, nnz); });
    std::copy(rows.begin(), rows.end(), j.begin());
    x = Rcpp::unwindProtect([nnz] { return Rf_allocVector(REALSXP, nnz); });
    std::copy(values.begin(), values.end(), x.begin());
  }
  return Rcpp::List::create(Rcpp::Named("p") = p, Rcpp::Named("j") = j,
                            Rcpp::Named("x") = x, Rcpp::Named("rhs") = rhs);
}
