// The envelope of sifting: the not-a-knot cubic spline through a list of
// points (extrema and their end anchors), evaluated at the integer samples
// 0, 1, ..., with the bits of the .Fortran spline routine on the same points.
// The slopes follow its elimination for not-a-knot ends operation for
// operation (keeping only the pivots, since the widths and divided
// differences are recomputed by the same operations), and the evaluation
// uses its cubic on each interval, with each sample given to the interval
// that its interval search gives it. Pure C++: no R API, no allocation.
#ifndef MORVIK_ENVELOPE_H
#define MORVIK_ENVELOPE_H

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace envelope {

// Slopes of the not-a-knot cubic spline through the n >= 2 points (x, f), with
// strictly increasing x, into d, with n doubles of scratch for the pivots.
// The steps and their grouping are those of the spline routine with end
// conditions (0, 0); the widths W1(j) = x(j) - x(j-1) and the divided
// differences W2(j) are recomputed where needed, by the same operations,
// rather than stored. Both the elimination and the back substitution are
// chains of dependent divisions, so the two envelopes are solved in step:
// each chain then runs while the other waits for its divisions.
struct SlopeSolver {
  const double *x, *f;
  double *d, *pivot;
  // With `coef` given, the back substitution leaves each interval's cubic
  // (see Cursor) in `pivot` (its quadratic coefficient) and `coef` (its
  // cubic one), at the interval's left point: the forward elimination keeps
  // the divided differences there until then.
  double *coef;
  uint64_t n;
  double w1;  // the modified W1(1) of the first equation
  double w_prev, w_j, w_next, dd_j, dd_next;
  bool ok;

  void begin(const double *pos, const double *val, double *slope, double *piv, uint64_t count,
             double *coefficients = nullptr) {
    x = pos;
    f = val;
    d = slope;
    pivot = piv;
    coef = coefficients;
    n = count;
    ok = true;
    if (n == 2) return;
    const double w2 = x[1] - x[0];
    const double w3 = x[2] - x[1];
    const double dd2 = (f[1] - f[0]) / w2;
    const double dd3 = (f[2] - f[1]) / w3;
    if (coef != nullptr) {
      coef[0] = dd2;
      coef[1] = dd3;
    }
    w1 = w2 + w3;
    pivot[0] = w3;
    d[0] = ((((w2 + 2.0 * w1) * dd2) * w3) + (w2 * w2) * dd3) / w1;
    w_prev = w1;
    w_j = w2;
    w_next = w3;
    dd_j = dd2;
    dd_next = dd3;
  }

  // Interior equation j, for j = 2 ... n - 1 (1-based) in turn.
  void forward(uint64_t j) {
    ok = ok && pivot[j - 2] != 0.0;
    const double g = -(w_next / pivot[j - 2]);
    d[j - 1] = g * d[j - 2] + 3.0 * (w_j * dd_next + w_next * dd_j);
    pivot[j - 1] = g * w_prev + 2.0 * (w_j + w_next);
    w_prev = w_j;
    w_j = w_next;
    dd_j = dd_next;
    if (j + 1 <= n - 1) {
      w_next = x[j + 1] - x[j];
      dd_next = (f[j + 1] - f[j]) / w_next;
      if (coef != nullptr) coef[j] = dd_next;
    }
  }

  // The last equation; w_prev is now W1(n-1), w_j W1(n), dd_j W2(n).
  void finish() {
    if (n == 2) {
      const double dd = (f[1] - f[0]) / (x[1] - x[0]);
      d[1] = dd;
      d[0] = (2.0 * dd - 1.0 * dd) / 1.0;
      if (coef != nullptr) {
        coef[0] = dd;
        cubic(1);
      }
      return;
    }
    double g;
    ok = ok && pivot[n - 2] != 0.0;
    if (n == 3) {
      d[n - 1] = 2.0 * dd_j;
      g = -(1.0 / pivot[n - 2]);
      pivot[n - 1] = g * w_prev + 1.0;
    } else {
      const double big = w_prev + w_j;
      d[n - 1] = ((((w_j + 2.0 * big) * dd_j) * w_prev) +
                  ((w_j * w_j) * (f[n - 2] - f[n - 3])) / w_prev) /
                 big;
      g = -(big / pivot[n - 2]);
      pivot[n - 1] = g * w_prev + w_prev;
    }
    ok = ok && pivot[n - 1] != 0.0;
    d[n - 1] = (g * d[n - 2] + d[n - 1]) / pivot[n - 1];
  }

  // Back substitution of equation j, for j = n - 1 down to 1.
  void back(uint64_t j) {
    ok = ok && pivot[j - 1] != 0.0;
    const double w = j == 1 ? w1 : x[j - 1] - x[j - 2];
    d[j - 1] = (d[j - 1] - w * d[j]) / pivot[j - 1];
    if (coef != nullptr) cubic(j);
  }

  // The cubic of the interval [x(j-1), x(j)] (0-based), whose slopes are
  // final, by the evaluation routine's operations; its divided difference
  // is in coef[j - 1].
  void cubic(uint64_t j) {
    const double h = x[j] - x[j - 1];
    const double delta = coef[j - 1];
    const double del1 = (d[j - 1] - delta) / h;
    const double del2 = (d[j] - delta) / h;
    pivot[j - 1] = -((del1 + del1) + del2);
    coef[j - 1] = (del1 + del2) / h;
  }
};

#if defined(__SSE2__)
// Two solvers' steps side by side, one in each lane of a pair: the same
// operations on both, so that each chain of dependent divisions costs one
// division for the two envelopes.
struct Lanes {
  static __m128d pair(double a, double b) { return _mm_set_pd(b, a); }
  static void put(__m128d v, double *a, double *b) {
    _mm_storel_pd(a, v);
    _mm_storeh_pd(b, v);
  }
  static double low(__m128d v) { return _mm_cvtsd_f64(v); }
  static double high(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

// Forward steps j = 2 ... last of both solvers, with last + 1 <= n - 1 for
// each, so that every step reads its next point.
inline void forward_pairs(SlopeSolver &a, SlopeSolver &b, uint64_t last) {
  if (last < 2) return;
  using L = Lanes;
  const bool cubics = a.coef != nullptr;
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  const __m128d three = _mm_set1_pd(3.0), two = _mm_set1_pd(2.0);
  __m128d w_prev = L::pair(a.w_prev, b.w_prev), w_j = L::pair(a.w_j, b.w_j);
  __m128d w_next = L::pair(a.w_next, b.w_next), dd_j = L::pair(a.dd_j, b.dd_j);
  __m128d dd_next = L::pair(a.dd_next, b.dd_next);
  __m128d pivot = L::pair(a.pivot[0], b.pivot[0]), d = L::pair(a.d[0], b.d[0]);
  __m128d zero_pivot = _mm_setzero_pd();
  for (uint64_t j = 2; j <= last; ++j) {
    zero_pivot = _mm_or_pd(zero_pivot, _mm_cmpeq_pd(pivot, zero));
    const __m128d g = _mm_xor_pd(_mm_div_pd(w_next, pivot), sign);
    d = _mm_add_pd(_mm_mul_pd(g, d),
                   _mm_mul_pd(three, _mm_add_pd(_mm_mul_pd(w_j, dd_next), _mm_mul_pd(w_next, dd_j))));
    pivot = _mm_add_pd(_mm_mul_pd(g, w_prev), _mm_mul_pd(two, _mm_add_pd(w_j, w_next)));
    L::put(d, a.d + j - 1, b.d + j - 1);
    L::put(pivot, a.pivot + j - 1, b.pivot + j - 1);
    w_prev = w_j;
    w_j = w_next;
    dd_j = dd_next;
    const __m128d x_here = L::pair(a.x[j], b.x[j]), f_here = L::pair(a.f[j], b.f[j]);
    w_next = _mm_sub_pd(L::pair(a.x[j + 1], b.x[j + 1]), x_here);
    dd_next = _mm_div_pd(_mm_sub_pd(L::pair(a.f[j + 1], b.f[j + 1]), f_here), w_next);
    if (cubics) L::put(dd_next, a.coef + j, b.coef + j);
  }
  const int zero_lanes = _mm_movemask_pd(zero_pivot);
  a.ok = a.ok && (zero_lanes & 1) == 0;
  b.ok = b.ok && (zero_lanes & 2) == 0;
  a.w_prev = L::low(w_prev), b.w_prev = L::high(w_prev);
  a.w_j = L::low(w_j), b.w_j = L::high(w_j);
  a.w_next = L::low(w_next), b.w_next = L::high(w_next);
  a.dd_j = L::low(dd_j), b.dd_j = L::high(dd_j);
  a.dd_next = L::low(dd_next), b.dd_next = L::high(dd_next);
}

// Back substitution of equations a.n - 1 - k and b.n - 1 - k for
// k = 0 ... steps - 1, each at least 2, with the cubics of their intervals.
inline void back_pairs(SlopeSolver &a, SlopeSolver &b, uint64_t steps) {
  using L = Lanes;
  const bool cubics = a.coef != nullptr;
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
  uint64_t ja = a.n - 1, jb = b.n - 1;
  __m128d right = L::pair(a.d[ja], b.d[jb]);
  __m128d zero_pivot = _mm_setzero_pd();
  for (uint64_t k = 0; k < steps; ++k, --ja, --jb) {
    const __m128d pivot = L::pair(a.pivot[ja - 1], b.pivot[jb - 1]);
    const __m128d x_left = L::pair(a.x[ja - 1], b.x[jb - 1]);
    zero_pivot = _mm_or_pd(zero_pivot, _mm_cmpeq_pd(pivot, zero));
    const __m128d w = _mm_sub_pd(x_left, L::pair(a.x[ja - 2], b.x[jb - 2]));
    const __m128d left =
        _mm_div_pd(_mm_sub_pd(L::pair(a.d[ja - 1], b.d[jb - 1]), _mm_mul_pd(w, right)), pivot);
    L::put(left, a.d + ja - 1, b.d + jb - 1);
    if (cubics) {
      const __m128d h = _mm_sub_pd(L::pair(a.x[ja], b.x[jb]), x_left);
      const __m128d delta = L::pair(a.coef[ja - 1], b.coef[jb - 1]);
      const __m128d del1 = _mm_div_pd(_mm_sub_pd(left, delta), h);
      const __m128d del2 = _mm_div_pd(_mm_sub_pd(right, delta), h);
      L::put(_mm_xor_pd(_mm_add_pd(_mm_add_pd(del1, del1), del2), sign), a.pivot + ja - 1, b.pivot + jb - 1);
      L::put(_mm_div_pd(_mm_add_pd(del1, del2), h), a.coef + ja - 1, b.coef + jb - 1);
    }
    right = left;
  }
  const int zero_lanes = _mm_movemask_pd(zero_pivot);
  a.ok = a.ok && (zero_lanes & 1) == 0;
  b.ok = b.ok && (zero_lanes & 2) == 0;
}
#endif

// Solves both envelopes' systems, a step of one beside a step of the other
// (two solvers with coefficient buffers or two without). Returns false on a
// zero pivot, which strictly increasing abscissae do not produce.
inline bool solve_slopes(SlopeSolver &a, SlopeSolver &b) {
  const uint64_t shorter = a.n < b.n ? a.n : b.n;
  uint64_t j = 2;
#if defined(__SSE2__)
  // Steps 2 ... shorter - 2 read a next point in both systems.
  if (shorter >= 4) {
    forward_pairs(a, b, shorter - 2);
    j = shorter - 1;
  }
#endif
  const uint64_t steps = (a.n > b.n ? a.n : b.n) - 1;
  for (; j <= steps; ++j) {
    if (j + 1 <= a.n) a.forward(j);
    if (j + 1 <= b.n) b.forward(j);
  }
  a.finish();
  b.finish();
  // n = 2 has its slopes from finish(); its back substitution is part of it.
  const uint64_t back_a = a.n > 2 ? a.n - 1 : 0;
  const uint64_t back_b = b.n > 2 ? b.n - 1 : 0;
  uint64_t k = 0;
#if defined(__SSE2__)
  // Equations 2 and above in both systems, side by side.
  if (shorter >= 4) {
    k = shorter - 3;
    back_pairs(a, b, k);
  }
#endif
  for (; k < back_a || k < back_b; ++k) {
    if (k < back_a) a.back(back_a - k);
    if (k < back_b) b.back(back_b - k);
  }
  return a.ok && b.ok;
}

// The first sample at or past position p: ceil(p) for |p| < 2^63, without
// the branches of std::ceil where the target has no rounding instruction.
inline int64_t first_sample_at(double p) {
  const int64_t c = static_cast<int64_t>(p);  // towards zero
  return c + (static_cast<double>(c) < p);
}

// One envelope during the pass over the samples, evaluated a block of samples
// at a time. The evaluation routine forms the cubic of interval
// [x(r-1), x(r)] from the end values and slopes with three dependent
// divisions; a solver given coefficient buffers (SlopeSolver::coef) has
// formed them all already, and otherwise the cubics of every interval that
// meets the block are formed first, in a loop without dependences between
// its steps. The samples are then evaluated, sample by sample where the
// intervals are short and interval by interval where they are long. A sample
// t goes to the first interval whose right end lies beyond it, the last
// interval taking everything up to its right end, as the routine's search for
// increasing points has it.
struct Cursor {
  static constexpr uint64_t block = 512;
  const double *x, *f, *d;
  const double *quadratic, *cubic;  // the solver's cubics, or null
  uint64_t count;
  uint64_t r;  // right end of the interval of the next sample
  double c2[block + 1], c3[block + 1];
  unsigned char passed[block];

  void start(const double *pos, const double *val, const double *slope, uint64_t k) {
    start(pos, val, slope, nullptr, nullptr, k);
  }
  // With the solver's cubics: quadratic = its pivot, cubic = its coef.
  void start(const double *pos, const double *val, const double *slope, const double *quad,
             const double *cub, uint64_t k) {
    x = pos;
    f = val;
    d = slope;
    quadratic = quad;
    cubic = cub;
    count = k;
    r = 1;
  }

  // The values at the samples t0 ... t1 - 1, with t1 - t0 <= block, into out.
  void fill(uint64_t t0, uint64_t t1, double *out) {
    const uint64_t last = count - 1;
    while (r < last && static_cast<double>(t0) >= x[r]) ++r;
    const uint64_t first = r;
    uint64_t through = r;
    while (through < last && static_cast<double>(t1 - 1) >= x[through]) ++through;
    // The cubic of interval q is entry q - first of x1, f1, d1, b2, b3.
    const double *x1 = x + (first - 1), *f1 = f + (first - 1), *d1 = d + (first - 1);
    const double *b2, *b3;
    if (quadratic != nullptr) {
      b2 = quadratic + (first - 1);
      b3 = cubic + (first - 1);
    } else {
      form_cubics(first, through);
      b2 = c2;
      b3 = c3;
    }
    // Where intervals are short (dense extrema), each sample finds its
    // interval as the count of right ends passed: a mark at the first
    // sample past each right end, summed along the block.
    if (through - first >= (t1 - t0) / 8) {
      std::memset(passed, 0, t1 - t0);
      for (uint64_t q = first; q < through; ++q) passed[first_sample_at(x[q]) - static_cast<int64_t>(t0)] += 1;
      uint64_t k = 0;
      for (uint64_t t = t0; t < t1; ++t) {
        k += passed[t - t0];
        const double s = static_cast<double>(t) - x1[k];
        out[t - t0] = f1[k] + s * (d1[k] + s * (b2[k] + s * b3[k]));
      }
      r = through;
      return;
    }
    // Elsewhere each interval's samples in turn: interval q takes the
    // samples from the first at or past x[q - 1] to the last before x[q]
    // (the last interval up to the end of the block), so the samples of one
    // interval share its cubic and are evaluated two at a time. An interval
    // between two samples takes none.
    uint64_t t = t0;
    for (uint64_t q = first; q <= through; ++q) {
      const uint64_t end = q == through ? t1 : static_cast<uint64_t>(first_sample_at(x[q]));
      if (end <= t) continue;
      const uint64_t k = q - first;
      const double a = x1[k], v0 = f1[k], v1 = d1[k], v2 = b2[k], v3 = b3[k];
#if defined(__SSE2__)
      const __m128d va = _mm_set1_pd(a), w0 = _mm_set1_pd(v0), w1 = _mm_set1_pd(v1);
      const __m128d w2 = _mm_set1_pd(v2), w3 = _mm_set1_pd(v3), two = _mm_set1_pd(2.0);
      __m128d tv = _mm_set_pd(static_cast<double>(t + 1), static_cast<double>(t));
      for (; t + 2 <= end; t += 2) {
        const __m128d sv = _mm_sub_pd(tv, va);
        const __m128d inner = _mm_add_pd(w2, _mm_mul_pd(sv, w3));
        const __m128d middle = _mm_add_pd(w1, _mm_mul_pd(sv, inner));
        _mm_storeu_pd(out + (t - t0), _mm_add_pd(w0, _mm_mul_pd(sv, middle)));
        tv = _mm_add_pd(tv, two);
      }
#endif
      for (; t < end; ++t) {
        const double sv = static_cast<double>(t) - a;
        out[t - t0] = v0 + sv * (v1 + sv * (v2 + sv * v3));
      }
    }
    r = through;
  }

 private:
  // The cubics of intervals first ... through into c2, c3.
  void form_cubics(uint64_t first, uint64_t through) {
    uint64_t q = first;
#if defined(__SSE2__)
    // Two intervals per step: the same operations, two lanes at a time.
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; q + 1 <= through; q += 2) {
      const uint64_t k = q - first;
      const __m128d xl = _mm_loadu_pd(x + q - 1), fl = _mm_loadu_pd(f + q - 1);
      const __m128d dl = _mm_loadu_pd(d + q - 1);
      const __m128d h = _mm_sub_pd(_mm_loadu_pd(x + q), xl);
      const __m128d delta = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(f + q), fl), h);
      const __m128d del1 = _mm_div_pd(_mm_sub_pd(dl, delta), h);
      const __m128d del2 = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(d + q), delta), h);
      _mm_storeu_pd(c2 + k, _mm_xor_pd(_mm_add_pd(_mm_add_pd(del1, del1), del2), sign));
      _mm_storeu_pd(c3 + k, _mm_div_pd(_mm_add_pd(del1, del2), h));
    }
#endif
    for (; q <= through; ++q) {
      const uint64_t k = q - first;
      const double h = x[q] - x[q - 1];
      const double delta = (f[q] - f[q - 1]) / h;
      const double del1 = (d[q - 1] - delta) / h;
      const double del2 = (d[q] - delta) / h;
      c2[k] = -((del1 + del1) + del2);
      c3[k] = (del1 + del2) / h;
    }
  }
};

}  // namespace envelope

#endif
