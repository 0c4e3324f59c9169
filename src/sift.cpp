// Sifting for empirical mode decomposition, one mode at a time.
//
// A sift finds the extrema of the sifted signal h, draws the upper and the
// lower envelope through them (envelope.h: the not-a-knot cubic spline at
// every sample), and subtracts their mean from h in place. Both envelopes,
// their mean and the statistics of the stopping rules are produced in one
// pass over h, and the extrema for the next sift in a second, with no vector
// of the signal's length allocated per sift: at millions of samples, fresh
// pages from the kernel cost more than the arithmetic. Beyond the ends of
// the record the envelopes go through the points that the boundary gives
// (see sift.h), written around the finder's lists in the same buffers.
//
// The core (sift::Engine) uses no R API. The entries keep an engine in an
// external pointer whose finalizer releases it, so that an error or an
// interrupt between (or inside) calls leaks nothing.

#include "sift.h"

#include "entry.h"
#include "envelope.h"
#include "extrema.h"
#include "sanitizer.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Under AddressSanitizer the buffers come from malloc, whose blocks it guards.
#if (defined(__unix__) || defined(__APPLE__)) && !defined(MORVIK_ASAN)
#include <sys/mman.h>
#include <unistd.h>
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

// The boundaries other than the anchors put up to `reflected` points of
// each kind beyond each end, and the end sample itself; the interior
// turning points are written `lead` entries into the buffers (the finder's
// lists, which begin with an anchor, `lead` - 1), so that the points before
// them fit in front.
constexpr uint64_t reflected = 3;
constexpr uint64_t lead = reflected + 1;

// Each extremum list holds at most n / 2 + 2 entries: interior maxima and
// minima alternate and lie on distinct samples, so neither kind has more than
// (n - 1) / 2. The extensions add up to `lead` entries at each end.
uint64_t list_capacity(uint64_t n) { return n / 2 + 4 + 2 * lead; }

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

// Gives the pages of a mapped buffer of `count` doubles beyond its first
// `keep` back to the kernel, keeping the mapping: they read as zeros when
// next touched. Without a mapping, nothing.
void discard_beyond(double *p, uint64_t keep, uint64_t count, bool mapped) {
#ifdef MORVIK_HAVE_MMAP
  if (p == nullptr || !mapped || count * sizeof(double) < mapped_bytes) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t from = (keep * sizeof(double) + page - 1) / page * page;
  const uint64_t bytes = count * sizeof(double);
  if (from < bytes) madvise(reinterpret_cast<char *>(p) + from, bytes - from, MADV_DONTNEED);
#else
  (void)p;
  (void)keep;
  (void)count;
  (void)mapped;
#endif
}

uint64_t count_difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// dst = src * 2^k (with `add`, dst = dst + src * 2^k), element by element,
// with one rounding at most for the product: a factor beyond the range of
// doubles is applied in two steps, the first of which (an increase) is
// exact. Returns whether every product is finite.
template <bool add = false>
bool scale_by_power_of_two(double *dst, const double *src, uint64_t n, int k) {
  const double first = std::ldexp(1.0, k > 1023 ? k - 1023 : k);
  const double second = k > 1023 ? std::ldexp(1.0, 1023) : 1.0;
  bool finite = true;
  for (uint64_t t = 0; t < n; ++t) {
    const double v = (src[t] * first) * second;
    finite = finite && std::isfinite(v);
    dst[t] = add ? dst[t] + v : v;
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
  bool finite;           // whether every value of h is finite after the sift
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
                       &max_pivot_, &min_pivot_, &max_coef_, &min_coef_})
      *p = allocate_doubles(list_capacity(n), mapped_);
  } catch (...) {
    release_scratch();
    release_doubles(residue_, n_, mapped_);
    throw;
  }
  scale_by_power_of_two(residue_, x, n, -exponent_);
  scale_by_power_of_two(&peak_, &peak, 1, -exponent_);
  double sum = 0.0;
  for (uint64_t t = 0; t < n; ++t) sum += residue_[t];
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  energy_ = 0.0;
  for (uint64_t t = 0; t < n; ++t) energy_ += (residue_[t] - mean) * (residue_[t] - mean);
}

Engine::~Engine() {
  release_scratch();
  release_doubles(residue_, n_, mapped_);
  for (int k = 0; k < n_modes_; ++k) release_doubles(modes_[k], n_, mapped_);
  std::free(modes_);
  std::free(mode_energy_);
}

void Engine::release_scratch() {
  for (double **p : {&max_pos_, &max_val_, &min_pos_, &min_val_, &max_slope_, &min_slope_,
                     &max_pivot_, &min_pivot_, &max_coef_, &min_coef_})
    release_doubles(*p, list_capacity(n_), mapped_);
}

// h <- h - (upper + lower) / 2, the envelopes through the extremum lists
// whose slopes are in the engine's buffers. The envelopes are evaluated a
// block of samples at a time, each along its own intervals, then combined.
// Only the statistics that the stopping rule reads are gathered: the
// energies (a chain of dependent additions, in the order of the samples)
// for "sd" and "fixed", the threshold counts for "rilling".
template <bool energies, bool thresholds>
SiftStats Engine::subtract_mean(double *h) {
  const Settings &s = settings_;
  envelope::Cursor upper, lower;
  upper.start(upper_.pos, upper_.val, max_slope_, max_pivot_, max_coef_, upper_.count);
  lower.start(lower_.pos, lower_.val, min_slope_, min_pivot_, min_coef_, lower_.count);
  SiftStats st{0.0, 0.0, 0, 0, 0.0, 0, true};
  const uint64_t n = n_;
  constexpr uint64_t block = envelope::Cursor::block;
  double u[block], l[block];
  upper.fill(0, 1, u);
  lower.fill(0, 1, l);
  bool was_positive = h[0] - (u[0] + l[0]) * 0.5 > 0;
  const double theta1 = s.theta1, theta2 = s.theta2;
  upper.r = 1;
  lower.r = 1;
  for (uint64_t t0 = 0; t0 < n; t0 += block) {
    const uint64_t t1 = n - t0 < block ? n : t0 + block;
    upper.fill(t0, t1, u);
    lower.fill(t0, t1, l);
    double *hb = h + t0;
    const uint64_t len = t1 - t0;
    uint64_t i = 0;
    double widest = st.widest;
    uint64_t over1 = 0, over2 = 0, crossings = 0;
    bool finite = true;
#if defined(__SSE2__)
    // Two samples at a time, each by the operations of the loop below: the
    // counts and the largest distance do not depend on the order of the
    // samples, the energies are added lane by lane in the order of the
    // samples.
    {
      const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
      const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
      const __m128d largest = _mm_set1_pd(DBL_MAX);
      const __m128d t1v = _mm_set1_pd(theta1), t2v = _mm_set1_pd(theta2);
      __m128d wide = _mm_set1_pd(widest), in_range = _mm_castsi128_pd(_mm_set1_epi64x(-1));
      __m128i over1v = _mm_setzero_si128(), over2v = _mm_setzero_si128();
      unsigned previous = was_positive ? 1u : 0u;
      for (; i + 2 <= len; i += 2) {
        const __m128d uv = _mm_loadu_pd(u + i), lv = _mm_loadu_pd(l + i);
        const __m128d mean = _mm_mul_pd(_mm_add_pd(uv, lv), half);
        const __m128d old = _mm_loadu_pd(hb + i);
        const __m128d updated = _mm_sub_pd(old, mean);
        _mm_storeu_pd(hb + i, updated);
        if (energies) {
          const __m128d old2 = _mm_mul_pd(old, old), mean2 = _mm_mul_pd(mean, mean);
          st.signal_energy += _mm_cvtsd_f64(old2);
          st.mean_energy += _mm_cvtsd_f64(mean2);
          st.signal_energy += _mm_cvtsd_f64(_mm_unpackhi_pd(old2, old2));
          st.mean_energy += _mm_cvtsd_f64(_mm_unpackhi_pd(mean2, mean2));
        } else {
          in_range = _mm_and_pd(in_range, _mm_cmple_pd(_mm_and_pd(updated, magnitude), largest));
        }
        const __m128d distance = _mm_sub_pd(uv, lv);
        if (thresholds) {
          const __m128d amplitude = _mm_mul_pd(distance, half);
          const __m128d size = _mm_and_pd(mean, magnitude);
          // A true comparison is all ones, -1 as an integer.
          over1v = _mm_sub_epi64(over1v, _mm_castpd_si128(_mm_cmpgt_pd(size, _mm_mul_pd(t1v, amplitude))));
          over2v = _mm_sub_epi64(over2v, _mm_castpd_si128(_mm_cmpgt_pd(size, _mm_mul_pd(t2v, amplitude))));
        }
        wide = _mm_max_pd(distance, wide);
        const unsigned positive = static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(updated, zero)));
        const unsigned changed = positive ^ (((positive << 1) | previous) & 3u);
        crossings += (changed & 1u) + (changed >> 1);
        previous = positive >> 1;
      }
      was_positive = previous != 0;
      const double w0 = _mm_cvtsd_f64(wide), w1 = _mm_cvtsd_f64(_mm_unpackhi_pd(wide, wide));
      widest = w1 > w0 ? w1 : w0;
      finite = _mm_movemask_pd(in_range) == 3;
      uint64_t counts[2];
      _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), over1v);
      over1 = counts[0] + counts[1];
      _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), over2v);
      over2 = counts[0] + counts[1];
    }
#endif
    for (; i < len; ++i) {
      const double mean = (u[i] + l[i]) * 0.5;
      const double old = hb[i];
      const double updated = old - mean;
      hb[i] = updated;
      if (energies) {
        st.signal_energy += old * old;
        st.mean_energy += mean * mean;
      } else {
        finite &= std::fabs(updated) <= DBL_MAX;
      }
      if (thresholds) {
        const double amplitude = (u[i] - l[i]) * 0.5;
        const double size = std::fabs(mean);
        over1 += size > theta1 * amplitude;
        over2 += size > theta2 * amplitude;
      }
      widest = u[i] - l[i] > widest ? u[i] - l[i] : widest;
      const bool positive = updated > 0;
      crossings += positive != was_positive;
      was_positive = positive;
    }
    st.widest = widest;
    st.over_theta1 += over1;
    st.over_theta2 += over2;
    st.zero_crossings += crossings;
    st.finite = st.finite && finite;
  }
  if (energies) st.finite = std::isfinite(st.mean_energy) && std::isfinite(st.signal_energy);
  // The first and last samples are the envelopes' anchors, where they meet
  // by construction: only the samples between them are judged. The cursors
  // stand at the last sample's interval.
  if (thresholds) {
    for (uint64_t t : {n - 1, uint64_t{0}}) {
      if (t == 0) upper.r = lower.r = 1;
      upper.fill(t, t + 1, u);
      lower.fill(t, t + 1, l);
      const double mean = (u[0] + l[0]) * 0.5;
      const double amplitude = (u[0] - l[0]) * 0.5;
      st.over_theta1 -= std::fabs(mean) > theta1 * amplitude;
      st.over_theta2 -= std::fabs(mean) > theta2 * amplitude;
    }
  }
  return st;
}

// Extrema of h into the engine's lists, extended beyond the ends as the
// boundary asks; returns the number of interior turning points.
uint64_t Engine::find_extrema(const double *h) {
  if (settings_.boundary == BOUNDARY_ANCHORS) {
    uint64_t n_max = 0, n_min = 0;
    const uint64_t at = lead - 1;
    emd_find_extrema(h, n_, max_pos_ + at, max_val_ + at, &n_max, min_pos_ + at, min_val_ + at, &n_min);
    upper_ = {max_pos_ + at, max_val_ + at, n_max};
    lower_ = {min_pos_ + at, min_val_ + at, n_min};
    return n_ < 2 ? 0 : n_max + n_min - 4;
  }
  // The interior turning points, at their vertices, go `lead` entries into
  // the buffers, and the extensions around them.
  uint64_t interior_max = 0, interior_min = 0;
  sift_find_turns(h, n_, max_pos_ + lead, max_val_ + lead, &interior_max, min_pos_ + lead, min_val_ + lead,
                  &interior_min);
  upper_ = {max_pos_ + lead, max_val_ + lead, interior_max};
  lower_ = {min_pos_ + lead, min_val_ + lead, interior_min};
  // Sifting needs two interior extrema, one of each kind at least.
  if (interior_max >= 1 && interior_min >= 1) extend_lists(h, interior_max, interior_min);
  return interior_max + interior_min;
}

namespace {

// One end of the record seen from inside: the interior entries of a list in
// order of their distance u from the end sample (u = p at the start,
// u = n - 1 - p at the end), and the samples counted from that end.
struct Side {
  bool right;
  double last;  // n - 1
  double u(double p) const { return right ? last - p : p; }
  double position(double distance) const { return right ? last - distance : distance; }
};

struct Nearest {
  const double *pos, *val;
  uint64_t count;
  bool right;
  double pos_at(uint64_t i) const { return pos[right ? count - 1 - i : i]; }
  double val_at(uint64_t i) const { return val[right ? count - 1 - i : i]; }
};

// Points beyond one end, as distances from it (decreasing: the nearest to
// the interior first) and values.
struct Extension {
  double u[lead], val[lead];
  uint64_t count = 0;
  void add(double distance, double value) {
    u[count] = distance;
    val[count] = value;
    ++count;
  }
};

// Whether the end sample (sample j = 0 from that end) is a maximum (+1), a
// minimum (-1) or neither (0) of the signal reflected there: a plateau at
// the end is the middle of the reflected plateau.
int end_kind_reflected(const double *h, uint64_t n, bool right) {
  const double e = right ? h[n - 1] : h[0];
  for (uint64_t j = 1; j < n; ++j) {
    const double v = right ? h[n - 1 - j] : h[j];
    if (v < e) return 1;
    if (v > e) return -1;
  }
  return 0;
}

// The extension of both lists reflected at the end sample.
void reflect_at_end(const Nearest &upper, const Nearest &lower, const Side &side, int end_kind,
                    double end_value, Extension &up, Extension &low) {
  if (end_kind > 0) up.add(0.0, end_value);
  if (end_kind < 0) low.add(0.0, end_value);
  for (uint64_t i = 0; i < reflected && i < upper.count; ++i)
    up.add(-side.u(upper.pos_at(i)), upper.val_at(i));
  for (uint64_t i = 0; i < reflected && i < lower.count; ++i)
    low.add(-side.u(lower.pos_at(i)), lower.val_at(i));
}

// The extension of both lists reflected at the outermost extremum; false
// when the end sample would lie outside the other kind's points, or when
// the points would not reach the end sample.
bool reflect_at_extremum(const Nearest &upper, const Nearest &lower, const Side &side, double end_value,
                         Extension &up, Extension &low) {
  const bool axis_is_max = side.u(upper.pos_at(0)) < side.u(lower.pos_at(0));
  const Nearest &same = axis_is_max ? upper : lower;
  const Nearest &other = axis_is_max ? lower : upper;
  Extension &same_ext = axis_is_max ? up : low;
  Extension &other_ext = axis_is_max ? low : up;
  if (axis_is_max ? end_value < other.val_at(0) : end_value > other.val_at(0)) return false;
  const double axis = side.u(same.pos_at(0));
  for (uint64_t i = 1; i <= reflected && i < same.count; ++i)
    same_ext.add(2.0 * axis - side.u(same.pos_at(i)), same.val_at(i));
  for (uint64_t i = 0; i < reflected && i < other.count; ++i)
    other_ext.add(2.0 * axis - side.u(other.pos_at(i)), other.val_at(i));
  return same_ext.count > 0 && same_ext.u[same_ext.count - 1] <= 0.0 &&
         other_ext.u[other_ext.count - 1] <= 0.0;
}

// The extension of both lists by the signal repeated with period n: the
// entries nearest the other end, and the end samples where they turn in the
// repeated signal.
void repeat_periodically(const Nearest &upper_far, const Nearest &lower_far, const Side &far_side,
                         const double *h, uint64_t n, bool right, Extension &up, Extension &low) {
  // This end's sample (u = 0) and the other end's (u = -1), each between its
  // neighbours in the repeated signal.
  const double here = right ? h[n - 1] : h[0];
  const double inward = right ? h[n - 2] : h[1];
  const double there = right ? h[0] : h[n - 1];
  const double beyond = right ? h[1] : h[n - 2];
  if (here > inward && here > there) up.add(0.0, here);
  if (here < inward && here < there) low.add(0.0, here);
  if (there > here && there > beyond) up.add(-1.0, there);
  if (there < here && there < beyond) low.add(-1.0, there);
  for (uint64_t i = 0; i < reflected && i < upper_far.count; ++i)
    up.add(-1.0 - far_side.u(upper_far.pos_at(i)), upper_far.val_at(i));
  for (uint64_t i = 0; i < reflected && i < lower_far.count; ++i)
    low.add(-1.0 - far_side.u(lower_far.pos_at(i)), lower_far.val_at(i));
}

}  // namespace

// Replaces the anchors of both lists by the points that the boundary puts
// beyond each end. The interior entries stay where the finder wrote them.
void Engine::extend_lists(const double *h, uint64_t interior_max, uint64_t interior_min) {
  const uint64_t n = n_;
  const double *up_pos = upper_.pos, *up_val = upper_.val;
  const double *low_pos = lower_.pos, *low_val = lower_.val;
  Extension ext[2][2];  // [side][upper, lower]
  for (int r = 0; r < 2; ++r) {
    const bool right = r == 1;
    const Side side{right, static_cast<double>(n - 1)};
    const Nearest upper{up_pos, up_val, interior_max, right};
    const Nearest lower{low_pos, low_val, interior_min, right};
    const double end_value = right ? h[n - 1] : h[0];
    Extension &up = ext[r][0], &low = ext[r][1];
    if (settings_.boundary == BOUNDARY_PERIODIC) {
      const Side far_side{!right, side.last};
      repeat_periodically(Nearest{up_pos, up_val, interior_max, !right},
                          Nearest{low_pos, low_val, interior_min, !right}, far_side, h, n, right, up, low);
    } else if (settings_.boundary == BOUNDARY_MIRROR ||
               !reflect_at_extremum(upper, lower, side, end_value, up, low)) {
      up.count = low.count = 0;
      reflect_at_end(upper, lower, side, end_kind_reflected(h, n, right), end_value, up, low);
    }
  }
  // The left extension goes in front of the first interior entry, nearest
  // first; the right one after the last.
  PointList *lists[2] = {&upper_, &lower_};
  const uint64_t interior[2] = {interior_max, interior_min};
  for (int k = 0; k < 2; ++k) {
    PointList &list = *lists[k];
    double *first_pos = list.pos, *first_val = list.val;
    const Extension &left = ext[0][k], &right = ext[1][k];
    for (uint64_t i = 0; i < left.count; ++i) {
      first_pos[-1 - static_cast<int64_t>(i)] = left.u[i];
      first_val[-1 - static_cast<int64_t>(i)] = left.val[i];
    }
    double *after_pos = first_pos + interior[k], *after_val = first_val + interior[k];
    for (uint64_t i = 0; i < right.count; ++i) {
      after_pos[i] = static_cast<double>(n - 1) - right.u[i];
      after_val[i] = right.val[i];
    }
    list.pos = first_pos - left.count;
    list.val = first_val - left.count;
    list.count = left.count + interior[k] + right.count;
  }
}

// The envelopes' slopes for the current lists.
void Engine::find_slopes() {
  envelope::SlopeSolver upper, lower;
  upper.begin(upper_.pos, upper_.val, max_slope_, max_pivot_, upper_.count, max_coef_);
  lower.begin(lower_.pos, lower_.val, min_slope_, min_pivot_, lower_.count, min_coef_);
  if (!envelope::solve_slopes(upper, lower))
    throw std::runtime_error("the envelope spline met a zero pivot");
}

// Sifting ends when the residue has fewer than two interior extrema or is
// negligible; otherwise the mode is appended to the engine's modes.
bool Engine::next_mode(ModeReport *report, bool (*interrupted)()) {
  const Settings &s = settings_;
  const uint64_t n = n_;
  if (end_ != END_NONE || busy_) return false;
  if (n < 3 || find_extrema(residue_) < 2) {
    end_ = END_EXTREMA;
    return false;
  }
  // The lists' buffers keep every page that the first mode (the most
  // extrema) touched; this mode needs fewer, and the modes kept grow by one.
  // The pages beyond what its extrema take go back to the kernel, so that
  // the peak memory is that of the first mode's lists or of the modes, not
  // of both.
  const uint64_t keep = (upper_.count > lower_.count ? upper_.count : lower_.count) + 2 * lead;
  for (double *p : {max_pos_, max_val_, min_pos_, min_val_, max_slope_, min_slope_, max_pivot_, min_pivot_,
                    max_coef_, min_coef_})
    discard_beyond(p, keep, list_capacity(n), mapped_);
  if (n_modes_ == mode_capacity_) {
    const int capacity = mode_capacity_ == 0 ? 16 : 2 * mode_capacity_;
    double **grown = static_cast<double **>(std::realloc(modes_, capacity * sizeof(double *)));
    if (grown == nullptr) throw std::bad_alloc();
    modes_ = grown;
    double *energies = static_cast<double *>(std::realloc(mode_energy_, capacity * sizeof(double)));
    if (energies == nullptr) throw std::bad_alloc();
    mode_energy_ = energies;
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
    find_slopes();
    switch (s.rule) {
      case RULE_RILLING: st = subtract_mean<false, true>(h); break;
      case RULE_S_NUMBER: st = subtract_mean<false, false>(h); break;
      default: st = subtract_mean<true, false>(h); break;
    }
    ++sifts;
    if (!st.finite) throw std::runtime_error("sifting produced values that are not finite");
    if (sifts == 1 && n_modes_ > 1 && s.residue_tol > 0 && st.widest <= s.residue_tol * peak_) {
      // What is left hardly oscillates: rounding noise, not a mode.
      busy_ = false;
      release_doubles(modes_[--n_modes_], n, mapped_);
      end_ = END_NEGLIGIBLE;
      return false;
    }
    extrema = find_extrema(h);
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
  double energy = 0.0;
  for (uint64_t t = 0; t < n; ++t) {
    residue_[t] -= h[t];
    energy += h[t] * h[t];
  }
  mode_energy_[n_modes_ - 1] = energy;
  busy_ = false;
  *report = {sifts, stop, criterion, extrema, st.zero_crossings};
  return true;
}

int Engine::kept() const {
  int k = n_modes_;
  if (settings_.energy_tol <= 0) return k;
  while (k > 0 && mode_energy_[k - 1] <= settings_.energy_tol * energy_) --k;
  return k;
}

bool Engine::take_result(double *modes, int count, double *residue) {
  return hand_over<false>(modes, count, residue);
}

bool Engine::add_result(double *modes, int count, double *residue) {
  return hand_over<true>(modes, count, residue);
}

template <bool add>
bool Engine::hand_over(double *modes, int count, double *residue) {
  release_scratch();
  const int keep = kept();
  // The modes not kept go back into the residue, the last mode first.
  for (int m = n_modes_ - 1; m >= keep; --m) {
    for (uint64_t t = 0; t < n_; ++t) residue_[t] += modes_[m][t];
    release_doubles(modes_[m], n_, mapped_);
  }
  if (keep < n_modes_) end_ = END_NEGLIGIBLE;
  n_modes_ = keep;
  bool finite = true;
  double *column = modes;
  for (int m = 0; m < count; ++m, column += n_) {
    if (m < n_modes_) {
      finite = scale_by_power_of_two<add>(column, modes_[m], n_, exponent_) && finite;
      release_doubles(modes_[m], n_, mapped_);
    } else if (add) {
      for (uint64_t t = 0; t < n_; ++t) column[t] = column[t] + 0.0;  // as adding a column of zeros
    } else {
      std::memset(column, 0, n_ * sizeof(double));
    }
  }
  finite = scale_by_power_of_two<add>(residue, residue_, n_, exponent_) && finite;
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

// The position of the string setting `name` among `choices` (the order of
// its enumeration); a failure that calls it `what` when it is none of them.
int choice_of(SEXP list, const char *name, const char *what, std::initializer_list<const char *> choices) {
  const std::string value = morvik::text(list, name);
  int i = 0;
  for (const char *choice : choices) {
    if (value == choice) return i;
    ++i;
  }
  morvik::fail("morvik_error", "unknown %s '%s'", what, value.c_str());
}

}  // namespace

SEXP sift::result_of(Engine *e, int columns) {
  const uint64_t n = e->length();
  const int kept = e->kept();
  const int k = columns > kept ? columns : kept;
  if (n > INT_MAX || (n > 0 && static_cast<double>(k) * static_cast<double>(n) >
                                   static_cast<double>(R_XLEN_T_MAX)))
    morvik::fail("morvik_error", "the matrix of modes would be too large");
  // The scratch goes first, so that the matrix does not come on top of it.
  e->release_scratch();
  SEXP out = PROTECT(morvik::named_list({"modes", "residue", "end", "finite", "kept"}));
  SEXP residue = morvik::new_doubles(static_cast<R_xlen_t>(n));
  SET_VECTOR_ELT(out, 1, residue);
  SEXP imf = morvik::new_matrix(static_cast<int>(n), k);
  SET_VECTOR_ELT(out, 0, imf);
  const bool finite = e->take_result(REAL(imf), k, REAL(residue));
  SET_VECTOR_ELT(out, 2, morvik::new_integer(e->end()));
  SET_VECTOR_ELT(out, 3, morvik::new_flag(finite));
  SET_VECTOR_ELT(out, 4, morvik::new_integer(kept));
  UNPROTECT(1);
  return out;
}

sift::Settings sift::settings_of(SEXP list) {
  sift::Settings s;
  s.rule = choice_of(list, "stop.rule", "stopping rule", {"rilling", "sd", "s.number", "fixed"});
  s.max_sift = morvik::whole(list, "max.sift", 1, INT_MAX);
  s.s_number = morvik::whole(list, "s.number", 1, INT_MAX);
  s.sd_tol = morvik::number(list, "sd.tol");
  const double *thresholds = morvik::numbers(list, "thresholds", 3);
  s.theta1 = thresholds[0];
  s.theta2 = thresholds[1];
  s.alpha = thresholds[2];
  s.residue_tol = morvik::number(list, "residue.tol");
  s.energy_tol = morvik::number(list, "energy.tol");
  s.boundary = choice_of(list, "boundary", "boundary", {"anchors", "mirror", "extremum", "periodic"});
  if (s.sd_tol < 0 || s.theta1 < 0 || s.theta2 < 0 || s.alpha < 0 || s.residue_tol < 0 ||
      s.energy_tol < 0)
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
