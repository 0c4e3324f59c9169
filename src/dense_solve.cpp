// Minimum-norm least-squares solution of a dense system through LAPACK's
// dgelsd (singular value decomposition, divide and conquer).
//
// Failures are raised with Rf_error, which leaves at once: all scratch memory
// comes from R_alloc, which R reclaims when the call ends.

#include "dense_solve.h"

#include <algorithm>
#include <cstring>

#include <R_ext/Lapack.h>

SEXP tvfDenseSolve(SEXP A, SEXP b) {
  if (!Rf_isMatrix(A) || TYPEOF(A) != REALSXP || TYPEOF(b) != REALSXP)
    Rf_error("DGELSD requires a double matrix and a double right-hand side");
  int m = Rf_nrows(A), n = Rf_ncols(A);
  if (m <= 0 || n <= 0 || XLENGTH(b) != m)
    Rf_error("DGELSD requires nonempty dimensions and one observation per row");
  // Only a forged object has a dim that disagrees with its length; reading
  // m * n elements from it would run past its end.
  if (static_cast<double>(m) * n != static_cast<double>(XLENGTH(A)))
    Rf_error("DGELSD requires a matrix whose dim matches its length");

  int nrhs = 1, lda = m, ldb = std::max(m, n), rank = 0, info = 0;
  double rcond = static_cast<double>(std::max(m, n)) * 2.220446049250313e-16;
  const size_t a_size = static_cast<size_t>(m) * static_cast<size_t>(n);
  double *a = reinterpret_cast<double *>(R_alloc(a_size, sizeof(double)));
  std::memcpy(a, REAL(A), a_size * sizeof(double));
  double *rhs = reinterpret_cast<double *>(R_alloc(ldb, sizeof(double)));
  std::memcpy(rhs, REAL(b), static_cast<size_t>(m) * sizeof(double));
  double *s = reinterpret_cast<double *>(R_alloc(std::min(m, n), sizeof(double)));

  int lwork = -1, iwork_size = 0;
  double work_size = 0.0;
  F77_CALL(dgelsd)(&m, &n, &nrhs, a, &lda, rhs, &ldb, s, &rcond, &rank, &work_size, &lwork,
                   &iwork_size, &info);
  if (info != 0 || iwork_size <= 0 || !(work_size >= 1.0 && work_size <= 2147483647.0))
    Rf_error("DGELSD workspace query failed (INFO=%lld)", static_cast<long long>(info));

  lwork = static_cast<int>(work_size);
  double *work = reinterpret_cast<double *>(R_alloc(lwork, sizeof(double)));
  int *iwork = reinterpret_cast<int *>(R_alloc(iwork_size, sizeof(int)));
  F77_CALL(dgelsd)(&m, &n, &nrhs, a, &lda, rhs, &ldb, s, &rcond, &rank, work, &lwork, iwork,
                   &info);
  if (info != 0) Rf_error("DGELSD solve failed (INFO=%lld)", static_cast<long long>(info));

  SEXP x = Rf_protect(Rf_allocVector(REALSXP, n));
  std::copy(rhs, rhs + n, REAL(x));
  Rf_unprotect(1);
  return x;
}
