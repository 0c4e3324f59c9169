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
#include "pool.h"
#include "recycled.h"

#include <Rconfig.h>
#include <R_ext/Lapack.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four samples at once on processors with AVX2, chosen when the fit runs
// (a build for any x86-64 processor has the code too).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVIK_FOUR_LANES 1
#include <immintrin.h>
#endif

#ifndef FCONE
#define FCONE
#endif

// The fit's vectors of the size of its band or of its knots: their blocks
// come from the recycler in use, if any (a decomposition's work space keeps
// them from one fit to the next; see recycled.h).
namespace {
using Doubles = morvik::recycled_vector<double>;
}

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
  // From interval `from` on to interval `to` > from: what the two windows
  // share moves, the rest is computed as set() computes it (the same bits,
  // with one division per row where set() makes up to k - 1).
  void advance(const PeriodicKnots &t, int64_t from, int64_t to, int k) {
    const int width = 2 * k - 2;
    if (to - from >= width) {
      set(t, to, k);
      return;
    }
    const int step = static_cast<int>(to - from);
    double *w = knots.data();
    for (int m = 0; m + step < width; ++m) w[m] = w[m + step];
    for (int m = width - step; m < width; ++m) w[m] = t(to - k + 2 + m);
    for (int j = 1; j < k; ++j) {
      double *row = &reciprocals[static_cast<std::size_t>(j - 1) * k];
      int r = 0;
      for (; r + step < j; ++r) row[r] = row[r + step];
      for (; r < j; ++r) row[r] = 1.0 / (w[k - 1 + r] - w[k - 1 + r - j]);
    }
  }
};

// Two doubles, added and multiplied lane by lane: one SSE2 register where
// there are such, else two doubles. Each lane takes the operations of the
// scalar code, so that code over two lanes gives the bits of code over one.
#if defined(__SSE2__)
struct Lanes {
  __m128d v;
};
inline Lanes both(double a) { return {_mm_set1_pd(a)}; }
inline Lanes lanes(double lo, double hi) { return {_mm_set_pd(hi, lo)}; }
inline Lanes load(const double *p) { return {_mm_loadu_pd(p)}; }
inline void store(double *p, Lanes a) { _mm_storeu_pd(p, a.v); }
inline double low(Lanes a) { return _mm_cvtsd_f64(a.v); }
inline double high(Lanes a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_pd(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_pd(a.v, b.v)}; }
#else
struct Lanes {
  double lo, hi;
};
inline Lanes both(double a) { return {a, a}; }
inline Lanes lanes(double lo, double hi) { return {lo, hi}; }
inline Lanes load(const double *p) { return {p[0], p[1]}; }
inline void store(double *p, Lanes a) {
  p[0] = a.lo;
  p[1] = a.hi;
}
inline double low(Lanes a) { return a.lo; }
inline double high(Lanes a) { return a.hi; }
inline Lanes operator+(Lanes a, Lanes b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Lanes operator-(Lanes a, Lanes b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Lanes operator*(Lanes a, Lanes b) { return {a.lo * b.lo, a.hi * b.hi}; }
#endif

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

// The same recurrence for two samples x0 and x1 of the interval at once, one
// on each lane, into v0 and v1. Order is the order when it is known at
// compile time (the default's, whose loops the compiler then unrolls), 0 when
// it is k.
template <int Order>
void bspline_lanes(const Interval &iv, int order, double x0, double x1, double *v0, double *v1) {
  constexpr int size = Order > 0 ? Order : kMaxOrder;
  const int k = Order > 0 ? Order : order;
  const double *w = iv.knots.data();
  Lanes values[size], dl[size], dr[size];
  const Lanes x = lanes(x0, x1);
  values[0] = both(1.0);
  for (int j = 1; j < k; ++j) {
    dr[j - 1] = both(w[k - 2 + j]) - x;
    dl[j - 1] = x - both(w[k - 1 - j]);
    const double *inv = &iv.reciprocals[static_cast<std::size_t>(j - 1) * k];
    Lanes saved = both(0.0);
#pragma GCC unroll 32
    for (int r = 0; r < j; ++r) {
      const Lanes term = values[r] * both(inv[r]);
      values[r] = saved + dr[r] * term;
      saved = dl[j - 1 - r] * term;
    }
    values[j] = saved;
  }
  for (int r = 0; r < k; ++r) {
    v0[r] = low(values[r]);
    v1[r] = high(values[r]);
  }
}
void bspline_values(const Interval &iv, int k, double x0, double x1, double *v0, double *v1) {
  if (k == 26) return bspline_lanes<26>(iv, k, x0, x1, v0, v1);
  bspline_lanes<0>(iv, k, x0, x1, v0, v1);
}

#if defined(MORVIK_FOUR_LANES)
// The same recurrence for the four samples x[0..3] of the interval, one on
// each lane of an AVX register (adds and multiplies only, as on two lanes:
// the same bits), into values, values + k, values + 2k and values + 3k; only
// the first `count` samples are stored (the other lanes repeat a sample).
template <int Order>
__attribute__((target("avx2"))) void bspline_four(const Interval &iv, int order, const double *x,
                                                  double *values, int count) {
  constexpr int size = Order > 0 ? Order : kMaxOrder;
  const int k = Order > 0 ? Order : order;
  const double *w = iv.knots.data();
  __m256d v[size], dl[size], dr[size];
  const __m256d at = _mm256_loadu_pd(x);
  v[0] = _mm256_set1_pd(1.0);
  for (int j = 1; j < k; ++j) {
    dr[j - 1] = _mm256_sub_pd(_mm256_set1_pd(w[k - 2 + j]), at);
    dl[j - 1] = _mm256_sub_pd(at, _mm256_set1_pd(w[k - 1 - j]));
    const double *inv = &iv.reciprocals[static_cast<std::size_t>(j - 1) * k];
    __m256d saved = _mm256_setzero_pd();
#pragma GCC unroll 32
    for (int r = 0; r < j; ++r) {
      const __m256d term = _mm256_mul_pd(v[r], _mm256_set1_pd(inv[r]));
      v[r] = _mm256_add_pd(saved, _mm256_mul_pd(dr[r], term));
      saved = _mm256_mul_pd(dl[j - 1 - r], term);
    }
    v[j] = saved;
  }
  alignas(32) double lanes4[4];
  for (int r = 0; r < k; ++r) {
    _mm256_store_pd(lanes4, v[r]);
    for (int q = 0; q < count; ++q) values[q * k + r] = lanes4[q];
  }
}
bool four_lanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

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

// The widest band that LAPACK's dpbtrf factors by its unblocked code, one
// row at a time (beyond it, blocks of 32 rows in another order).
const int kUnblockedBand = 64;

// The Cholesky factor U'U of the symmetric positive definite band matrix
// of n columns and half-width kd in band (LAPACK's upper band storage,
// leading dimension kd + 1), in place; 0, or the 1-based column whose pivot
// is not positive (the band then holds nothing of use). For kd up to
// kUnblockedBand, the operations of the reference dpbtrf in its order: row
// j of U is the row of the matrix left by the rows before it, scaled by
// 1 / sqrt of its diagonal, and each entry (r, c) of the rows below then
// takes the term U(j, r) * -U(j, c) (none where U(j, c) is 0), in order of
// j. Here two rows are finished at a time and each entry takes the terms
// of both in one pass, the first row's term first (the same bits, each
// entry read and written half as often). Wider bands go to dpbtrf.
int band_cholesky(Doubles &band, int n, int kd) {
  if (kd > kUnblockedBand) {
    int info = 0;
    const int ldab = kd + 1;
    F77_CALL(dpbtrf)("U", &n, &kd, band.data(), &ldab, &info FCONE);
    return info;
  }
  const std::size_t ldab = static_cast<std::size_t>(kd) + 1;
  double *ab = band.data();
  auto at = [&](int r, int c) -> double & {
    return ab[static_cast<std::size_t>(kd + r - c) + static_cast<std::size_t>(c) * ldab];
  };
  // Row j of U from what the rows before it left there, copied into
  // row[i] = U(j, j + i); false when its pivot is not positive.
  std::vector<double> first(ldab + 1), second(ldab + 1);
  auto finish_row = [&](int j, double *row) {
    double pivot = at(j, j);
    if (pivot <= 0.0) return false;
    pivot = std::sqrt(pivot);
    at(j, j) = pivot;
    const double scale = 1.0 / pivot;
    const int width = std::min(kd, n - 1 - j);
    for (int i = 1; i <= width; ++i) {
      double &u = at(j, j + i);
      u = scale * u;
      row[i] = u;
    }
    return true;
  };
  int j = 0;
  for (; j + 1 < n; j += 2) {
    double *r0 = first.data(), *r1 = second.data();
    if (!finish_row(j, r0)) return j + 1;
    const int w0 = std::min(kd, n - 1 - j);
    // the terms of row j in row j + 1
    for (int c = 1; c <= w0; ++c)
      if (r0[c] != 0.0) at(j + 1, j + c) = at(j + 1, j + c) + r0[1] * (-1.0 * r0[c]);
    if (!finish_row(j + 1, r1)) return j + 2;
    // the terms of rows j and j + 1 in rows j + 2 .. c of each column c
    const int w1 = std::min(kd, n - 2 - j);
    const double *u0 = r0 + 2, *u1 = r1 + 1;  // U(j, j + 2 + i), U(j + 1, j + 2 + i)
    for (int c = j + 2; c <= j + 1 + w1; ++c) {
      double *column = &at(j + 2, c);
      const int rows = c - j - 1;
      const bool use0 = c - j <= w0 && r0[c - j] != 0.0;
      const bool use1 = r1[c - j - 1] != 0.0;
      const double t0 = use0 ? -1.0 * r0[c - j] : 0.0, t1 = use1 ? -1.0 * r1[c - j - 1] : 0.0;
      if (use0 && use1) {
        const Lanes l0 = both(t0), l1 = both(t1);
        int i = 0;
        for (; i + 1 < rows; i += 2)
          store(column + i, (load(column + i) + load(u0 + i) * l0) + load(u1 + i) * l1);
        if (i < rows) column[i] = (column[i] + u0[i] * t0) + u1[i] * t1;
      } else if (use0) {
        for (int i = 0; i < rows; ++i) column[i] = column[i] + u0[i] * t0;
      } else if (use1) {
        for (int i = 0; i < rows; ++i) column[i] = column[i] + u1[i] * t1;
      }
    }
  }
  if (j < n && !finish_row(j, first.data())) return j + 1;
  return 0;
}

// x := A^-1 x for the factor U'U = A of band_cholesky: U'y = x, then Uz = y,
// the operations of the reference dpbtrs (two dtbsv) in their order.
void band_solve(const Doubles &band, int n, int kd, double *x) {
  const std::size_t ldab = static_cast<std::size_t>(kd) + 1;
  for (int j = 0; j < n; ++j) {
    const double *diagonal = band.data() + kd + static_cast<std::size_t>(j) * ldab;  // U(j, j)
    double sum = x[j];
    for (int i = std::max(0, j - kd); i < j; ++i) sum = sum - diagonal[i - j] * x[i];
    x[j] = sum / diagonal[0];
  }
  for (int j = n - 1; j >= 0; --j) {
    if (x[j] == 0.0) continue;
    const double *diagonal = band.data() + kd + static_cast<std::size_t>(j) * ldab;
    x[j] = x[j] / diagonal[0];
    const double xj = x[j];
    for (int i = j - 1; i >= std::max(0, j - kd); --i) x[i] = x[i] - xj * diagonal[i - j];
  }
}

// Estimate of the reciprocal condition number, in the 1-norm, of the
// symmetric band matrix of 1-norm anorm whose Cholesky factor is in band:
// Hager's estimate of the norm of the inverse (LAPACK's dlacn2, which keeps
// its state in isave where dlacon keeps it in static variables, so that fits
// may run on several threads at once), with the
// factor's plain band solves. (LAPACK's dpbcon does the same with scaled
// triangular solves, which on an ill-conditioned matrix take a path that
// costs O(n^2).)
// Its work space, n entries each, allocated by the caller.
struct Estimate {
  Doubles v, x;
  morvik::recycled_vector<int> sign;
};
double reciprocal_condition(const Doubles &band, int n, int kd, double anorm,
                            Estimate &work) {
  if (!(anorm > 0.0)) return 0.0;
  Doubles &v = work.v, &x = work.x;
  morvik::recycled_vector<int> &sign = work.sign;
  v.assign(n, 0.0);
  x.assign(n, 0.0);
  sign.assign(n, 0);
  double estimate = 0.0;
  int kase = 0, isave[3] = {0, 0, 0};
  for (;;) {
    F77_CALL(dlacn2)(&n, v.data(), x.data(), sign.data(), &estimate, &kase, isave);
    if (kase == 0) break;
    // The matrix is symmetric: its inverse and the transpose of its inverse
    // are the same.
    band_solve(band, n, kd, x.data());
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
void mirrored_period(const double *s, int J, Doubles &K) {
  K.resize(2 * static_cast<std::size_t>(J) + 1);
  for (int i = 0; i <= J; ++i) K[i] = s[i];
  for (int j = 1; j <= J; ++j) K[J + j] = s[J] + (s[J] - s[J - j]);
}

Doubles mirrored_period(const double *s, int J) {
  Doubles K;
  mirrored_period(s, J, K);
  return K;
}

// Samples per block of a fit: the unit of its work on threads. The size
// changes no result (see MirrorFitter), only how the work divides.
const std::size_t kBlock = 4096;
// A fit keeps the basis values of its first blocks, up to this many
// doubles (32 MB), from the pass that computes them to the two that use
// them again; the values of the blocks beyond are computed in each pass.
// The whole of a fit of 1e5 samples at order 26 is kept; at 1e6 samples the
// values of every sample would double the peak memory of a decomposition.
const std::size_t kKeptValues = std::size_t(4) << 20;
// A fit on threads of its own takes no more of them than it has blocks of
// this many at order 26, and proportionally more at lower orders, whose
// samples cost about k^2: starting a thread costs more than a few blocks'
// work (at order 4, a fit of 1e6 samples runs on one thread). A fit on
// threads that are already there (a pool::Team, or the threads of a job
// that have no task left) takes them all.
const std::size_t kBlocksPerThread = 4;
const std::size_t kThreadOrder = 26;

// The samples t .. end - 1 (0-based) of knot interval i.
struct Run {
  int i;
  std::size_t t, end;
};

// The samples t0 .. t1 - 1 (0-based) of a block, the knot interval of its
// first, the pairs lo .. hi that its samples may touch, and its runs that
// touch a pair of another block too (found by the first pass of a fit).
struct Block {
  std::size_t t0, t1;
  int interval;
  int lo, hi;
  std::vector<Run> edge;
};

// Room for the basis values of one block's samples, lent to the blocks that
// run at a time and kept from one fit to the next, so that a fit needs no
// room for the values of all its samples and a decomposition allocates it
// once per thread. Its doubles are not set when lent (a block writes every
// one it reads).
class Rooms {
 public:
  // Every room lent from now on holds `count` doubles; none may be out.
  void size(std::size_t count) {
    if (count > size_) {
      free_.clear();
      size_ = count;
    }
  }
  std::unique_ptr<double[]> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::unique_ptr<double[]>(new double[size_]);
    std::unique_ptr<double[]> room = std::move(free_.back());
    free_.pop_back();
    return room;
  }
  void give(std::unique_ptr<double[]> room) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(room));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<double[]>> free_;
  std::size_t size_ = 0;
};

// A room, for as long as a block runs.
class Lease {
 public:
  explicit Lease(Rooms &rooms) : rooms_(rooms), room_(rooms.take()) {}
  ~Lease() { rooms_.give(std::move(room_)); }
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  double *get() const { return room_.get(); }

 private:
  Rooms &rooms_;
  std::unique_ptr<double[]> room_;
};

// The shape of one fit, shared by its blocks.
struct Shape {
  const double *K;  // one period of the mirrored knots, 2J + 1
  PeriodicKnots t_of;
  int k, J, pairs, kd, ldab;
  // Per pair: 1 when the samples of more than one block may touch it. Such a
  // pair's column of the normal equations, and its entry of a right-hand
  // side, are summed on one thread over the blocks in order; every other
  // column has all its terms in one block.
  const char *shared;
  // Per pair p: the shared pairs below it (pairs + 1 entries), so that a run
  // of consecutive pairs counts its shared ones at once.
  const int *shared_below;

  // The knot interval i of the point x (K[i] <= x < K[i + 1]); x lies in the
  // first half period.
  int interval_of(double x) const {
    return static_cast<int>(std::upper_bound(K, K + J + 1, x) - K) - 1;
  }
  // The pairs of the k functions of interval i; whether they are consecutive.
  bool pairs_of(int i, int *pair) const {
    // Away from the mirror points (intervals k .. J - k) the pairs of an
    // interval are consecutive (see pair_range).
    if (i >= k && i <= J - k) {
      const int first = mirror_pair(i, k, J);
      for (int r = 0; r < k; ++r) pair[r] = first + r;
      return true;
    }
    bool consecutive = true;
    for (int r = 0; r < k; ++r) {
      pair[r] = mirror_pair(static_cast<int64_t>(i) + r, k, J);
      if (pair[r] != pair[0] + r) consecutive = false;
    }
    return consecutive;
  }
  // The least and the greatest pair of the functions of intervals i0 .. i1.
  // Away from the mirror points (intervals k .. J - k) the pairs of an
  // interval are consecutive and grow with it: only the two ends and the
  // intervals near the mirror points are looked at.
  void pair_range(int i0, int i1, int &lo, int &hi) const {
    lo = pairs;
    hi = -1;
    auto look = [&](int i) {
      for (int r = 0; r < k; ++r) {
        const int p = mirror_pair(static_cast<int64_t>(i) + r, k, J);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
      }
    };
    look(i0);
    look(i1);
    for (int i = i0; i <= std::min(i1, k); ++i) look(i);
    for (int i = std::max(i0, J - k); i <= i1; ++i) look(i);
  }
};

// Calls run(i, t, end) for the runs of samples t .. end - 1 of block b that
// lie in one knot interval i, in order.
template <typename Run>
void for_runs(const Shape &f, const Block &b, Run run) {
  int i = b.interval;
  std::size_t t = b.t0;
  while (t < b.t1) {
    while (static_cast<double>(t + 1) >= f.K[i + 1]) ++i;
    std::size_t end = t + 1;
    while (end < b.t1 && static_cast<double>(end + 1) < f.K[i + 1]) ++end;
    run(i, t, end);
    t = end;
  }
}

// The basis values of runs of samples, taken in increasing order of their
// intervals, from one knot window moved from run to run.
class RunValues {
 public:
  explicit RunValues(int k) : iv_(k) {}
  // The values of samples t .. end - 1 of interval i, k per sample, into
  // values (sample t first).
  void of(const Shape &f, int i, std::size_t t, std::size_t end, double *values) {
    const int k = f.k;
    if (current_ < 0) {
      iv_.set(f.t_of, i, k);
    } else if (i != current_) {
      iv_.advance(f.t_of, current_, i, k);
    }
    current_ = i;
    std::size_t s = t;
#if defined(MORVIK_FOUR_LANES)
    if (four_lanes()) {
      // The last one to three samples of a run take four lanes too.
      for (; s < end; s += 4) {
        const std::size_t last = std::min(s + 4, end);
        const double x[4] = {static_cast<double>(s + 1), static_cast<double>(std::min(s + 2, last)),
                             static_cast<double>(std::min(s + 3, last)), static_cast<double>(last)};
        const int count = static_cast<int>(last - s);
        if (k == 26) {
          bspline_four<26>(iv_, k, x, values + (s - t) * k, count);
        } else {
          bspline_four<0>(iv_, k, x, values + (s - t) * k, count);
        }
      }
      return;
    }
#endif
    for (; s + 1 < end; s += 2)
      bspline_values(iv_, k, static_cast<double>(s + 1), static_cast<double>(s + 2),
                     values + (s - t) * k, values + (s + 1 - t) * k);
    if (s < end) bspline_values(iv_, k, static_cast<double>(s + 1), values + (s - t) * k);
  }

 private:
  Interval iv_;
  int current_ = -1;
};

// Whether one of the pairs of a run has the shared flag `shared`, and
// whether all of them have it.
void flags_of(const Shape &f, const int *pair, bool consecutive, char shared, bool &any, bool &all) {
  if (consecutive) {
    const int on = f.shared_below[pair[0] + f.k] - f.shared_below[pair[0]];
    const int with_flag = shared ? on : f.k - on;
    any = with_flag > 0;
    all = with_flag == f.k;
    return;
  }
  any = false;
  all = true;
  for (int r = 0; r < f.k; ++r) {
    any = any || f.shared[pair[r]] == shared;
    all = all && f.shared[pair[r]] == shared;
  }
}

#if defined(MORVIK_FOUR_LANES)
// dst[q] = (((dst[q] + v[0][q] b[0]) + v[1][q] b[1]) + v[2][q] b[2]) + v[3][q] b[3]
// for q = 0 .. m - 1, four entries at a time on the lanes of an AVX register:
// each entry takes the terms of four samples one after the other, as two
// samples at a time on two lanes do (the same bits).
__attribute__((target("avx2"))) inline void add_four_terms(double *dst, int m, const double *const v[4],
                                                          const double b[4]) {
  const __m256d b0 = _mm256_set1_pd(b[0]), b1 = _mm256_set1_pd(b[1]);
  const __m256d b2 = _mm256_set1_pd(b[2]), b3 = _mm256_set1_pd(b[3]);
  int q = 0;
  for (; q + 3 < m; q += 4) {
    __m256d c = _mm256_loadu_pd(dst + q);
    c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(v[0] + q), b0));
    c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(v[1] + q), b1));
    c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(v[2] + q), b2));
    c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(v[3] + q), b3));
    _mm256_storeu_pd(dst + q, c);
  }
  for (; q < m; ++q) dst[q] = (((dst[q] + v[0][q] * b[0]) + v[1][q] * b[1]) + v[2][q] * b[2]) + v[3][q] * b[3];
}

// The terms of the first samples of a run whose pairs are consecutive, four
// samples at a time, four entries of a column on the lanes of an AVX
// register: each entry still takes its terms one sample after the other (the
// bits of two samples at a time, one entry per lane). `diagonal` is the
// band's entry of the run's first pair with itself, so that column c0 + r
// starts ldab * r - r entries on; `rhs` and `mine` start at that pair too.
// Returns the samples done, a multiple of four.
__attribute__((target("avx2"))) std::size_t assemble_fours(int k, std::size_t count, const double *v,
                                                          const double *y, double *diagonal, int ldab,
                                                          double *rhs, const char *mine, char shared) {
  std::size_t s = 0;
  for (; s + 3 < count; s += 4) {
    const double *const rows[4] = {v + s * k, v + (s + 1) * k, v + (s + 2) * k, v + (s + 3) * k};
    for (int r = 0; r < k; ++r) {
      if (mine[r] != shared) continue;
      const double at_r[4] = {rows[0][r], rows[1][r], rows[2][r], rows[3][r]};
      rhs[r] = (((rhs[r] + at_r[0] * y[s]) + at_r[1] * y[s + 1]) + at_r[2] * y[s + 2]) + at_r[3] * y[s + 3];
      // column c0 + r, rows c0 .. c0 + r
      add_four_terms(diagonal + static_cast<std::ptrdiff_t>(r) * (ldab - 1), r + 1, rows, at_r);
    }
  }
  return s;
}
#endif

// Adds the terms of the samples t .. end - 1 of interval i (basis values v,
// sample t first) to the normal equations: the products of the basis to
// the band P (LAPACK's upper band storage) and the basis times the signal
// to R, in the columns whose shared flag is `shared`. Every entry takes its
// terms in sample order.
void assemble(const Shape &f, const int *pair, bool consecutive, std::size_t t, std::size_t end,
              const double *v, const double *y, double *P, double *R, char shared) {
  const int k = f.k, kd = f.kd, ldab = f.ldab;
  auto at = [&](int a, int c) -> double & {
    return P[static_cast<std::size_t>(kd + a - c) + static_cast<std::size_t>(c) * ldab];
  };
  y += t;
  const std::size_t count = end - t;
  if (!consecutive) {
    // Near the mirror points two functions of one pair can meet at a
    // sample: every product is added where its pairs meet.
    for (std::size_t s = 0; s < count; ++s) {
      const double *b = v + s * k;
      for (int r = 0; r < k; ++r) {
        if (f.shared[pair[r]] != shared) continue;
        R[pair[r]] = R[pair[r]] + b[r] * y[s];
        for (int q = 0; q < k; ++q)
          if (pair[q] <= pair[r]) at(pair[q], pair[r]) = at(pair[q], pair[r]) + b[q] * b[r];
      }
    }
    return;
  }
  // Two samples at a time: each column is read and written once for both.
  const int c0 = pair[0];
  double *rhs = R + c0;
  const char *mine = f.shared + c0;
  std::size_t s = 0;
#if defined(MORVIK_FOUR_LANES)
  if (four_lanes()) s = assemble_fours(k, count, v, y, &at(c0, c0), ldab, rhs, mine, shared);
#endif
  for (; s + 1 < count; s += 2) {
    const double *v0 = v + s * k, *v1 = v0 + k;
    const double y0 = y[s], y1 = y[s + 1];
    for (int r = 0; r < k; ++r) {
      if (mine[r] != shared) continue;
      rhs[r] = (rhs[r] + v0[r] * y0) + v1[r] * y1;
      double *column = &at(c0, c0 + r);  // column c0 + r, rows c0 .. c0 + r
      const Lanes b0 = both(v0[r]), b1 = both(v1[r]);
      int q = 0;
      for (; q + 1 <= r; q += 2)
        store(column + q, (load(column + q) + load(v0 + q) * b0) + load(v1 + q) * b1);
      if (q == r) column[q] = (column[q] + v0[q] * v0[r]) + v1[q] * v1[r];
    }
  }
  if (s < count) {
    const double *b = v + s * k;
    for (int r = 0; r < k; ++r) {
      if (mine[r] != shared) continue;
      rhs[r] = rhs[r] + b[r] * y[s];
      double *column = &at(c0, c0 + r);
      const Lanes br = both(b[r]);
      int q = 0;
      for (; q + 1 <= r; q += 2) store(column + q, load(column + q) + load(b + q) * br);
      if (q == r) column[q] = column[q] + b[q] * b[r];
    }
  }
}

// The fitted values of the samples t .. end - 1 of interval i from their
// basis values v and the coefficients coef, into out.
void evaluate(const Shape &f, const int *pair, bool consecutive, std::size_t t, std::size_t end,
              const double *v, const double *coef, double *out) {
  const int k = f.k;
  out += t;
  const std::size_t count = end - t;
  std::size_t s = 0;
  if (consecutive) {
    const double *c = coef + pair[0];
    for (; s + 1 < count; s += 2) {
      const double *v0 = v + s * k, *v1 = v0 + k;
      Lanes sum = both(0.0);
      for (int r = 0; r < k; ++r) sum = sum + lanes(v0[r], v1[r]) * both(c[r]);
      out[s] = low(sum);
      out[s + 1] = high(sum);
    }
  }
  for (; s < count; ++s) {
    const double *b = v + s * k;
    double sum = 0.0;
    for (int r = 0; r < k; ++r) sum = sum + b[r] * coef[pair[r]];
    out[s] = sum;
  }
}

#if defined(MORVIK_FOUR_LANES)
// The terms of the first samples of a run whose pairs are consecutive and
// all of one flag, four samples at a time, four entries of rhs on the lanes
// of an AVX register (each entry takes its terms one sample after the other,
// as two samples at a time do). Returns the samples done, a multiple of four.
__attribute__((target("avx2"))) std::size_t residual_fours(int k, std::size_t count, const double *v,
                                                          const double *y, const double *fit,
                                                          double *rhs) {
  std::size_t s = 0;
  for (; s + 3 < count; s += 4) {
    const double *const rows[4] = {v + s * k, v + (s + 1) * k, v + (s + 2) * k, v + (s + 3) * k};
    const double e[4] = {y[s] - fit[s], y[s + 1] - fit[s + 1], y[s + 2] - fit[s + 2], y[s + 3] - fit[s + 3]};
    add_four_terms(rhs, k, rows, e);
  }
  return s;
}
#endif

// Adds the terms of the samples t .. end - 1 of interval i to the
// right-hand side B'(y - fit) of the residual's normal equations, in R, in
// the entries whose shared flag is `shared`; each entry takes its terms in
// sample order.
void residual_rhs(const Shape &f, const int *pair, bool consecutive, std::size_t t, std::size_t end,
                  const double *v, const double *y, const double *fit, double *R, char shared) {
  const int k = f.k;
  bool any, all;
  flags_of(f, pair, consecutive, shared, any, all);
  y += t;
  fit += t;
  const std::size_t count = end - t;
  std::size_t s = 0;
  if (consecutive && all) {
    double *rhs = R + pair[0];
#if defined(MORVIK_FOUR_LANES)
    if (four_lanes()) s = residual_fours(k, count, v, y, fit, rhs);
#endif
    for (; s + 1 < count; s += 2) {
      const double *v0 = v + s * k, *v1 = v0 + k;
      const double e0 = y[s] - fit[s], e1 = y[s + 1] - fit[s + 1];
      const Lanes l0 = both(e0), l1 = both(e1);
      int r = 0;
      for (; r + 1 < k; r += 2) store(rhs + r, (load(rhs + r) + load(v0 + r) * l0) + load(v1 + r) * l1);
      if (r < k) rhs[r] = (rhs[r] + v0[r] * e0) + v1[r] * e1;
    }
  }
  for (; s < count; ++s) {
    const double *b = v + s * k;
    const double e = y[s] - fit[s];
    for (int r = 0; r < k; ++r)
      if (f.shared[pair[r]] == shared) R[pair[r]] = R[pair[r]] + b[r] * e;
  }
}

}  // namespace

struct MirrorFitter::Buffers {
  Doubles K, band, gram, rhs, coef, correction;
  Estimate estimate;  // sized here before a thread of the pool takes it
  std::vector<Block> blocks;
  std::vector<char> shared;
  std::vector<int> shared_below;
  Rooms rooms;
  // The values of the first blocks (written before they are read).
  morvik::recycled_array<double> kept{nullptr, morvik::RecycledFree<double>{0}};
};

MirrorFitter::MirrorFitter() : buffers_(new Buffers) {}
MirrorFitter::~MirrorFitter() = default;

MirrorFit MirrorFitter::fit(const double *s, int knot_count, int order, const double *y,
                            std::size_t n, double *out, int threads) {
  Buffers &w = *buffers_;
  Shape f;
  f.k = order;
  f.J = knot_count - 1;
  mirrored_period(s, f.J, w.K);
  f.K = w.K.data();
  f.t_of = {f.K, 2 * static_cast<int64_t>(f.J), w.K[2 * f.J] - w.K[0]};
  f.pairs = (f.k % 2 == 0) ? f.J + 1 : f.J;
  f.kd = std::min(f.k - 1, f.pairs - 1);
  f.ldab = f.kd + 1;
  const int k = f.k, pairs = f.pairs, kd = f.kd, ldab = f.ldab;

  // The blocks, and the pairs that more than one of them touches.
  w.blocks.clear();
  std::vector<int> owner(pairs, -1);
  w.shared.assign(pairs, 0);
  for (std::size_t t0 = 0; t0 < n; t0 += kBlock) {
    Block b;
    b.t0 = t0;
    b.t1 = std::min(n, t0 + kBlock);
    b.interval = f.interval_of(static_cast<double>(t0 + 1));
    f.pair_range(b.interval, f.interval_of(static_cast<double>(b.t1)), b.lo, b.hi);
    const int index = static_cast<int>(w.blocks.size());
    for (int p = b.lo; p <= b.hi; ++p) {
      if (owner[p] >= 0 && owner[p] != index) w.shared[p] = 1;
      owner[p] = index;
    }
    w.blocks.push_back(b);
  }
  f.shared = w.shared.data();
  w.shared_below.assign(static_cast<std::size_t>(pairs) + 1, 0);
  for (int p = 0; p < pairs; ++p) w.shared_below[p + 1] = w.shared_below[p] + w.shared[p];
  f.shared_below = w.shared_below.data();
  const std::vector<Block> &blocks = w.blocks;
  const std::size_t k2 = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
  const std::size_t worth = blocks.size() * k2 / (kBlocksPerThread * kThreadOrder * kThreadOrder);
  const int granted = std::max(threads, 1);
  threads = pool::threads_at_hand()
                ? granted
                : static_cast<int>(std::min(static_cast<std::size_t>(granted),
                                            std::max<std::size_t>(1, worth)));
  const std::size_t block_values = kBlock * static_cast<std::size_t>(k);
  w.rooms.size(std::min(n, kBlock) * static_cast<std::size_t>(k));
  const std::size_t kept_blocks = std::min(blocks.size(), kKeptValues / block_values);
  const std::size_t kept_count = kept_blocks * block_values;
  if (kept_count > w.kept.get_deleter().count || w.kept.get_deleter().count > kept_count + kept_count / 4) {
    w.kept.reset();
    w.kept = morvik::make_recycled_array<double>(kept_count);
  }

  // Calls step(pair, consecutive, t, end, values) for the runs of block
  // blocks[index] (with the basis values of their samples), or with `only`
  // for those of its runs that touch a pair whose shared flag is *only. The
  // first pass over a block computes all the values of a kept one, and
  // finds its edge, the only runs that later passes over shared pairs visit.
  const char own = 0, shared = 1;
  auto over_runs = [&](std::size_t index, const char *only, bool first, auto step) {
    Block &b = w.blocks[index];
    double *kept = index < kept_blocks ? w.kept.get() + index * block_values : nullptr;
    std::unique_ptr<Lease> room;
    RunValues basis(k);
    std::vector<int> pair(k);
    auto run = [&](int i, std::size_t t, std::size_t end) {
      const bool consecutive = f.pairs_of(i, pair.data());
      bool wanted = true, all;
      if (only != nullptr) flags_of(f, pair.data(), consecutive, *only, wanted, all);
      if (first) {
        bool edge;
        flags_of(f, pair.data(), consecutive, shared, edge, all);
        if (edge) b.edge.push_back({i, t, end});
      }
      double *v = kept == nullptr ? nullptr : kept + (t - b.t0) * k;
      if (kept != nullptr && first) basis.of(f, i, t, end, v);
      if (!wanted) return;
      if (kept == nullptr) {
        if (!room) room.reset(new Lease(w.rooms));
        v = room->get();
        basis.of(f, i, t, end, v);
      }
      step(pair.data(), consecutive, t, end, v);
    };
    if (!first && only != nullptr && *only == shared) {
      for (const Run &r : b.edge) run(r.i, r.t, r.end);
    } else {
      for_runs(f, b, run);
    }
  };

  // A band much larger than this fit's goes back, for the vectors of the
  // fits and sifts to come (a decomposition's first fit has the most knots).
  const std::size_t band_size = static_cast<std::size_t>(ldab) * pairs;
  if (w.band.capacity() > band_size + band_size / 4) {
    Doubles().swap(w.band);
    Doubles().swap(w.gram);
  }
  w.band.assign(band_size, 0.0);
  w.coef.assign(pairs, 0.0);
  Doubles &band = w.band, &coef = w.coef;
  // Band storage of the upper triangle (LAPACK's 'U'): entry (a, b), a <= b,
  // at band[kd + a - b + b * ldab].
  auto at = [&](int a, int b) -> double & {
    return band[static_cast<std::size_t>(kd + a - b) + static_cast<std::size_t>(b) * ldab];
  };

  // The normal equations, each entry summed in sample order: the columns of
  // one block on the blocks' threads, then the shared ones here.
  pool::for_blocks(blocks.size(), threads, [&](std::size_t b) {
    over_runs(b, &own, true, [&](const int *pair, bool consecutive, std::size_t t, std::size_t end,
                                   const double *v) {
      assemble(f, pair, consecutive, t, end, v, y, band.data(), coef.data(), own);
    });
  });
  for (std::size_t b = 0; b < blocks.size(); ++b)
    over_runs(b, &shared, false, [&](const int *pair, bool consecutive, std::size_t t,
                                     std::size_t end, const double *v) {
      assemble(f, pair, consecutive, t, end, v, y, band.data(), coef.data(), shared);
    });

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
  w.gram = band;
  w.rhs = coef;
  // The coefficients and the fitted values on `passes` threads: the solve,
  // one step of iterative refinement (the corrected semi-normal equations:
  // the residual's fit, less the ridge's share, solved with the same factor
  // and added to the coefficients, takes back most of what the normal
  // equations lose to their squared condition number), and the values.
  Doubles &correction = w.correction;
  double ridge = 0.0;
  auto solve = [&](int passes) {
    coef = w.rhs;
    band_solve(band, pairs, kd, coef.data());
    correction.assign(pairs, 0.0);
    pool::for_blocks(blocks.size(), passes, [&](std::size_t b) {
      over_runs(b, nullptr, false, [&](const int *pair, bool consecutive, std::size_t t,
                                       std::size_t end, const double *v) {
        evaluate(f, pair, consecutive, t, end, v, coef.data(), out);
        residual_rhs(f, pair, consecutive, t, end, v, y, out, correction.data(), own);
      });
    });
    for (std::size_t b = 0; b < blocks.size(); ++b)
      over_runs(b, &shared, false, [&](const int *pair, bool consecutive, std::size_t t,
                                       std::size_t end, const double *v) {
        residual_rhs(f, pair, consecutive, t, end, v, y, out, correction.data(), shared);
      });
    for (int c = 0; c < pairs; ++c) correction[c] = correction[c] - ridge * coef[c];
    band_solve(band, pairs, kd, correction.data());
    for (int c = 0; c < pairs; ++c) coef[c] = coef[c] + correction[c];
    pool::for_blocks(blocks.size(), passes, [&](std::size_t b) {
      over_runs(b, nullptr, false, [&](const int *pair, bool consecutive, std::size_t t,
                                       std::size_t end, const double *v) {
        evaluate(f, pair, consecutive, t, end, v, coef.data(), out);
      });
    });
  };

  // The Cholesky factor, and its condition estimate. A matrix that is not
  // numerically positive definite, or too ill-conditioned for the normal
  // equations (their accuracy goes with the square of the basis's condition
  // number), gets a small ridge on its diagonal: the fit then leaves out
  // the combinations of basis functions that hardly change it, close to the
  // minimum-norm solution. A fit on threads solves while one of them
  // estimates the condition, and solves again if the ridge is wanted.
  w.estimate.v.resize(pairs);
  w.estimate.x.resize(pairs);
  w.estimate.sign.resize(pairs);
  int info = band_cholesky(band, pairs, kd);
  double rcond = 0.0;
  bool solved = false;
  if (info == 0 && threads > 1) {
    pool::alongside([&] { rcond = reciprocal_condition(band, pairs, kd, anorm, w.estimate); },
                    [&] { solve(std::min(threads, granted - 1)); });
    solved = true;
  } else if (info == 0) {
    rcond = reciprocal_condition(band, pairs, kd, anorm, w.estimate);
  }
  if (info != 0 || rcond < kMinReciprocalCondition) {
    ridge = kMinReciprocalCondition * anorm;
    band = w.gram;
    for (int c = 0; c < pairs; ++c) at(c, c) = at(c, c) + ridge;
    info = band_cholesky(band, pairs, kd);
    rcond = info == 0 ? reciprocal_condition(band, pairs, kd, anorm + ridge, w.estimate) : 0.0;
    solved = false;
  }
  if (info != 0) {
    std::fill(out, out + n, NA_REAL);
    return {info, rcond, ridge};
  }
  if (!solved) solve(threads);
  return {info, rcond, ridge};
}

MirrorFit mirror_fit(const double *s, int knot_count, int order, const double *y, std::size_t n,
                     double *out) {
  MirrorFitter fitter;
  return fitter.fit(s, knot_count, order, y, n, out, 1);
}

void folded_basis(const double *s, int knot_count, int order, std::size_t n, double *basis) {
  const int k = order;
  const int J = knot_count - 1;
  const Doubles K = mirrored_period(s, J);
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
