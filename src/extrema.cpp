// Local maxima and minima of a signal for the sifting step of empirical mode
// decomposition. Plateaus are placed at their middle, and the first and last
// samples are added to both lists as envelope anchors, which a straight line
// through the two nearest turning points may raise (maxima) or lower (minima).

#include "morvik.h"

#include <cstring>

namespace {

struct ExtremumList {
  double *pos;
  double *val;
  uint64_t count;
};

// Scan state between steps. A step compares x[i+1] with x[i]: rising, falling,
// or level (equal samples, or a NaN on either side, since every comparison
// with NaN is false). `rising` and `falling` are both false until the first
// non-level step; `plateau` counts level steps since the last non-level one.
struct ScanState {
  bool rising = false;
  bool falling = false;
  int64_t plateau = 0;
  bool signs_ok = true;
};

// One step, written without data-dependent branches: the candidate turning
// point is always stored at the end of its list and the count only advances
// when it is a real one. On noisy signals every other step turns, and a branch
// per step would be mispredicted half of the time. The stores stay within the
// n-element arrays: a list gains at most one entry every two steps.
template <bool with_minima>
inline void scan_step(const double *x, uint64_t i, ScanState &s, ExtremumList &maxima,
                      ExtremumList &minima) {
  const double a = x[i];
  const double b = x[i + 1];
  const bool up = b > a;
  const bool down = b < a;
  const double pos = static_cast<double>(i) - static_cast<double>(s.plateau) * 0.5;

  maxima.pos[maxima.count] = pos;
  maxima.val[maxima.count] = a;
  const bool closes_max = down & s.rising;
  maxima.count += closes_max;
  if (with_minima) {
    minima.pos[minima.count] = pos;
    minima.val[minima.count] = a;
    const bool closes_min = up & s.falling;
    minima.count += closes_min;
    s.signs_ok = s.signs_ok & (!closes_max | (a > 0)) & (!closes_min | (a < 0));
  }

  s.rising = up | (s.rising & !down);
  s.falling = down | (s.falling & !up);
  s.plateau = (up | down) ? 0 : s.plateau + 1;
}

// True when the `len` steps from i on all rise (want_up) or all fall. Written
// as a plain reduction so that the compiler can vectorise it.
inline bool steps_all(const double *x, uint64_t i, bool want_up) {
  constexpr int len = 8;
  int all = 1;
  if (want_up) {
    for (int k = 0; k < len; ++k) all &= (x[i + k + 1] > x[i + k]);
  } else {
    for (int k = 0; k < len; ++k) all &= (x[i + k + 1] < x[i + k]);
  }
  return all != 0;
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

template <bool with_minima>
int find_extrema(const double *x, uint64_t n, ExtremumList &maxima, ExtremumList &minima) {
  maxima.count = 0;
  if (with_minima) minima.count = 0;
  if (n == 0) return 1;

  maxima.pos[0] = 0.0;
  maxima.val[0] = x[0];
  maxima.count = 1;
  if (with_minima) {
    minima.pos[0] = 0.0;
    minima.val[0] = x[0];
    minima.count = 1;
  }
  if (n == 1) return 1;

  ScanState s;
  const uint64_t steps = n - 1;
  uint64_t i = 0;
  // A block of steps that keeps going the current way records nothing and
  // leaves the state as it is (with the plateau counter reset), so smooth
  // signals are crossed a block at a time.
  constexpr uint64_t block = 8;
  while (i + block <= steps) {
    if ((s.rising || s.falling) && steps_all(x, i, s.rising)) {
      s.plateau = 0;
      i += block;
      continue;
    }
    for (const uint64_t end = i + block; i < end; ++i) scan_step<with_minima>(x, i, s, maxima, minima);
  }
  for (; i < steps; ++i) scan_step<with_minima>(x, i, s, maxima, minima);

  const double last = static_cast<double>(n - 1);
  maxima.pos[maxima.count] = last;
  maxima.val[maxima.count] = x[n - 1];
  ++maxima.count;
  extrapolate_ends<true>(maxima, n);
  if (with_minima) {
    minima.pos[minima.count] = last;
    minima.val[minima.count] = x[n - 1];
    ++minima.count;
    extrapolate_ends<false>(minima, n);
  }
  return s.signs_ok ? 1 : 0;
}

SEXP list_vector(const double *src, uint64_t count) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count)));
  if (count > 0) std::memcpy(REAL(out), src, count * sizeof(double));
  UNPROTECT(1);
  return out;
}

}  // namespace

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
extern "C" SEXP extremaPoints(SEXP x) {
  const double *data = REAL(x);  // refuses anything but a double vector
  const uint64_t n = static_cast<uint64_t>(XLENGTH(x));

  // Scratch from R's transient allocator: reclaimed when the call ends,
  // whether it returns or an allocation below fails.
  double *scratch[4];
  for (double *&s : scratch) s = reinterpret_cast<double *>(R_alloc(n, sizeof(double)));

  uint64_t n_max = 0, n_min = 0;
  emd_find_extrema(data, n, scratch[0], scratch[1], &n_max, scratch[2], scratch[3], &n_min);

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  const uint64_t counts[4] = {n_max, n_max, n_min, n_min};
  for (int k = 0; k < 4; ++k) SET_VECTOR_ELT(out, k, list_vector(scratch[k], counts[k]));
  UNPROTECT(1);
  return out;
}
