// The least-squares B-spline fit behind the time-varying filter, and the
// periodic B-spline basis sampled directly at points.
//
// Both evaluate the B-splines by de Boor's recurrence: the k values at a point
// cost O(k^2) operations and O(k) memory, where the polynomial pieces of the
// basis cost k^2 coefficients per knot interval (480 MB at order 26 for a
// signal of 1e5 samples).
//
// filter_fit fits a signal h_1..h_N that stands for one half of its mirrored
// extension (h_1..h_N, h_N..h_1), a periodic signal of period 2N, by the
// periodic splines on the knots s_0..s_J of that half mirrored likewise. The
// fit of a symmetric signal on symmetric knots is symmetric, so its B-spline
// coefficients come in mirror pairs; taking each pair as one unknown turns the
// periodic Gram matrix (a band with corners) into a plain band of half-width
// k - 1 and about half the order. LAPACK's band Cholesky factors it in
// O(J k^2) operations and O(J k) memory.
//
// No fused multiply-adds and a fixed order of operations: the results are the
// same on every build. The fit goes through the normal equations, whose
// condition number grows like (pi/2)^(2k) (about 1e10 at order 26); callers
// compare its results with tolerances.

#define USE_FC_LEN_T
#include "filter.h"

#include "entry.h"

#include <Rconfig.h>
#include <R_ext/Lapack.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef FCONE
#define FCONE
#endif

// LAPACK's reentrant condition estimator (R's header declares only dlacon).
extern "C" void F77_NAME(dlacn2)(const int *n, double *v, double *x, int *isgn, double *est,
                                 int *kase, int *isave);

namespace {

// Orders beyond this would only cost time: a spline of degree 127 is far past
// any use, and the bound keeps k * k and the band's size well inside an int.
const int kMaxOrder = 128;

// Below this estimate of the reciprocal condition number, the normal
// equations of a fit get a ridge (see tvfMirrorFit).
const double kMinReciprocalCondition = 1e-14;

// The knots' values, checked.
const double *knots_of(SEXP knots) {
  const double *s = morvik::doubles_of(knots, "knots");
  const R_xlen_t count = XLENGTH(knots);
  if (count < 2 || count > (1 << 28)) morvik::fail("morvik_error", "knots must hold from 2 to 2^28 values");
  for (R_xlen_t i = 0; i < count; ++i) {
    if (!std::isfinite(s[i])) morvik::fail("morvik_error", "knots must be finite");
    if (i > 0 && !(s[i] > s[i - 1])) morvik::fail("morvik_error", "knots must be strictly increasing");
  }
  return s;
}

int order_of(SEXP order) {
  const int k = morvik::integer_of(order, "order");
  if (k < 1 || k > kMaxOrder) morvik::fail("morvik_error", "order must be from 1 to %d", kMaxOrder);
  return k;
}

// The arguments of both entries: knots, an order and a vector of values
// (`what` names it), checked.
struct Arguments {
  const double *knots;
  int knot_count;
  int order;
  const double *values;
  R_xlen_t n;
};

Arguments arguments_of(SEXP knots, SEXP order, SEXP values, const char *what) {
  Arguments a;
  a.knots = knots_of(knots);
  a.knot_count = static_cast<int>(XLENGTH(knots));
  a.order = order_of(order);
  a.values = morvik::doubles_of(values, what);
  a.n = XLENGTH(values);
  return a;
}

// Knot i of the periodic continuation of one period K[0..g].
struct PeriodicKnots {
  const double *K;
  int64_t g;
  double period;
  double operator()(int64_t i) const {
    int64_t m = i % g;
    if (m < 0) m += g;
    const double turns = static_cast<double>((i - m) / g);
    return K[m] + turns * period;
  }
};

// What de Boor's recurrence needs on interval i: the 2k - 2 knots around it,
// t(i - k + 2) .. t(i + k - 1), and the reciprocals of the differences of
// knots that it divides by, which depend on the interval only (so that a
// sample costs multiplications only). Scratch for one interval at a time.
struct Interval {
  std::vector<double> knots, reciprocals, left, right;
  explicit Interval(int k)
      : knots(2 * k), reciprocals(static_cast<std::size_t>(k) * k), left(k), right(k) {}
  void set(const PeriodicKnots &t, int64_t i, int k) {
    double *w = knots.data();
    for (int m = 0; m < 2 * k - 2; ++m) w[m] = t(i - k + 2 + m);
    // Row j - 1 holds 1 / (t(i + 1 + r) - t(i + 1 + r - j)), r = 0 .. j - 1.
    for (int j = 1; j < k; ++j)
      for (int r = 0; r < j; ++r)
        reciprocals[static_cast<std::size_t>(j - 1) * k + r] = 1.0 / (w[k - 1 + r] - w[k - 1 + r - j]);
  }
};

// de Boor's recurrence for the k B-splines of order k that are non-zero on
// the interval [w[k - 2], w[k - 1]) of the window w = iv.knots; x lies in
// that interval (or at its right end). values[r] is the r-th of them in the
// order in which their supports start: on interval i of a periodic basis, the
// function N[i + r] whose support ends at interval i + r.
void bspline_values(Interval &iv, int k, double x, double *values) {
  const double *w = iv.knots.data();
  double *dl = iv.left.data(), *dr = iv.right.data();
  values[0] = 1.0;
  for (int j = 1; j < k; ++j) {
    dr[j - 1] = w[k - 2 + j] - x;
    dl[j - 1] = x - w[k - 1 - j];
    const double *inv = &iv.reciprocals[static_cast<std::size_t>(j - 1) * k];
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      const double term = values[r] * inv[r];
      values[r] = saved + dr[r] * term;
      saved = dl[j - 1 - r] * term;
    }
    values[j] = saved;
  }
}

// Pair of function q of the mirrored basis: the periodic basis on 2J intervals
// is mapped onto itself by the mirror, which takes N[q] to N[k - 2 - q]
// (indices modulo 2J). Twice the centre of N[q], in interval units, is
// u = 2q - k + 2; folding u into [0, 2J] (period 4J, reflection at 2J) names
// the pair by its member centred in the first half: pair u / 2, from 0 to J
// for even k (the two functions centred on the mirror points are their own
// pairs) and from 0 to J - 1 for odd k.
int mirror_pair(int64_t q, int k, int64_t J) {
  const int64_t p = 4 * J;
  int64_t v = (2 * q - k + 2) % p;
  if (v < 0) v += p;
  if (v > 2 * J) v = p - v;
  return static_cast<int>(v / 2);
}

// Estimate of the reciprocal condition number, in the 1-norm, of the
// symmetric band matrix of 1-norm anorm whose Cholesky factor is in band:
// Hager's estimate of the norm of the inverse (LAPACK's dlacn2, which keeps
// its state in isave where dlacon keeps it in static variables, so that fits
// may run on several threads at once), with the
// factor's plain band solves. (LAPACK's dpbcon does the same with scaled
// triangular solves, which on an ill-conditioned matrix take a path that
// costs O(n^2).)
double reciprocal_condition(const std::vector<double> &band, int n, int kd, double anorm) {
  if (!(anorm > 0.0)) return 0.0;
  std::vector<double> v(n), x(n);
  std::vector<int> sign(n);
  double estimate = 0.0;
  int kase = 0, info = 0, isave[3] = {0, 0, 0};
  const int ldab = kd + 1, one = 1;
  for (;;) {
    F77_CALL(dlacn2)(&n, v.data(), x.data(), sign.data(), &estimate, &kase, isave);
    if (kase == 0) break;
    // The matrix is symmetric: its inverse and the transpose of its inverse
    // are the same.
    F77_CALL(dpbtrs)("U", &n, &kd, &one, band.data(), &ldab, x.data(), &n, &info FCONE);
  }
  return estimate > 0.0 ? 1.0 / (anorm * estimate) : 0.0;
}

}  // namespace

// ---- basis at points ----------------------------------------------------------

extern "C" SEXP filter_basis(SEXP knots_sexp, SEXP order_sexp, SEXP x_sexp) {
  return morvik::guarded([&] {
    const Arguments a = arguments_of(knots_sexp, order_sexp, x_sexp, "x");
    const double *K = a.knots, *px = a.values;
    const int k = a.order;
    const R_xlen_t n = a.n;
    if (n > INT_MAX) morvik::fail("morvik_error", "x must hold at most 2^31 - 1 points");
    for (R_xlen_t t = 0; t < n; ++t)
      if (!std::isfinite(px[t])) morvik::fail("morvik_error", "x must be finite");

    const int g = a.knot_count - 1;
    const PeriodicKnots t_of = {K, g, K[g] - K[0]};
    SEXP out = PROTECT(morvik::named_list({"interval", "values"}));
    SEXP interval = morvik::r_call([n] { return Rf_allocVector(INTSXP, n); });
    SET_VECTOR_ELT(out, 0, interval);
    SEXP values = morvik::new_matrix(k, static_cast<int>(n));
    SET_VECTOR_ELT(out, 1, values);
    Interval iv(k);
    double *to = REAL(values);
    int *in = INTEGER(interval);
    int current = -1;
    for (R_xlen_t t = 0; t < n; ++t) {
      // Into the period [K[0], K[g]); a point that rounding puts on K[g]
      // belongs to the last interval, at its right end.
      const double d = px[t] - K[0];
      const double wrapped = K[0] + (d - std::floor(d / t_of.period) * t_of.period);
      int i = static_cast<int>(std::upper_bound(K, K + g + 1, wrapped) - K) - 1;
      i = std::min(std::max(i, 0), g - 1);
      if (i != current) {
        iv.set(t_of, i, k);
        current = i;
      }
      in[t] = i;
      bspline_values(iv, k, wrapped, to + static_cast<std::size_t>(t) * k);
    }
    UNPROTECT(1);
    return out;
  });
}

// ---- fit of a mirrored signal ---------------------------------------------------

namespace {
// One period of the knots s_0..s_J mirrored about s_J: s_0..s_J, then
// s_J + (s_J - s_{J-j}).
std::vector<double> mirrored_period(const double *s, int J) {
  std::vector<double> K(2 * static_cast<std::size_t>(J) + 1);
  for (int i = 0; i <= J; ++i) K[i] = s[i];
  for (int j = 1; j <= J; ++j) K[J + j] = s[J] + (s[J] - s[J - j]);
  return K;
}
}  // namespace

MirrorFit mirror_fit(const double *s, int knot_count, int order, const double *y, std::size_t n,
                     double *out) {
  const int k = order;
  const int J = knot_count - 1;

  const std::vector<double> K = mirrored_period(s, J);
  const PeriodicKnots t_of = {K.data(), 2 * static_cast<int64_t>(J), K[2 * J] - K[0]};

  const int pairs = (k % 2 == 0) ? J + 1 : J;
  const int kd = std::min(k - 1, pairs - 1);
  const int ldab = kd + 1;
  std::vector<double> band(static_cast<std::size_t>(ldab) * pairs, 0.0);
  std::vector<double> coef(pairs, 0.0);
  std::vector<double> values(static_cast<std::size_t>(n) * k);
  Interval iv(k);
  std::vector<int> pair(k);

  // Band storage of the upper triangle (LAPACK's 'U'): entry (a, b), a <= b,
  // at band[kd + a - b + b * ldab].
  auto at = [&](int a, int b) -> double & {
    return band[static_cast<std::size_t>(kd + a - b) + static_cast<std::size_t>(b) * ldab];
  };

  // Normal equations, sample by sample. Away from the mirror points the k
  // functions at a sample belong to k consecutive pairs; near them two
  // functions of one pair can meet at a sample, and every product is added
  // where its pairs meet.
  int i = 0;
  bool consecutive = false;
  for (std::size_t t = 0; t < n; ++t) {
    const double x = static_cast<double>(t + 1);
    if (t == 0 || x >= K[i + 1]) {
      while (x >= K[i + 1]) ++i;
      iv.set(t_of, i, k);
      consecutive = true;
      for (int r = 0; r < k; ++r) {
        pair[r] = mirror_pair(static_cast<int64_t>(i) + r, k, J);
        if (pair[r] != pair[0] + r) consecutive = false;
      }
    }
    double *b = &values[static_cast<std::size_t>(t) * k];
    bspline_values(iv, k, x, b);
    if (consecutive) {
      const int c0 = pair[0];
      for (int r = 0; r < k; ++r) {
        coef[c0 + r] = coef[c0 + r] + b[r] * y[t];
        double *column = &at(c0, c0 + r);  // column c0 + r, rows c0 .. c0 + r
        for (int q = 0; q <= r; ++q) column[q] = column[q] + b[q] * b[r];
      }
    } else {
      for (int r = 0; r < k; ++r) {
        coef[pair[r]] = coef[pair[r]] + b[r] * y[t];
        for (int q = 0; q < k; ++q)
          if (pair[q] <= pair[r]) at(pair[q], pair[r]) = at(pair[q], pair[r]) + b[q] * b[r];
      }
    }
  }

  // 1-norm of the symmetric matrix, for the condition estimate.
  double anorm = 0.0;
  for (int c = 0; c < pairs; ++c) {
    double sum = 0.0;
    for (int a = std::max(0, c - kd); a <= c; ++a) sum = sum + std::fabs(at(a, c));
    for (int b = c + 1; b <= std::min(pairs - 1, c + kd); ++b) sum = sum + std::fabs(at(c, b));
    anorm = std::max(anorm, sum);
  }

  // The Cholesky factor, and its condition estimate. A matrix that is not
  // numerically positive definite, or too ill-conditioned for the normal
  // equations (their accuracy goes with the square of the basis's condition
  // number), gets a small ridge on its diagonal: the fit then leaves out
  // the combinations of basis functions that hardly change it, close to the
  // minimum-norm solution.
  const std::vector<double> gram(band);
  int info = 0;
  F77_CALL(dpbtrf)("U", &pairs, &kd, band.data(), &ldab, &info FCONE);
  double rcond = info == 0 ? reciprocal_condition(band, pairs, kd, anorm) : 0.0;
  double ridge = 0.0;
  if (info != 0 || rcond < kMinReciprocalCondition) {
    ridge = kMinReciprocalCondition * anorm;
    band = gram;
    for (int c = 0; c < pairs; ++c) at(c, c) = at(c, c) + ridge;
    F77_CALL(dpbtrf)("U", &pairs, &kd, band.data(), &ldab, &info FCONE);
    rcond = info == 0 ? reciprocal_condition(band, pairs, kd, anorm + ridge) : 0.0;
  }
  if (info != 0) {
    std::fill(out, out + n, NA_REAL);
    return {info, rcond, ridge};
  }
  const int one = 1;
  F77_CALL(dpbtrs)("U", &pairs, &kd, &one, band.data(), &ldab, coef.data(), &pairs, &info FCONE);

  // The fitted values from the stored basis values, and with `residual_rhs`
  // the right-hand side B'(y - fit) of the residual's normal equations.
  auto evaluate = [&](double *residual_rhs) {
    int interval = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const double x = static_cast<double>(t + 1);
      if (t == 0 || x >= K[interval + 1]) {
        while (x >= K[interval + 1]) ++interval;
        for (int r = 0; r < k; ++r) pair[r] = mirror_pair(static_cast<int64_t>(interval) + r, k, J);
      }
      const double *b = &values[static_cast<std::size_t>(t) * k];
      double v = 0.0;
      for (int r = 0; r < k; ++r) v = v + b[r] * coef[pair[r]];
      out[t] = v;
      if (residual_rhs != nullptr) {
        const double e = y[t] - v;
        for (int r = 0; r < k; ++r) residual_rhs[pair[r]] = residual_rhs[pair[r]] + b[r] * e;
      }
    }
  };
  // One step of iterative refinement (the corrected semi-normal equations):
  // the residual's fit (less the ridge's share), solved with the same
  // factor, is added to the coefficients. It takes back most of what the
  // normal equations lose to their squared condition number.
  std::vector<double> correction(pairs, 0.0);
  evaluate(correction.data());
  for (int c = 0; c < pairs; ++c) correction[c] = correction[c] - ridge * coef[c];
  F77_CALL(dpbtrs)("U", &pairs, &kd, &one, band.data(), &ldab, correction.data(), &pairs,
                   &info FCONE);
  for (int c = 0; c < pairs; ++c) coef[c] = coef[c] + correction[c];
  evaluate(nullptr);
  return {info, rcond, ridge};
}

void folded_basis(const double *s, int knot_count, int order, std::size_t n, double *basis) {
  const int k = order;
  const int J = knot_count - 1;
  const std::vector<double> K = mirrored_period(s, J);
  const PeriodicKnots t_of = {K.data(), 2 * static_cast<int64_t>(J), K[2 * J] - K[0]};
  const std::size_t pairs = (k % 2 == 0) ? J + 1 : J;
  std::fill(basis, basis + n * pairs, 0.0);
  Interval iv(k);
  std::vector<double> b(k);
  int i = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const double x = static_cast<double>(t + 1);
    if (t == 0 || x >= K[i + 1]) {
      while (x >= K[i + 1]) ++i;
      iv.set(t_of, i, k);
    }
    bspline_values(iv, k, x, b.data());
    for (int r = 0; r < k; ++r) {
      const std::size_t column = mirror_pair(static_cast<int64_t>(i) + r, k, J);
      basis[t + column * n] = basis[t + column * n] + b[r];
    }
  }
}

extern "C" SEXP filter_fit(SEXP knots_sexp, SEXP order_sexp, SEXP signal_sexp) {
  return morvik::guarded([&] {
    const Arguments a = arguments_of(knots_sexp, order_sexp, signal_sexp, "signal");
    const R_xlen_t n = a.n;
    if (n < 1 || !(a.knots[0] < 1.0) || !(a.knots[a.knot_count - 1] > static_cast<double>(n)))
      morvik::fail("morvik_error", "knots must enclose the sample positions 1 to length(signal)");
    SEXP out = PROTECT(morvik::named_list({"fit", "info", "rcond", "ridge"}));
    SEXP fit = morvik::new_doubles(n);
    SET_VECTOR_ELT(out, 0, fit);
    const MirrorFit status =
        mirror_fit(a.knots, a.knot_count, a.order, a.values, static_cast<std::size_t>(n), REAL(fit));
    SET_VECTOR_ELT(out, 1, morvik::new_integer(status.info));
    SET_VECTOR_ELT(out, 2, morvik::new_number(status.rcond));
    SET_VECTOR_ELT(out, 3, morvik::new_number(status.ridge));
    UNPROTECT(1);
    return out;
  });
}
