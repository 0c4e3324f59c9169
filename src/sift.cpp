// Sifting for empirical mode decomposition, one mode per call.
//
// A sift finds the extrema of the sifted signal h, draws the upper and the
// lower envelope through them (the not-a-knot cubic spline at every sample),
// and subtracts their mean from h in place. Both envelopes, their mean and
// the statistics of the stopping rules are produced in one pass over h, and
// the extrema for the next sift in a second, with no vector of the signal's
// length allocated per sift: at millions of samples, fresh pages from the
// kernel cost more than the arithmetic.
//
// The envelopes carry the bits of the .Fortran spline routine on the same
// points: the slopes follow its elimination for not-a-knot ends operation for
// operation (keeping only the pivots, since the widths and divided
// differences are recomputed by the same operations), and the evaluation
// uses its cubic on each interval, with each sample given to the interval
// that its interval search gives it.
//
// The work of a decomposition lives in an engine, an external pointer whose
// finalizer releases everything, so that an error or an interrupt between
// (or inside) calls leaks nothing. The engine works on the signal scaled by a
// power of two that brings its largest magnitude into [1, 2): the
// decomposition of 2^k x is then 2^k times that of x, bit for bit, and sums
// of squares can neither overflow nor underflow.

#include "morvik.h"

#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Under AddressSanitizer the buffers come from malloc, whose blocks it guards.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVIK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVIK_ASAN 1
#endif
#if (defined(__unix__) || defined(__APPLE__)) && !defined(MORVIK_ASAN)
#include <sys/mman.h>
#define MORVIK_HAVE_MMAP 1
#endif

namespace {

enum Rule { RULE_RILLING = 0, RULE_SD = 1, RULE_S_NUMBER = 2, RULE_FIXED = 3 };
enum StopReason { STOP_RULE = 1, STOP_EXTREMA = 2, STOP_MAX_SIFT = 3 };
enum EndReason { END_NONE = 0, END_EXTREMA = 1, END_NEGLIGIBLE = 2 };

struct Settings {
  int rule;
  int max_sift;
  double sd_tol;
  int s_number;
  double theta1;
  double theta2;
  double alpha;
  double residue_tol;
};
constexpr int settings_length = 8;

struct Engine {
  uint64_t n;
  int exponent;         // the signal is the scaled signal times 2^exponent
  double peak;          // largest magnitude of the scaled signal
  Settings settings;
  double *residue;      // what is left of the scaled signal
  double *max_pos, *max_val, *min_pos, *min_val;  // extremum lists
  double *max_slope, *min_slope, *max_pivot, *min_pivot;  // spline slopes, pivots
  double **modes;
  int n_modes;
  int mode_capacity;
  int end;              // why no further mode was found (EndReason)
  bool busy;            // set while a mode is sifted; left set by an interrupt
  bool consumed;        // the result has been taken
};

// Buffers of the signal's length are mapped from the kernel and unmapped when
// released. From the C heap, which R's own large vectors have made to hand
// out blocks of that size, freed modes would stay with the process while the
// result matrix is allocated beside them, doubling the peak memory.
constexpr size_t mapped_bytes = 1 << 16;

uint64_t list_capacity(uint64_t n) { return n / 2 + 4; }

double *allocate_doubles(uint64_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  const size_t bytes = count * sizeof(double);
#ifdef MORVIK_HAVE_MMAP
  if (bytes >= mapped_bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<double *>(p);
  }
#endif
  return static_cast<double *>(std::malloc(bytes));
}

void release_doubles(double *&p, uint64_t count) {
  if (p == nullptr) return;
  if (count == 0) count = 1;
#ifdef MORVIK_HAVE_MMAP
  if (count * sizeof(double) >= mapped_bytes) {
    munmap(p, count * sizeof(double));
    p = nullptr;
    return;
  }
#endif
  std::free(p);
  p = nullptr;
}

// The engine's lists of extrema and their spline work, each of
// list_capacity(n) doubles: allocated and released as one set.
struct ListBuffers {
  double **p[8];
};

ListBuffers list_buffers(Engine *e) {
  return {{&e->max_pos, &e->max_val, &e->min_pos, &e->min_val,
           &e->max_slope, &e->min_slope, &e->max_pivot, &e->min_pivot}};
}

void release_scratch(Engine *e) {
  for (double **p : list_buffers(e).p) release_doubles(*p, list_capacity(e->n));
}

void release_buffers(Engine *e) {
  release_scratch(e);
  release_doubles(e->residue, e->n);
  for (int k = 0; k < e->n_modes; ++k) release_doubles(e->modes[k], e->n);
  std::free(e->modes);
  e->modes = nullptr;
  e->n_modes = 0;
  e->mode_capacity = 0;
}

void finalize_engine(SEXP ptr) {
  Engine *e = static_cast<Engine *>(R_ExternalPtrAddr(ptr));
  if (e == nullptr) return;
  release_buffers(e);
  std::free(e);
  R_ClearExternalPtr(ptr);
}

SEXP engine_tag() { return Rf_install("morvik_emd_engine"); }

Engine *engine_of(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != engine_tag())
    Rf_error("not a sifting engine");
  Engine *e = static_cast<Engine *>(R_ExternalPtrAddr(ptr));
  if (e == nullptr) Rf_error("the sifting engine has been released");
  if (e->consumed) Rf_error("the sifting engine's result has already been taken");
  if (e->busy) Rf_error("the sifting engine was interrupted");
  return e;
}


// ---- envelope spline --------------------------------------------------------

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
bool envelope_slopes(SlopeSolver &a, SlopeSolver &b) {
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
// samples are then evaluated without a branch. A sample t goes to the first
// interval whose right end lies beyond it, the last interval taking
// everything up to its right end, as the routine's search for increasing
// points has it. Consecutive extrema of one kind lie at least two samples
// apart (an extremum of the other kind lies between them), and an anchor at
// least one sample from its neighbour, so from one sample to the next the
// interval advances by one at most.
struct EnvelopeCursor {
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
    // The interval of each sample, as the count of right ends passed: a mark
    // at the first sample past each right end, summed along the block.
    std::memset(passed, 0, t1 - t0);
    for (uint64_t q = first; q < through; ++q) passed[static_cast<uint64_t>(std::ceil(x[q])) - t0] = 1;
    uint64_t k = 0;
    for (uint64_t t = t0; t < t1; ++t) {
      k += passed[t - t0];
      const double s = static_cast<double>(t) - x1[k];
      out[t - t0] = f1[k] + s * (d1[k] + s * (c2[k] + s * c3[k]));
    }
    r = through;
  }
};

// What one sift measured.
struct SiftStats {
  double mean_energy;    // sum of squared mean envelope
  double signal_energy;  // sum of squared h before the sift
  uint64_t over_theta1;  // interior samples where |mean| > theta1 * amplitude
  uint64_t over_theta2;  // and where |mean| > theta2 * amplitude
  double widest;         // largest distance between the envelopes
  uint64_t zero_crossings;  // of h after the sift
};

// h <- h - (upper + lower) / 2, the envelopes through the extremum lists
// whose slopes are in e's buffers. The envelopes are evaluated a block of
// samples at a time, each along its own intervals, then combined.
SiftStats subtract_mean(Engine *e, double *h, uint64_t n_max, uint64_t n_min) {
  const Settings &s = e->settings;
  EnvelopeCursor upper, lower;
  upper.start(e->max_pos, e->max_val, e->max_slope, n_max);
  lower.start(e->min_pos, e->min_val, e->min_slope, n_min);
  SiftStats st{0.0, 0.0, 0, 0, 0.0, 0};
  const uint64_t n = e->n;
  constexpr uint64_t block = EnvelopeCursor::block;
  double u[block], l[block];
  upper.fill(0, 1, u);
  lower.fill(0, 1, l);
  bool was_positive = h[0] - (u[0] + l[0]) * 0.5 > 0;
  upper.r = 1;
  lower.r = 1;
  for (uint64_t t0 = 0; t0 < n; t0 += block) {
    const uint64_t t1 = n - t0 < block ? n : t0 + block;
    upper.fill(t0, t1, u);
    lower.fill(t0, t1, l);
    double *hb = h + t0;
    for (uint64_t i = 0; i < t1 - t0; ++i) {
      const double mean = (u[i] + l[i]) * 0.5;
      const double old = hb[i];
      const double updated = old - mean;
      hb[i] = updated;
      st.signal_energy += old * old;
      st.mean_energy += mean * mean;
      const double amplitude = (u[i] - l[i]) * 0.5;
      const double size = std::fabs(mean);
      st.over_theta1 += size > s.theta1 * amplitude;
      st.over_theta2 += size > s.theta2 * amplitude;
      st.widest = u[i] - l[i] > st.widest ? u[i] - l[i] : st.widest;
      const bool positive = updated > 0;
      st.zero_crossings += positive != was_positive;
      was_positive = positive;
    }
  }
  // The first and last samples are the envelopes' anchors, where they meet
  // by construction: only the samples between them are judged.
  const uint64_t anchors[2] = {0, n - 1};
  for (uint64_t t : anchors) {
    upper.r = 1;
    lower.r = 1;
    upper.fill(t, t + 1, u);
    lower.fill(t, t + 1, l);
    const double mean = (u[0] + l[0]) * 0.5;
    const double amplitude = (u[0] - l[0]) * 0.5;
    st.over_theta1 -= std::fabs(mean) > s.theta1 * amplitude;
    st.over_theta2 -= std::fabs(mean) > s.theta2 * amplitude;
  }
  return st;
}

// Extrema of h into the engine's lists; returns the number of interior
// turning points. Each list holds at most n / 2 + 2 entries: interior maxima
// and minima alternate and lie on distinct samples, so neither kind has more
// than (n - 1) / 2.
uint64_t find_extrema(Engine *e, const double *h, uint64_t *n_max, uint64_t *n_min) {
  emd_find_extrema(h, e->n, e->max_pos, e->max_val, n_max, e->min_pos, e->min_val, n_min);
  if (e->n < 2) return 0;
  return *n_max + *n_min - 4;
}

// The envelopes' slopes for the current lists.
void find_slopes(Engine *e, uint64_t n_max, uint64_t n_min) {
  SlopeSolver upper, lower;
  upper.begin(e->max_pos, e->max_val, e->max_slope, e->max_pivot, n_max);
  lower.begin(e->min_pos, e->min_val, e->min_slope, e->min_pivot, n_min);
  if (!envelope_slopes(upper, lower)) Rf_error("the envelope spline met a zero pivot");
}

uint64_t count_difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Sifts the next mode out of the residue. Returns false, with e->end set, when
// the residue has fewer than two interior extrema or is negligible; otherwise
// appends the mode and fills diag with: sifts, stop reason, final criterion,
// interior extrema and zero crossings of the mode.
bool sift_mode(Engine *e, double *diag) {
  const Settings &s = e->settings;
  const uint64_t n = e->n;
  uint64_t n_max = 0, n_min = 0;
  if (n < 3 || find_extrema(e, e->residue, &n_max, &n_min) < 2) {
    e->end = END_EXTREMA;
    return false;
  }
  if (e->n_modes == e->mode_capacity) {
    const int capacity = e->mode_capacity == 0 ? 16 : 2 * e->mode_capacity;
    double **grown = static_cast<double **>(std::realloc(e->modes, capacity * sizeof(double *)));
    if (grown == nullptr) Rf_error("cannot allocate the list of modes");
    e->modes = grown;
    e->mode_capacity = capacity;
  }
  double *h = allocate_doubles(n);
  if (h == nullptr) Rf_error("cannot allocate a mode of %.0f samples", static_cast<double>(n));
  e->modes[e->n_modes++] = h;  // owned by the engine from here on
  std::memcpy(h, e->residue, n * sizeof(double));

  int sifts = 0;
  int settled = 0;
  uint64_t last_extrema = UINT64_MAX, last_crossings = UINT64_MAX;
  int stop = 0;
  double criterion = NA_REAL;
  uint64_t extrema = 0;
  SiftStats st;
  e->busy = true;
  for (;;) {
    find_slopes(e, n_max, n_min);
    st = subtract_mean(e, h, n_max, n_min);
    ++sifts;
    if (!std::isfinite(st.mean_energy) || !std::isfinite(st.signal_energy))
      Rf_error("sifting produced values that are not finite");
    if (sifts == 1 && e->n_modes > 1 && s.residue_tol > 0 && st.widest <= s.residue_tol * e->peak) {
      // What is left hardly oscillates: rounding noise, not a mode.
      e->busy = false;
      release_doubles(e->modes[--e->n_modes], n);
      e->end = END_NEGLIGIBLE;
      return false;
    }
    extrema = find_extrema(e, h, &n_max, &n_min);
    const uint64_t crossings = st.zero_crossings;
    const bool imf = count_difference(extrema, crossings) <= 1;
    bool done = false;
    switch (s.rule) {
      case RULE_RILLING: {
        const double judged = static_cast<double>(n - 2);
        criterion = static_cast<double>(st.over_theta1) / judged;
        done = imf && st.over_theta2 == 0 && criterion <= s.alpha;
        break;
      }
      case RULE_SD:
        criterion = st.mean_energy / st.signal_energy;
        done = imf && st.mean_energy < s.sd_tol * st.signal_energy;
        break;
      case RULE_S_NUMBER:
        settled = imf && extrema == last_extrema && crossings == last_crossings ? settled + 1 : 0;
        last_extrema = extrema;
        last_crossings = crossings;
        criterion = settled;
        done = settled >= s.s_number;
        break;
      default:
        criterion = st.mean_energy / st.signal_energy;
        break;
    }
    if (done) stop = STOP_RULE;
    else if (extrema < 2) stop = STOP_EXTREMA;
    else if (sifts >= s.max_sift) stop = STOP_MAX_SIFT;
    if (stop != 0) break;
    R_CheckUserInterrupt();
  }
  for (uint64_t t = 0; t < n; ++t) e->residue[t] -= h[t];
  e->busy = false;
  diag[0] = sifts;
  diag[1] = stop;
  diag[2] = criterion;
  diag[3] = static_cast<double>(extrema);
  diag[4] = static_cast<double>(st.zero_crossings);
  return true;
}

// dst = src * 2^k, element by element, with one rounding at most: a factor
// beyond the range of doubles is applied in two steps, the first of which
// (an increase) is exact. Returns whether every result is finite.
bool scale_by_power_of_two(double *dst, const double *src, uint64_t n, int k) {
  const double first = std::ldexp(1.0, k > 1023 ? k - 1023 : k);
  const double second = k > 1023 ? std::ldexp(1.0, 1023) : 1.0;
  bool finite = true;
  for (uint64_t t = 0; t < n; ++t) {
    dst[t] = (src[t] * first) * second;
    finite = finite && std::isfinite(dst[t]);
  }
  return finite;
}

Settings read_settings(SEXP settings) {
  if (TYPEOF(settings) != REALSXP || XLENGTH(settings) != settings_length)
    Rf_error("sifting settings must be a double vector of length %d", settings_length);
  const double *v = REAL(settings);
  for (int i = 0; i < settings_length; ++i)
    if (!std::isfinite(v[i])) Rf_error("sifting settings must be finite");
  Settings s;
  if (v[0] != 0 && v[0] != 1 && v[0] != 2 && v[0] != 3) Rf_error("unknown stopping rule");
  s.rule = static_cast<int>(v[0]);
  if (v[1] < 1 || v[1] > INT_MAX || v[1] != std::floor(v[1]))
    Rf_error("the sift limit must be a whole number of at least 1");
  s.max_sift = static_cast<int>(v[1]);
  if (v[3] < 1 || v[3] > INT_MAX || v[3] != std::floor(v[3]))
    Rf_error("the S-number must be a whole number of at least 1");
  s.s_number = static_cast<int>(v[3]);
  const int thresholds[] = {2, 4, 5, 6, 7};
  for (int i : thresholds)
    if (v[i] < 0) Rf_error("sifting thresholds must be non-negative");
  s.sd_tol = v[2];
  s.theta1 = v[4];
  s.theta2 = v[5];
  s.alpha = v[6];
  s.residue_tol = v[7];
  return s;
}

}  // namespace

// .Call entry: a new engine for the signal x (a double vector of finite
// values), with settings c(rule, max.sift, sd.tol, s.number, theta1, theta2,
// alpha, residue.tol); rule 0 is the three-threshold rule, 1 the energy
// ratio, 2 the S-number, 3 a fixed number of sifts.
extern "C" SEXP emdEngine(SEXP x, SEXP settings) {
  if (TYPEOF(x) != REALSXP) Rf_error("the signal must be a double vector");
  const Settings s = read_settings(settings);
  const uint64_t n = static_cast<uint64_t>(XLENGTH(x));
  const double *data = REAL(x);
  double peak = 0.0;
  for (uint64_t t = 0; t < n; ++t) {
    if (!std::isfinite(data[t])) Rf_error("the signal must hold finite values only");
    const double a = std::fabs(data[t]);
    if (a > peak) peak = a;
  }
  // peak * 2^-exponent lies in [1, 2); a zero signal is left as it is.
  int exponent = 0;
  if (peak > 0) {
    std::frexp(peak, &exponent);
    exponent -= 1;
  }

  Engine *e = static_cast<Engine *>(std::calloc(1, sizeof(Engine)));
  if (e == nullptr) Rf_error("cannot allocate a sifting engine");
  SEXP ptr = PROTECT(R_MakeExternalPtr(e, engine_tag(), R_NilValue));
  R_RegisterCFinalizerEx(ptr, finalize_engine, TRUE);
  e->n = n;
  e->exponent = exponent;
  e->settings = s;
  e->residue = allocate_doubles(n);
  bool ok = e->residue != nullptr;
  for (double **p : list_buffers(e).p) {
    *p = allocate_doubles(list_capacity(n));
    ok = ok && *p != nullptr;
  }
  if (!ok) Rf_error("cannot allocate the sifting work space for %.0f samples", static_cast<double>(n));
  scale_by_power_of_two(e->residue, data, n, -exponent);
  scale_by_power_of_two(&e->peak, &peak, 1, -exponent);
  UNPROTECT(1);
  return ptr;
}

// .Call entry: sifts the engine's next mode. Returns NULL when there is none,
// else c(sifts, stop reason, criterion, extrema, zero crossings), the stop
// reason being 1 for the rule, 2 for too few extrema, 3 for the sift limit.
extern "C" SEXP emdEngineMode(SEXP engine) {
  Engine *e = engine_of(engine);
  if (e->end != END_NONE) return R_NilValue;
  double diag[5];
  if (!sift_mode(e, diag)) return R_NilValue;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
  std::memcpy(REAL(out), diag, sizeof diag);
  UNPROTECT(1);
  return out;
}

// .Call entry: the engine's modes as an n x max(columns, modes) matrix (the
// columns beyond the modes are zero), and the residue, both in the signal's
// scale, with the reason why the last mode was the last (0 none yet, 1 too
// few extrema, 2 a negligible residue) and whether every value is finite. The
// engine's memory is released as the result is written.
extern "C" SEXP emdEngineResult(SEXP engine, SEXP columns) {
  Engine *e = engine_of(engine);
  if (TYPEOF(columns) != INTSXP || XLENGTH(columns) != 1 || INTEGER(columns)[0] == NA_INTEGER ||
      INTEGER(columns)[0] < 0)
    Rf_error("the number of columns must be a non-negative integer");
  const uint64_t n = e->n;
  const int k = INTEGER(columns)[0] > e->n_modes ? INTEGER(columns)[0] : e->n_modes;
  if (n > INT_MAX || (n > 0 && static_cast<double>(k) * static_cast<double>(n) >
                                   static_cast<double>(R_XLEN_T_MAX)))
    Rf_error("the matrix of modes would be too large");
  // The scratch goes first, so that the matrix does not come on top of it;
  // from here on the engine serves no further call.
  e->consumed = true;
  release_scratch(e);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP imf = Rf_allocMatrix(REALSXP, static_cast<int>(n), k);
  SET_VECTOR_ELT(out, 0, imf);
  SEXP residue = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n));
  SET_VECTOR_ELT(out, 1, residue);
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(e->end));
  bool finite = true;
  double *column = REAL(imf);
  for (int m = 0; m < k; ++m, column += n) {
    if (m < e->n_modes) {
      finite = scale_by_power_of_two(column, e->modes[m], n, e->exponent) && finite;
      release_doubles(e->modes[m], n);
    } else {
      std::memset(column, 0, n * sizeof(double));
    }
  }
  finite = scale_by_power_of_two(REAL(residue), e->residue, n, e->exponent) && finite;
  SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(finite));
  release_buffers(e);
  UNPROTECT(1);
  return out;
}
