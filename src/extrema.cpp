// Local maxima and minima of a signal for the sifting step of empirical mode
// decomposition. Plateaus are placed at their middle, and the first and last
// samples are added to both lists as envelope anchors, which a straight line
// through the two nearest turning points may raise (maxima) or lower (minima).

#include "extrema.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct ExtremumList {
  double *pos;
  double *val;
  uint64_t count;
};

// Scan state between steps. A step compares x[i+1] with x[i]: rising, falling,
// or level (equal samples, or a NaN on either side, since every comparison
// with NaN is false). `rising` and `falling` are both false until the first
// non-level step; `plateau` counts the level steps since the last non-level
// one, so a turning point closed at step i lies at i - plateau / 2.
struct ScanState {
  bool rising = false;
  bool falling = false;
  int64_t plateau = 0;
};

// The vertex of the parabola through the turning point at `pos` (closed
// after `plateau` level steps, at sample i = pos when there are none) and
// its neighbours, for the sifting's envelopes: on a sample, the parabola
// through it and its two neighbours; on a plateau of two samples, the one
// symmetric about its middle through the two samples and the mean of their
// outer neighbours. A longer plateau is flat and stays as it is.
inline void vertex(const double *x, uint64_t i, int64_t plateau, double *pos, double *val) {
  if (plateau == 0) {
    const double a = x[i - 1], b = x[i], c = x[i + 1];
    const double curvature = (a - 2.0 * b) + c;
    if (curvature == 0.0) return;
    const double shift = (0.5 * (a - c)) / curvature;
    *pos = *pos + shift;
    *val = b - (0.25 * (a - c)) * shift;
  } else if (plateau == 1) {
    const double b = x[i];
    *val = b + (b - 0.5 * (x[i - 2] + x[i + 1])) * 0.125;
  }
}

// One step, written without data-dependent branches: the candidate turning
// point is always stored at the end of its list and the count only advances
// when it is a real one. On noisy signals every other step turns, and a branch
// per step would be mispredicted half of the time. The stores stay within the
// list's final length, since the last sample is still to be appended after
// the scan. With `store` false the step only counts.
template <bool with_minima, bool store, bool refined = false>
inline void scan_step(const double *x, uint64_t i, ScanState &s, ExtremumList &maxima,
                      ExtremumList &minima) {
  const double a = x[i];
  const double b = x[i + 1];
  const bool up = b > a;
  const bool down = b < a;

  if (store) {
    double pos = static_cast<double>(i) - static_cast<double>(s.plateau) * 0.5;
    double val = a;
    // Only a turning point is refined: it has the samples that vertex() reads.
    if (refined && ((down & s.rising) | (up & s.falling))) vertex(x, i, s.plateau, &pos, &val);
    maxima.pos[maxima.count] = pos;
    maxima.val[maxima.count] = val;
    if (with_minima) {
      minima.pos[minima.count] = pos;
      minima.val[minima.count] = val;
    }
  }
  maxima.count += down & s.rising;
  if (with_minima) minima.count += up & s.falling;

  s.rising = up | (s.rising & !down);
  s.falling = down | (s.falling & !up);
  s.plateau = (up | down) ? 0 : s.plateau + 1;
}

// Bits k = 0 ... 63 of `up` and `down` tell whether step i0 + k rises or falls.
struct StepBits {
  uint64_t up;
  uint64_t down;
};

inline StepBits step_bits(const double *x, uint64_t i0) {
  uint64_t up = 0, down = 0;
#if defined(__SSE2__)
  // Two steps per comparison; the ordered predicates are false for NaN, as
  // the scalar comparisons are.
  for (unsigned k = 0; k < 64; k += 2) {
    const __m128d a = _mm_loadu_pd(x + i0 + k);
    const __m128d b = _mm_loadu_pd(x + i0 + k + 1);
    up |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpgt_pd(b, a))) << k;
    down |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmplt_pd(b, a))) << k;
  }
#else
  for (unsigned k = 0; k < 64; ++k) {
    const double a = x[i0 + k];
    const double b = x[i0 + k + 1];
    up |= static_cast<uint64_t>(b > a) << k;
    down |= static_cast<uint64_t>(b < a) << k;
  }
#endif
  return {up, down};
}

// Appends the turning points closed at the steps i0 + k whose bits are set in
// `turns`, in order. Only the first step of a block can close a plateau that
// began before it; any later one follows a non-level step and lies on its
// sample. With `store` false the points are only counted.
template <bool store, bool refined = false>
inline void append_turns(const double *x, uint64_t i0, uint64_t turns, double first_pos,
                         int64_t first_plateau, ExtremumList &list) {
  if (!store) {
    list.count += static_cast<uint64_t>(__builtin_popcountll(turns));
    return;
  }
  while (turns != 0) {
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(turns));
    turns &= turns - 1;
    double pos = k == 0 ? first_pos : static_cast<double>(i0 + k);
    double val = x[i0 + k];
    if (refined) vertex(x, i0 + k, k == 0 ? first_plateau : 0, &pos, &val);
    list.pos[list.count] = pos;
    list.val[list.count] = val;
    ++list.count;
  }
}

// Straight-line extrapolation of the two turning points next to each end.
// The anchor is replaced only when the line passes beyond it (a NaN never
// does). Needs at least two interior entries, i.e. more than three in all.
template <bool is_maxima>
void extrapolate_ends(ExtremumList &list, uint64_t n) {
  const uint64_t k = list.count;
  if (k <= 3) return;
  const double *p = list.pos;
  double *v = list.val;

  const double left = ((v[2] - v[1]) * (0.0 - p[1])) / (p[2] - p[1]) + v[1];
  if (is_maxima ? left > v[0] : left < v[0]) v[0] = left;

  const double last = static_cast<double>(n - 1);
  const double right = ((v[k - 2] - v[k - 3]) * (last - p[k - 3])) / (p[k - 2] - p[k - 3]) + v[k - 3];
  if (is_maxima ? right > v[k - 1] : right < v[k - 1]) v[k - 1] = right;
}

// The sign test: every interior maximum strictly positive and every interior
// minimum strictly negative. Checked on the finished lists rather than in the
// scan, whose steps it would otherwise slow down.
int interior_signs_ok(const ExtremumList &maxima, const ExtremumList &minima) {
  int ok = 1;
  for (uint64_t k = 1; k + 1 < maxima.count; ++k) ok &= (maxima.val[k] > 0);
  for (uint64_t k = 1; k + 1 < minima.count; ++k) ok &= (minima.val[k] < 0);
  return ok;
}

// Scans the steps between the first and the last sample, after the first
// sample has been entered in the lists.
template <bool with_minima, bool store, bool refined = false>
void scan_interior(const double *x, uint64_t n, ExtremumList &maxima, ExtremumList &minima) {
  ScanState s;
  const uint64_t steps = n - 1;
  uint64_t i = 0;
  // Blocks of 64 steps without a level step, the usual case on measured
  // signals, are read into two bit masks: a maximum closes where a falling
  // step follows a rising one, a minimum where a rising step follows a
  // falling one, and only those steps are visited. A block with a level step
  // (equal samples or NaN) is scanned step by step.
  constexpr uint64_t block = 64;
  while (i + block <= steps) {
    const StepBits bits = step_bits(x, i);
    if (~(bits.up | bits.down) != 0) {
      for (const uint64_t end = i + block; i < end; ++i)
        scan_step<with_minima, store, refined>(x, i, s, maxima, minima);
      continue;
    }
    const double first_pos = static_cast<double>(i) - static_cast<double>(s.plateau) * 0.5;
    append_turns<store, refined>(x, i, bits.down & ((bits.up << 1) | s.rising), first_pos, s.plateau, maxima);
    if (with_minima)
      append_turns<store, refined>(x, i, bits.up & ((bits.down << 1) | s.falling), first_pos, s.plateau, minima);
    s.rising = (bits.up >> 63) != 0;
    s.falling = (bits.down >> 63) != 0;
    s.plateau = 0;
    i += block;
  }
  for (; i < steps; ++i) scan_step<with_minima, store, refined>(x, i, s, maxima, minima);
}

void append(ExtremumList &list, double pos, double val) {
  list.pos[list.count] = pos;
  list.val[list.count] = val;
  ++list.count;
}

template <bool with_minima>
int find_extrema(const double *x, uint64_t n, ExtremumList &maxima, ExtremumList &minima) {
  maxima.count = 0;
  if (with_minima) minima.count = 0;
  if (n == 0) return 1;

  append(maxima, 0.0, x[0]);
  if (with_minima) append(minima, 0.0, x[0]);
  if (n == 1) return 1;

  scan_interior<with_minima, true>(x, n, maxima, minima);

  const double last = static_cast<double>(n - 1);
  append(maxima, last, x[n - 1]);
  extrapolate_ends<true>(maxima, n);
  if (!with_minima) return 1;
  append(minima, last, x[n - 1]);
  extrapolate_ends<false>(minima, n);
  return interior_signs_ok(maxima, minima);
}

// The lengths that find_extrema will give the two lists, from a scan that
// stores nothing.
void count_extrema(const double *x, uint64_t n, uint64_t *n_max, uint64_t *n_min) {
  ExtremumList maxima{nullptr, nullptr, 1};
  ExtremumList minima{nullptr, nullptr, 1};
  if (n >= 2) scan_interior<true, false>(x, n, maxima, minima);
  *n_max = n == 0 ? 0 : maxima.count + (n >= 2);
  *n_min = n == 0 ? 0 : minima.count + (n >= 2);
}

}  // namespace

void sift_find_turns(const double *x, uint64_t n, double *max_pos, double *max_val, uint64_t *max_count,
                     double *min_pos, double *min_val, uint64_t *min_count) {
  ExtremumList maxima{max_pos, max_val, 0};
  ExtremumList minima{min_pos, min_val, 0};
  if (n >= 2) scan_interior<true, true, true>(x, n, maxima, minima);
  *max_count = maxima.count;
  *min_count = minima.count;
}

extern "C" int emd_find_extrema(const double *x, uint64_t n, double *max_pos, double *max_val,
                                uint64_t *max_count, double *min_pos, double *min_val,
                                uint64_t *min_count) {
  ExtremumList maxima{max_pos, max_val, 0};
  ExtremumList minima{min_pos, min_val, 0};
  const int signs_ok = find_extrema<true>(x, n, maxima, minima);
  *max_count = maxima.count;
  *min_count = minima.count;
  return signs_ok;
}

extern "C" void emd_find_maxima(const double *x, uint64_t n, double *max_pos, double *max_val,
                                uint64_t *max_count) {
  ExtremumList maxima{max_pos, max_val, 0};
  ExtremumList unused{nullptr, nullptr, 0};
  find_extrema<false>(x, n, maxima, unused);
  *max_count = maxima.count;
}

// .Call entry: list(maxima positions, maxima values, minima positions, minima
// values). `x` must be a double vector; it is read, never modified.
//
// The lists are counted first and then written straight into result vectors
// of their exact lengths. Scratch arrays of n doubles each, copied into the
// results afterwards, would touch about as much fresh memory again as the
// results themselves, which costs more than the counting scan. With nothing
// but R objects allocated, an allocation error leaves nothing behind.
extern "C" SEXP extremaPoints(SEXP x) {
  const double *data = REAL(x);  // refuses anything but a double vector
  const uint64_t n = static_cast<uint64_t>(XLENGTH(x));

  uint64_t n_max = 0, n_min = 0;
  count_extrema(data, n, &n_max, &n_min);

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  const uint64_t lengths[4] = {n_max, n_max, n_min, n_min};
  double *lists[4];
  for (int k = 0; k < 4; ++k) {
    SEXP v = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(lengths[k]));
    SET_VECTOR_ELT(out, k, v);
    lists[k] = REAL(v);
  }
  emd_find_extrema(data, n, lists[0], lists[1], &n_max, lists[2], lists[3], &n_min);
  UNPROTECT(1);
  return out;
}
