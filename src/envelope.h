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
  uint64_t n;
  double w1;  // the modified W1(1) of the first equation
  double w_prev, w_j, w_next, dd_j, dd_next;
  bool ok;

  void begin(const double *pos, const double *val, double *slope, double *piv, uint64_t count) {
    x = pos;
    f = val;
    d = slope;
    pivot = piv;
    n = count;
    ok = true;
    if (n == 2) return;
    const double w2 = x[1] - x[0];
    const double w3 = x[2] - x[1];
    const double dd2 = (f[1] - f[0]) / w2;
    const double dd3 = (f[2] - f[1]) / w3;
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
    }
  }

  // The last equation; w_prev is now W1(n-1), w_j W1(n), dd_j W2(n).
  void finish() {
    if (n == 2) {
      const double dd = (f[1] - f[0]) / (x[1] - x[0]);
      d[1] = dd;
      d[0] = (2.0 * dd - 1.0 * dd) / 1.0;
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
  }
};

// Solves both envelopes' systems, a step of one beside a step of the other.
// Returns false on a zero pivot, which strictly increasing abscissae do not
// produce.
inline bool solve_slopes(SlopeSolver &a, SlopeSolver &b) {
  const uint64_t steps = (a.n > b.n ? a.n : b.n) - 1;
  for (uint64_t j = 2; j <= steps; ++j) {
    if (j + 1 <= a.n) a.forward(j);
    if (j + 1 <= b.n) b.forward(j);
  }
  a.finish();
  b.finish();
  // n = 2 has its slopes from finish(); its back substitution is part of it.
  const uint64_t back_a = a.n > 2 ? a.n - 1 : 0;
  const uint64_t back_b = b.n > 2 ? b.n - 1 : 0;
  for (uint64_t k = 0; k < back_a || k < back_b; ++k) {
    if (k < back_a) a.back(back_a - k);
    if (k < back_b) b.back(back_b - k);
  }
  return a.ok && b.ok;
}

// One envelope during the pass over the samples, evaluated a block of samples
// at a time. The evaluation routine forms the cubic of interval
// [x(r-1), x(r)] from the end values and slopes with three dependent
// divisions; here the cubics of every interval that meets the block are
// formed first, in a loop without dependences between its steps, and the
// samples are then evaluated, sample by sample where the intervals are
// short and interval by interval where they are long. A sample t goes to the
// first interval whose right end lies beyond it, the last interval taking
// everything up to its right end, as the routine's search for increasing
// points has it.
struct Cursor {
  static constexpr uint64_t block = 512;
  const double *x, *f, *d;
  uint64_t count;
  uint64_t r;  // right end of the interval of the next sample
  double x1[block + 1], f1[block + 1], d1[block + 1], c2[block + 1], c3[block + 1];
  unsigned char passed[block];

  void start(const double *pos, const double *val, const double *slope, uint64_t k) {
    x = pos;
    f = val;
    d = slope;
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
      _mm_storeu_pd(x1 + k, xl);
      _mm_storeu_pd(f1 + k, fl);
      _mm_storeu_pd(d1 + k, dl);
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
      x1[k] = x[q - 1];
      f1[k] = f[q - 1];
      d1[k] = d[q - 1];
      c2[k] = -((del1 + del1) + del2);
      c3[k] = (del1 + del2) / h;
    }
    // Where intervals are short (dense extrema), each sample finds its
    // interval as the count of right ends passed: a mark at the first
    // sample past each right end, summed along the block.
    if (through - first >= (t1 - t0) / 8) {
      std::memset(passed, 0, t1 - t0);
      for (uint64_t q = first; q < through; ++q) passed[static_cast<uint64_t>(std::ceil(x[q])) - t0] += 1;
      uint64_t k = 0;
      for (uint64_t t = t0; t < t1; ++t) {
        k += passed[t - t0];
        const double s = static_cast<double>(t) - x1[k];
        out[t - t0] = f1[k] + s * (d1[k] + s * (c2[k] + s * c3[k]));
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
      const uint64_t end = q == through ? t1 : static_cast<uint64_t>(std::ceil(x[q]));
      if (end <= t) continue;
      const uint64_t k = q - first;
      const double a = x1[k], b0 = f1[k], b1 = d1[k], b2 = c2[k], b3 = c3[k];
#if defined(__SSE2__)
      const __m128d va = _mm_set1_pd(a), v0 = _mm_set1_pd(b0), v1 = _mm_set1_pd(b1);
      const __m128d v2 = _mm_set1_pd(b2), v3 = _mm_set1_pd(b3), two = _mm_set1_pd(2.0);
      __m128d tv = _mm_set_pd(static_cast<double>(t + 1), static_cast<double>(t));
      for (; t + 2 <= end; t += 2) {
        const __m128d sv = _mm_sub_pd(tv, va);
        const __m128d inner = _mm_add_pd(v2, _mm_mul_pd(sv, v3));
        const __m128d middle = _mm_add_pd(v1, _mm_mul_pd(sv, inner));
        _mm_storeu_pd(out + (t - t0), _mm_add_pd(v0, _mm_mul_pd(sv, middle)));
        tv = _mm_add_pd(tv, two);
      }
#endif
      for (; t < end; ++t) {
        const double sv = static_cast<double>(t) - a;
        out[t - t0] = b0 + sv * (b1 + sv * (b2 + sv * b3));
      }
    }
    r = through;
  }
};

}  // namespace envelope

#endif
