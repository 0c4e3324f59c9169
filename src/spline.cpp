// Envelope interpolation: the not-a-knot cubic spline through a set of points,
// evaluated elsewhere, built on piecewise cubic Hermite routines that carry
// the names, arguments, error codes and results of the SLATEC PCHIP routines
// dpchsp, dpchfe, dchfev and dpchdf.
//
// The PCHIP routines keep the Fortran calling convention (every argument by
// reference, 1-based index formulas below translated to 0-based pointers) and
// are exported with C linkage so that native code, the package's tests among
// it, can call them. Their reports go through xermsg, which ends the R call:
// no report ever returns to the routine that made it.
//
// Floating-point expressions are written with the grouping that fixes their
// results to the last bit; the build forbids contraction into fused
// multiply-adds, so each product and sum is rounded on its own.

#include "spline.h"

#include <Rinternals.h>
#include <R_ext/Visibility.h>

#include <R_ext/RS.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

extern "C" {

// R's error exit for Fortran code: raises an R error with the first `len`
// characters of `msg` (no terminating zero needed) and does not return. The
// interpreter exports it but R's headers do not declare it.
void F77_NAME(rexit)(const char *msg, size_t len) NORET;

attribute_visible void xermsg(const char *librar, size_t librar_len, const char *subrou,
                              size_t subrou_len, const char *messg, size_t messg_len,
                              const int *nerr, const int *level) NORET;
attribute_visible double dpchdf(const int *k, const double *x, double *s, int *ierr);
attribute_visible void dchfev(const double *x1, const double *x2, const double *f1,
                              const double *f2, const double *d1, const double *d2, const int *ne,
                              const double *xe, double *fe, int *next, int *ierr);
attribute_visible void dpchsp(const int *ic, const double *vc, const int *n, const double *x,
                              const double *f, double *d, const int *incfd, double *wk,
                              const int *nwk, int *ierr);
attribute_visible void dpchfe(const int *n, const double *x, const double *f, const double *d,
                              const int *incfd, int *skip, const int *ne, const double *xe,
                              double *fe, int *ierr);
}

namespace {

size_t trimmed_length(const char *text, size_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

// The routines' own reports: the error code goes to IERR, then the text to
// xermsg under the library name "SLATEC", at level 1 unless stated.
[[noreturn]] void report(int *ierr, int code, const char *routine, const char *message,
                         int level = 1) {
  *ierr = code;
  xermsg("SLATEC", 6, routine, std::strlen(routine), message, std::strlen(message), &code,
         &level);
}

// The checks of the data that dpchsp and dpchfe share: N, INCFD, then the
// order of X. An abscissa that is not a number passes: the comparison with it
// is false.
void check_data(const char *routine, int n, int incfd, const double *x, int *ierr) {
  if (n < 2) report(ierr, -1, routine, "NUMBER OF DATA POINTS LESS THAN TWO");
  if (incfd < 1) report(ierr, -2, routine, "INCREMENT LESS THAN ONE");
  for (int64_t j = 2; j <= n; ++j) {
    if (x[j - 1] <= x[j - 2]) report(ierr, -3, routine, "X-ARRAY NOT STRICTLY INCREASING");
  }
}

}  // namespace

// Joins "<library>/<routine>: <message>", each part without trailing blanks,
// and ends the R call with it. The text is built on the stack, so nothing is
// left behind when the error exit jumps out. It is cut at 255 characters, the
// most that R's error exit passes on without a warning (the routines' own
// texts have at most 56). The error number and level are not read: every
// report is final.
void xermsg(const char *librar, size_t librar_len, const char *subrou, size_t subrou_len,
            const char *messg, size_t messg_len, const int *, const int *) {
  char text[255];
  size_t used = 0;
  const auto append = [&](const char *part, size_t len) {
    len = std::min(len, sizeof text - used);
    std::memcpy(text + used, part, len);
    used += len;
  };
  append(librar, trimmed_length(librar, librar_len));
  append("/", 1);
  append(subrou, trimmed_length(subrou, subrou_len));
  append(": ", 2);
  append(messg, trimmed_length(messg, messg_len));
  F77_CALL(rexit)(text, used);
}

// Derivative at X(K) of the polynomial through the K points X, from the first
// divided differences S(I) between X(I) and X(I+1); S is overwritten by the
// higher differences.
double dpchdf(const int *k, const double *x, double *s, int *ierr) {
  const int kk = *k;
  if (kk < 3) report(ierr, -1, "DPCHDF", "K LESS THAN THREE");
  for (int j = 2; j <= kk - 1; ++j) {
    for (int i = 1; i <= kk - j; ++i) {
      s[i - 1] = (s[i] - s[i - 1]) / (x[i + j - 1] - x[i - 1]);
    }
  }
  double value = s[0];
  for (int i = 2; i <= kk - 1; ++i) value = s[i - 1] + value * (x[kk - 1] - x[i - 1]);
  *ierr = 0;
  return value;
}

namespace {

// The body of dchfev, which dpchfe calls once per run of points in one
// interval: kept inside this unit so that the compiler can inline it there.
inline void evaluate_cubic(double x1, double x2, double f1, double f2, double d1, double d2,
                           int ne, const double *xe, double *fe, int *next, int *ierr) {
  if (ne < 1) report(ierr, -1, "DCHFEV", "NUMBER OF EVALUATION POINTS LESS THAN ONE");
  const double h = x2 - x1;
  if (h == 0.0) report(ierr, -2, "DCHFEV", "INTERVAL ENDPOINTS EQUAL");
  *ierr = 0;
  // Written so that a width that is not a number counts no point right of it.
  const double xmi = h < 0.0 ? h : 0.0;
  const double xma = 0.0 > h ? 0.0 : h;

  const double delta = (f2 - f1) / h;
  const double del1 = (d1 - delta) / h;
  const double del2 = (d2 - delta) / h;
  const double c2 = -((del1 + del1) + del2);
  const double c3 = (del1 + del2) / h;

  int left = 0;
  int right = 0;
  for (int i = 0; i < ne; ++i) {
    const double t = xe[i] - x1;
    fe[i] = f1 + t * (d1 + t * (c2 + t * c3));
    left += t < xmi;
    right += t > xma;
  }
  next[0] = left;
  next[1] = right;
}

}  // namespace

// The cubic Hermite polynomial of the interval [X1, X2] at the NE points XE.
// NEXT(1) counts the points left of the interval, NEXT(2) those right of it.
void dchfev(const double *x1, const double *x2, const double *f1, const double *f2,
            const double *d1, const double *d2, const int *ne, const double *xe, double *fe,
            int *next, int *ierr) {
  evaluate_cubic(*x1, *x2, *f1, *f2, *d1, *d2, *ne, xe, fe, next, ierr);
}

// Derivatives D(1,J) that make the piecewise cubic Hermite function the cubic
// spline through (X, F), with end condition IC(1) at X(1) and IC(2) at X(N):
// 0 not-a-knot, 1 first derivative VC, 2 second derivative VC, 3 and 4 the end
// derivative of the parabola or cubic through the nearest 3 or 4 points. The
// tridiagonal system for the slopes is solved by elimination without
// pivoting; WK(1,J) holds the interval widths and the super-diagonal, WK(2,J)
// the divided differences and then the diagonal, D the right-hand side and
// finally the slopes.
void dpchsp(const int *ic, const double *vc, const int *n, const double *x, const double *f,
            double *d, const int *incfd, double *wk, const int *nwk, int *ierr) {
  const int nn = *n;
  check_data("DPCHSP", nn, *incfd, x, ierr);

  int ibeg = ic[0];
  int iend = ic[1];
  *ierr = 0;
  if (ibeg < 0 || ibeg > 4) *ierr -= 1;
  if (iend < 0 || iend > 4) *ierr -= 2;
  if (*ierr < 0) {
    *ierr -= 3;
    report(ierr, *ierr, "DPCHSP", "IC OUT OF RANGE");
  }
  // 2N in 64 bits: N may be any 32-bit count here.
  if (*nwk < 2 * static_cast<int64_t>(nn)) report(ierr, -7, "DPCHSP", "WORK ARRAY TOO SMALL");

  // 1-based accessors for the strided value and derivative arrays and for
  // the two rows of WK.
  const ptrdiff_t stride = *incfd;
  const auto F = [&](int j) -> double { return f[(j - 1) * stride]; };
  const auto D = [&](int j) -> double & { return d[(j - 1) * stride]; };
  const auto W1 = [&](int j) -> double & { return wk[2 * static_cast<ptrdiff_t>(j - 1)]; };
  const auto W2 = [&](int j) -> double & { return wk[2 * static_cast<ptrdiff_t>(j - 1) + 1]; };
  const auto singular = [&]() { report(ierr, -8, "DPCHSP", "SINGULAR LINEAR SYSTEM"); };

  for (int j = 2; j <= nn; ++j) {
    W1(j) = x[j - 1] - x[j - 2];
    W2(j) = (F(j) - F(j - 1)) / W1(j);
  }

  if (ibeg > nn) ibeg = 0;
  if (iend > nn) iend = 0;

  // End slopes that are given or estimated from the nearest points.
  double xtemp[4];
  double stemp[3];
  if (ibeg == 1 || ibeg == 2) {
    D(1) = vc[0];
  } else if (ibeg > 2) {
    const int k = ibeg;
    for (int j = 1; j <= k; ++j) {
      xtemp[j - 1] = x[k - j];
      if (j < k) stemp[j - 1] = W2(k - j + 1);
    }
    D(1) = dpchdf(&k, xtemp, stemp, ierr);
    if (*ierr != 0) report(ierr, -9, "DPCHSP", "ERROR RETURN FROM DPCHDF");
    ibeg = 1;
  }
  if (iend == 1 || iend == 2) {
    D(nn) = vc[1];
  } else if (iend > 2) {
    const int k = iend;
    for (int j = 1; j <= k; ++j) {
      xtemp[j - 1] = x[nn - k + j - 1];
      if (j < k) stemp[j - 1] = W2(nn - k + j + 1);
    }
    D(nn) = dpchdf(&k, xtemp, stemp, ierr);
    if (*ierr != 0) report(ierr, -9, "DPCHSP", "ERROR RETURN FROM DPCHDF");
    iend = 1;
  }

  // First equation: W2(1) S(1) + W1(1) S(2) = D(1).
  if (ibeg == 0) {
    if (nn == 2) {
      W2(1) = 1.0;
      W1(1) = 1.0;
      D(1) = 2.0 * W2(2);
    } else {
      W2(1) = W1(3);
      W1(1) = W1(2) + W1(3);
      D(1) = ((((W1(2) + 2.0 * W1(1)) * W2(2)) * W1(3)) + (W1(2) * W1(2)) * W2(3)) / W1(1);
    }
  } else if (ibeg == 1) {
    W2(1) = 1.0;
    W1(1) = 0.0;
  } else {
    W2(1) = 2.0;
    W1(1) = 1.0;
    D(1) = 3.0 * W2(2) - (0.5 * W1(2)) * D(1);
  }

  // Interior equations, eliminating the sub-diagonal on the way forward.
  for (int j = 2; j <= nn - 1; ++j) {
    if (W2(j - 1) == 0.0) singular();
    const double g = -(W1(j + 1) / W2(j - 1));
    D(j) = g * D(j - 1) + 3.0 * (W1(j) * W2(j + 1) + W1(j + 1) * W2(j));
    W2(j) = g * W1(j - 1) + 2.0 * (W1(j) + W1(j + 1));
  }

  // Last equation, then the last step of the forward pass.
  bool complete_forward = true;
  double g = 0.0;
  if (iend == 1) {
    complete_forward = false;
  } else if (iend == 0 && nn == 2 && ibeg == 0) {
    D(2) = W2(2);
    complete_forward = false;
  } else if (iend == 0 && (nn == 2 || (nn == 3 && ibeg == 0))) {
    D(nn) = 2.0 * W2(nn);
    W2(nn) = 1.0;
    if (W2(nn - 1) == 0.0) singular();
    g = -(1.0 / W2(nn - 1));
  } else if (iend == 0) {
    g = W1(nn - 1) + W1(nn);
    D(nn) = ((((W1(nn) + 2.0 * g) * W2(nn)) * W1(nn - 1)) +
             ((W1(nn) * W1(nn)) * (F(nn - 1) - F(nn - 2))) / W1(nn - 1)) /
            g;
    if (W2(nn - 1) == 0.0) singular();
    g = -(g / W2(nn - 1));
    W2(nn) = W1(nn - 1);
  } else {
    D(nn) = 3.0 * W2(nn) + (0.5 * W1(nn)) * D(nn);
    W2(nn) = 2.0;
    if (W2(nn - 1) == 0.0) singular();
    g = -(1.0 / W2(nn - 1));
  }
  if (complete_forward) {
    W2(nn) = g * W1(nn - 1) + W2(nn);
    if (W2(nn) == 0.0) singular();
    D(nn) = (g * D(nn - 1) + D(nn)) / W2(nn);
  }

  for (int j = nn - 1; j >= 1; --j) {
    if (W2(j) == 0.0) singular();
    D(j) = (D(j) - W1(j) * D(j + 1)) / W2(j);
  }
}

// The piecewise cubic Hermite function (X, F, D) at the NE points XE, taken
// in their given order: the interval search moves right and backs up when a
// point lies left of the current interval. IERR counts the evaluations
// outside [X(1), X(N)]; a point evaluated on the last interval again after a
// back-up is counted again. SKIP true skips the checks of N, INCFD and X, and
// is set once the arguments have passed.
void dpchfe(const int *n, const double *x, const double *f, const double *d, const int *incfd,
            int *skip, const int *ne, const double *xe, double *fe, int *ierr) {
  const int nn = *n;
  if (!*skip) check_data("DPCHFE", nn, *incfd, x, ierr);
  if (*ne < 1) report(ierr, -4, "DPCHFE", "NUMBER OF EVALUATION POINTS LESS THAN ONE");
  *ierr = 0;
  *skip = 1;

  const auto fatal = [&]() { report(ierr, -5, "DPCHFE", "ERROR RETURN FROM DCHFEV -- FATAL", 2); };
  const ptrdiff_t stride = *incfd;
  // Points out of order can have a point counted many times over; the count
  // is kept in 64 bits and handed back capped at the largest 32-bit value.
  int64_t extrapolated = 0;
  // Indices are 1-based; NE + 1 needs more than 32 bits when NE is the
  // largest 32-bit count.
  const int64_t nev = *ne;
  int64_t jfirst = 1;
  int64_t ir = 2;
  while (jfirst <= nev) {
    // The first point at or right of X(IR) ends the run, except on the last
    // interval, which takes every remaining point.
    int64_t j = jfirst;
    if (ir == nn) {
      j = nev + 1;
    } else {
      while (j <= nev && !(xe[j - 1] >= x[ir - 1])) ++j;
    }

    const int64_t nj = j - jfirst;
    if (nj > 0) {
      int next[2];
      int status;
      evaluate_cubic(x[ir - 2], x[ir - 1], f[(ir - 2) * stride], f[(ir - 1) * stride],
                     d[(ir - 2) * stride], d[(ir - 1) * stride], static_cast<int>(nj),
                     &xe[jfirst - 1], &fe[jfirst - 1], next, &status);
      if (status < 0) fatal();

      if (next[1] > 0) {
        if (ir < nn) fatal();
        extrapolated += next[1];
      }
      if (next[0] > 0) {
        if (ir == 2) {
          extrapolated += next[0];
        } else {
          // A point left of the interval: the points are out of order.
          // Resume at the first such point, on the interval that holds it.
          int64_t i = jfirst;
          while (i < j && !(xe[i - 1] < x[ir - 2])) ++i;
          if (i == j) fatal();
          j = i;
          int64_t k = 1;
          while (k <= ir - 1 && !(xe[j - 1] < x[k - 1])) ++k;
          ir = std::max<int64_t>(1, k - 1);
        }
      }
      jfirst = j;
    }
    ++ir;
    if (ir > nn) break;
  }
  *ierr = static_cast<int>(std::min<int64_t>(extrapolated, INT_MAX));
}

// Not-a-knot cubic spline through (X, F) at the NE points XE, written to FE,
// with the count of extrapolated evaluations in IERR. Called from R through
// .Fortran. The work arrays come from R's transient allocation, which the
// interpreter reclaims also when a report ends the call.
void slatecspline(int *n, double *x, double *f, int *ne, double *xe, double *fe, int *ierr) {
  // 2N must fit the 32-bit work-array size.
  const int max_points = 1073741823;
  if (*n > max_points) Rf_error("slatecspline: more than %d data points", max_points);

  const void *vmax = vmaxget();
  const size_t points = *n > 0 ? static_cast<size_t>(*n) : 1;
  double *deriv = reinterpret_cast<double *>(R_alloc(points, sizeof(double)));
  double *work = reinterpret_cast<double *>(R_alloc(2 * points, sizeof(double)));
  const int nwk = *n > 0 ? 2 * *n : 0;
  const int ic[2] = {0, 0};
  const double vc[2] = {0.0, 0.0};
  const int incfd = 1;

  dpchsp(ic, vc, n, x, f, deriv, &incfd, work, &nwk, ierr);
  if (*ierr == 0) {
    int skip = 1;
    dpchfe(n, x, f, deriv, &incfd, &skip, ne, xe, fe, ierr);
  }
  vmaxset(vmax);
}
