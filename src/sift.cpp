// Sifting for empirical mode decomposition, one mode at a time.
//
// A sift finds the extrema of the sifted signal h, draws the upper and the
// lower envelope through them (envelope.h: the not-a-knot cubic spline at
// every sample), and subtracts their mean from h in place. Both envelopes,
// their mean and the statistics of the stopping rules are produced in one
// pass over h, and the extrema for the next sift in a second, with no vector
// of the signal's length allocated per sift: at millions of samples, fresh
// pages from the kernel cost more than the arithmetic.
//
// The core (sift::Engine) uses no R API. The entries keep an engine in an
// external pointer whose finalizer releases it, so that an error or an
// interrupt between (or inside) calls leaks nothing.

#include "sift.h"

#include "entry.h"
#include "envelope.h"
#include "extrema.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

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

namespace sift {

namespace {

// Buffers of the signal's length are mapped from the kernel and unmapped when
// released (unless the engine's owner says otherwise: on threads that sift
// side by side, mapping and unmapping serialises them in the kernel, and the
// C heap's reuse of freed blocks is worth more). From the C heap, which R's own large vectors have made to hand
// out blocks of that size, freed modes would stay with the process while the
// result matrix is allocated beside them, doubling the peak memory.
constexpr size_t mapped_bytes = 1 << 16;

// Each extremum list holds at most n / 2 + 2 entries: interior maxima and
// minima alternate and lie on distinct samples, so neither kind has more than
// (n - 1) / 2.
uint64_t list_capacity(uint64_t n) { return n / 2 + 4; }

double *allocate_doubles(uint64_t count, bool mapped) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(double);
  void *p = nullptr;
#ifdef MORVIK_HAVE_MMAP
  if (mapped && bytes >= mapped_bytes) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    if (p == MAP_FAILED) p = nullptr;
  } else {
    p = std::malloc(bytes);
  }
#else
  p = std::malloc(bytes);
#endif
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<double *>(p);
}

void release_doubles(double *&p, uint64_t count, bool mapped) {
  if (p == nullptr) return;
  if (count == 0) count = 1;
#ifdef MORVIK_HAVE_MMAP
  if (mapped && count * sizeof(double) >= mapped_bytes) {
    munmap(p, count * sizeof(double));
    p = nullptr;
    return;
  }
#endif
  std::free(p);
  p = nullptr;
}

uint64_t count_difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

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

}  // namespace

// What one sift measured.
struct SiftStats {
  double mean_energy;    // sum of squared mean envelope
  double signal_energy;  // sum of squared h before the sift
  uint64_t over_theta1;  // interior samples where |mean| > theta1 * amplitude
  uint64_t over_theta2;  // and where |mean| > theta2 * amplitude
  double widest;         // largest distance between the envelopes
  uint64_t zero_crossings;  // of h after the sift
};

Engine::Engine(const double *x, uint64_t n, const Settings &settings, bool mapped)
    : n_(n), exponent_(0), peak_(0.0), settings_(settings), mapped_(mapped) {
  double peak = 0.0;
  for (uint64_t t = 0; t < n; ++t) {
    const double a = std::fabs(x[t]);
    if (a > peak) peak = a;
  }
  // peak * 2^-exponent lies in [1, 2); a zero signal is left as it is.
  if (peak > 0) {
    std::frexp(peak, &exponent_);
    exponent_ -= 1;
  }
  try {
    residue_ = allocate_doubles(n, mapped_);
    for (double **p : {&max_pos_, &max_val_, &min_pos_, &min_val_, &max_slope_, &min_slope_,
                       &max_pivot_, &min_pivot_})
      *p = allocate_doubles(list_capacity(n), mapped_);
  } catch (...) {
    release_scratch();
    release_doubles(residue_, n_, mapped_);
    throw;
  }
  scale_by_power_of_two(residue_, x, n, -exponent_);
  scale_by_power_of_two(&peak_, &peak, 1, -exponent_);
}

Engine::~Engine() {
  release_scratch();
  release_doubles(residue_, n_, mapped_);
  for (int k = 0; k < n_modes_; ++k) release_doubles(modes_[k], n_, mapped_);
  std::free(modes_);
}

void Engine::release_scratch() {
  for (double **p : {&max_pos_, &max_val_, &min_pos_, &min_val_, &max_slope_, &min_slope_,
                     &max_pivot_, &min_pivot_})
    release_doubles(*p, list_capacity(n_), mapped_);
}

// h <- h - (upper + lower) / 2, the envelopes through the extremum lists
// whose slopes are in the engine's buffers. The envelopes are evaluated a
// block of samples at a time, each along its own intervals, then combined.
SiftStats Engine::subtract_mean(double *h, uint64_t n_max, uint64_t n_min) {
  const Settings &s = settings_;
  envelope::Cursor upper, lower;
  upper.start(max_pos_, max_val_, max_slope_, n_max);
  lower.start(min_pos_, min_val_, min_slope_, n_min);
  SiftStats st{0.0, 0.0, 0, 0, 0.0, 0};
  const uint64_t n = n_;
  constexpr uint64_t block = envelope::Cursor::block;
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
// turning points.
uint64_t Engine::find_extrema(const double *h, uint64_t *n_max, uint64_t *n_min) {
  emd_find_extrema(h, n_, max_pos_, max_val_, n_max, min_pos_, min_val_, n_min);
  if (n_ < 2) return 0;
  return *n_max + *n_min - 4;
}

// The envelopes' slopes for the current lists.
void Engine::find_slopes(uint64_t n_max, uint64_t n_min) {
  envelope::SlopeSolver upper, lower;
  upper.begin(max_pos_, max_val_, max_slope_, max_pivot_, n_max);
  lower.begin(min_pos_, min_val_, min_slope_, min_pivot_, n_min);
  if (!envelope::solve_slopes(upper, lower))
    throw std::runtime_error("the envelope spline met a zero pivot");
}

// Sifting ends when the residue has fewer than two interior extrema or is
// negligible; otherwise the mode is appended to the engine's modes.
bool Engine::next_mode(ModeReport *report, bool (*interrupted)()) {
  const Settings &s = settings_;
  const uint64_t n = n_;
  if (end_ != END_NONE || busy_) return false;
  uint64_t n_max = 0, n_min = 0;
  if (n < 3 || find_extrema(residue_, &n_max, &n_min) < 2) {
    end_ = END_EXTREMA;
    return false;
  }
  if (n_modes_ == mode_capacity_) {
    const int capacity = mode_capacity_ == 0 ? 16 : 2 * mode_capacity_;
    double **grown = static_cast<double **>(std::realloc(modes_, capacity * sizeof(double *)));
    if (grown == nullptr) throw std::bad_alloc();
    modes_ = grown;
    mode_capacity_ = capacity;
  }
  double *h = allocate_doubles(n, mapped_);
  modes_[n_modes_++] = h;  // owned by the engine from here on
  std::memcpy(h, residue_, n * sizeof(double));

  int sifts = 0;
  int settled = 0;
  uint64_t last_extrema = UINT64_MAX, last_crossings = UINT64_MAX;
  int stop = 0;
  double criterion = 0.0;
  uint64_t extrema = 0;
  SiftStats st;
  busy_ = true;
  for (;;) {
    find_slopes(n_max, n_min);
    st = subtract_mean(h, n_max, n_min);
    ++sifts;
    if (!std::isfinite(st.mean_energy) || !std::isfinite(st.signal_energy))
      throw std::runtime_error("sifting produced values that are not finite");
    if (sifts == 1 && n_modes_ > 1 && s.residue_tol > 0 && st.widest <= s.residue_tol * peak_) {
      // What is left hardly oscillates: rounding noise, not a mode.
      busy_ = false;
      release_doubles(modes_[--n_modes_], n, mapped_);
      end_ = END_NEGLIGIBLE;
      return false;
    }
    extrema = find_extrema(h, &n_max, &n_min);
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
    if (interrupted != nullptr && interrupted()) return false;
  }
  for (uint64_t t = 0; t < n; ++t) residue_[t] -= h[t];
  busy_ = false;
  *report = {sifts, stop, criterion, extrema, st.zero_crossings};
  return true;
}

bool Engine::take_result(double *modes, int count, double *residue) {
  release_scratch();
  bool finite = true;
  double *column = modes;
  for (int m = 0; m < count; ++m, column += n_) {
    if (m < n_modes_) {
      finite = scale_by_power_of_two(column, modes_[m], n_, exponent_) && finite;
      release_doubles(modes_[m], n_, mapped_);
    } else {
      std::memset(column, 0, n_ * sizeof(double));
    }
  }
  finite = scale_by_power_of_two(residue, residue_, n_, exponent_) && finite;
  return finite;
}

}  // namespace sift

// ---- .Call entries ---------------------------------------------------------

namespace {

// An engine whose result has been taken, or that an interrupt or an error
// left in the middle of a mode, serves no further call.
struct Handle {
  sift::Engine *engine;
  bool consumed;
};

void finalize_engine(SEXP ptr) {
  Handle *h = static_cast<Handle *>(R_ExternalPtrAddr(ptr));
  if (h == nullptr) return;
  delete h->engine;
  delete h;
  R_ClearExternalPtr(ptr);
}

SEXP engine_tag() { return Rf_install("morvik_sift_engine"); }

Handle *handle_of(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != engine_tag())
    morvik::fail("morvik_error", "not a sifting engine");
  Handle *h = static_cast<Handle *>(R_ExternalPtrAddr(ptr));
  if (h == nullptr) morvik::fail("morvik_error", "the sifting engine has been released");
  if (h->consumed) morvik::fail("morvik_error", "the sifting engine's result has already been taken");
  if (h->engine->busy()) morvik::fail("morvik_error", "the sifting engine was interrupted");
  return h;
}

}  // namespace

SEXP sift::result_of(Engine *e, int columns) {
  const uint64_t n = e->length();
  const int k = columns > e->modes() ? columns : e->modes();
  if (n > INT_MAX || (n > 0 && static_cast<double>(k) * static_cast<double>(n) >
                                   static_cast<double>(R_XLEN_T_MAX)))
    morvik::fail("morvik_error", "the matrix of modes would be too large");
  // The scratch goes first, so that the matrix does not come on top of it.
  e->release_scratch();
  SEXP out = PROTECT(morvik::named_list({"modes", "residue", "end", "finite"}));
  SEXP residue = morvik::new_doubles(static_cast<R_xlen_t>(n));
  SET_VECTOR_ELT(out, 1, residue);
  SEXP imf = morvik::new_matrix(static_cast<int>(n), k);
  SET_VECTOR_ELT(out, 0, imf);
  const bool finite = e->take_result(REAL(imf), k, REAL(residue));
  SET_VECTOR_ELT(out, 2, morvik::new_integer(e->end()));
  SET_VECTOR_ELT(out, 3, morvik::new_flag(finite));
  UNPROTECT(1);
  return out;
}

sift::Settings sift::settings_of(SEXP list) {
  sift::Settings s;
  const std::string rule = morvik::text(list, "stop.rule");
  if (rule == "rilling") s.rule = sift::RULE_RILLING;
  else if (rule == "sd") s.rule = sift::RULE_SD;
  else if (rule == "s.number") s.rule = sift::RULE_S_NUMBER;
  else if (rule == "fixed") s.rule = sift::RULE_FIXED;
  else morvik::fail("morvik_error", "unknown stopping rule '%s'", rule.c_str());
  s.max_sift = morvik::whole(list, "max.sift", 1, INT_MAX);
  s.s_number = morvik::whole(list, "s.number", 1, INT_MAX);
  s.sd_tol = morvik::number(list, "sd.tol");
  const double *thresholds = morvik::numbers(list, "thresholds", 3);
  s.theta1 = thresholds[0];
  s.theta2 = thresholds[1];
  s.alpha = thresholds[2];
  s.residue_tol = morvik::number(list, "residue.tol");
  if (s.sd_tol < 0 || s.theta1 < 0 || s.theta2 < 0 || s.alpha < 0 || s.residue_tol < 0)
    morvik::fail("morvik_error", "sifting thresholds must be non-negative");
  return s;
}

extern "C" SEXP sift_engine_new(SEXP x, SEXP settings) {
  return morvik::guarded([&] {
    const double *data = morvik::doubles_of(x, "the signal");
    const sift::Settings s = sift::settings_of(settings);
    const uint64_t n = static_cast<uint64_t>(XLENGTH(x));
    for (uint64_t t = 0; t < n; ++t)
      if (!std::isfinite(data[t])) morvik::fail("morvik_error", "the signal must hold finite values only");
    SEXP ptr = PROTECT(morvik::r_call([] { return R_MakeExternalPtr(nullptr, engine_tag(), R_NilValue); }));
    R_RegisterCFinalizerEx(ptr, finalize_engine, TRUE);
    Handle *h = new Handle{nullptr, false};
    R_SetExternalPtrAddr(ptr, h);
    h->engine = new sift::Engine(data, n, s);
    UNPROTECT(1);
    return ptr;
  });
}

extern "C" SEXP sift_engine_next(SEXP engine) {
  return morvik::guarded([&]() -> SEXP {
    sift::Engine *e = handle_of(engine)->engine;
    sift::ModeReport r;
    if (!e->next_mode(&r, morvik::interrupt_pending)) {
      if (e->busy()) throw morvik::interrupted{};
      return R_NilValue;
    }
    SEXP out = morvik::new_doubles(5);
    double *v = REAL(out);
    v[0] = r.sifts;
    v[1] = r.stop;
    v[2] = r.criterion;
    v[3] = static_cast<double>(r.extrema);
    v[4] = static_cast<double>(r.zero_crossings);
    return out;
  });
}

extern "C" SEXP sift_engine_result(SEXP engine, SEXP columns) {
  return morvik::guarded([&] {
    Handle *h = handle_of(engine);
    sift::Engine *e = h->engine;
    const int wanted = morvik::integer_of(columns, "the number of columns");
    if (wanted < 0) morvik::fail("morvik_error", "the number of columns must not be negative");
    h->consumed = true;  // from here on the engine serves no further call
    SEXP out = PROTECT(sift::result_of(e, wanted));
    delete e;
    h->engine = nullptr;
    UNPROTECT(1);
    return out;
  });
}
