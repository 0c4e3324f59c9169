// Time-varying-filter sifting of one mode (see tvf_sift.h), and its .Call
// entry tvf_sift_mode(h, settings).
//
// One sift of h, of n samples: h loses its least-squares line; the rest is
// mirrored about axes near its outermost extrema into one period, whose
// analytic signal gives a two-component model (amplitudes a1 >= a2 and the
// bisector of the two frequencies, from not-a-knot splines through the
// maxima and minima of the amplitude); the model gives the local cut-off,
// the cut-off the knots, and the least-squares fit on those knots of the
// signal mirrored about the same axes the local mean, which h loses with its
// line. The order of every operation is fixed, and nothing depends on the
// thread: the same bits come out wherever it runs.

#include "tvf_sift.h"

#define USE_FC_LEN_T
#include <Rconfig.h>
#include <R_ext/Lapack.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "entry.h"
#include "envelope.h"
#include "extrema.h"
#include "filter.h"
#include "fourier.h"
#include "pool.h"
#include "recycled.h"

#ifndef FCONE
#define FCONE
#endif

namespace morvik {
namespace tvf {
namespace {

// Vectors of the signal's length and their like: their blocks come from the
// work space's recycler (see recycled.h).
using Vec = recycled_vector<double>;
using Flags = recycled_vector<char>;
const double kPi = 3.141592653589793;

// A second component that shows on at least this share of the samples
// carries its cut-off over the samples where it does not.
const double kCover = 0.2;
// What a work space keeps between the calls of a decomposition beyond the
// fitter's and the transform's buffers: the blocks freed last, up to this
// many bytes (all of a sift of 1e5 samples).
const std::size_t kKeptBetweenModes = std::size_t(64) << 20;
// A work space serves signals of up to this many samples, whose sifts' free
// blocks fit in kKeptBetweenModes. A longer signal's sifts allocate from the
// C heap, as without one: kept from one mode to the next, their memory
// (350 MB at 1e6 samples) would add to the modes' and raise the peak of a
// decomposition, and kept in part, its blocks would be reused less than the
// C heap reuses its free memory within a sift (a chirp of 1e6 samples, in a
// build that tried it: 1.39 million page faults against 1.02 million, 15 %
// slower).
const std::size_t kKeptSamples = std::size_t(1) << 17;
// The dense solve takes a fit of at most this many n * pairs^2.
const double kDenseWork = 2e8;
// Signals of at least this many samples sift on threads at hand (when more
// than one is granted), their model's transforms side by side (on a team)
// and its heavier passes over the samples in blocks of kModelBlock.
const std::size_t kTeamSamples = std::size_t(1) << 14;
const std::size_t kModelBlock = std::size_t(1) << 13;

// Whether passes over n samples go to threads at hand (the team in use, or
// the threads of a job that have no signal left).
bool on_team(std::size_t n) { return pool::threads_at_hand() && n >= kTeamSamples; }

// Runs body(from, to) over the blocks of samples [0, n), on the threads at
// hand (here without them), for passes whose samples do not depend on each
// other: the bits do not depend on the blocks.
template <typename Body>
void by_blocks(std::size_t n, int threads, Body body) {
  if (!on_team(n)) {
    body(std::size_t(0), n);
    return;
  }
  pool::for_blocks((n + kModelBlock - 1) / kModelBlock, threads, [&](std::size_t b) {
    body(b * kModelBlock, std::min(n, (b + 1) * kModelBlock));
  });
}

// The interior maxima and minima of v: 0-based positions (the middle of a
// plateau falls between samples) and values.
struct Turns {
  Vec max_pos, max_val, min_pos, min_val;
};

Turns interior_extrema(const double *v, std::size_t n) {
  const std::size_t room = n + 2;
  const recycled_array<double> lists = make_recycled_array<double>(4 * room);
  double *a = lists.get(), *b = a + room, *c = b + room, *d = c + room;
  uint64_t nmax = 0, nmin = 0;
  emd_find_extrema(v, n, a, b, &nmax, c, d, &nmin);
  Turns t;
  // the first and the last entry of each list are end anchors
  if (nmax > 2) {
    t.max_pos.assign(a + 1, a + (nmax - 1));
    t.max_val.assign(b + 1, b + (nmax - 1));
  }
  if (nmin > 2) {
    t.min_pos.assign(c + 1, c + (nmin - 1));
    t.min_val.assign(d + 1, d + (nmin - 1));
  }
  return t;
}

long double sum_of(const double *v, std::size_t n) {
  long double s = 0.0L;
  for (std::size_t i = 0; i < n; ++i) s += v[i];
  return s;
}

// The median of v (the mean of the middle two for an even count).
double median(Vec v) {
  const std::size_t m = v.size();
  std::sort(v.begin(), v.end());
  return m % 2 == 1 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

// The piecewise linear interpolant of (x, y), x increasing, at the samples
// 0..n-1; constant beyond the first and the last point, and everywhere for
// a single point.
Vec linear_at(const Vec &x, const Vec &y, std::size_t n) {
  Vec out(n);
  if (x.size() == 1) {
    std::fill(out.begin(), out.end(), y[0]);
    return out;
  }
  std::size_t j = 0;
  const std::size_t last = x.size() - 1;
  for (std::size_t t = 0; t < n; ++t) {
    const double at = static_cast<double>(t);
    if (at <= x[0]) {
      out[t] = y[0];
    } else if (at >= x[last]) {
      out[t] = y[last];
    } else {
      while (x[j + 1] < at) ++j;
      if (x[j + 1] == at) {
        out[t] = y[j + 1];
      } else {
        out[t] = y[j] + (y[j + 1] - y[j]) * ((at - x[j]) / (x[j + 1] - x[j]));
      }
    }
  }
  return out;
}

// v with its samples outside `valid` replaced by linear interpolation from
// the valid ones.
Vec fill_from(const Vec &v, const Flags &valid) {
  Vec x, y;
  x.reserve(v.size());  // one block each (most samples are valid)
  y.reserve(v.size());
  for (std::size_t t = 0; t < v.size(); ++t)
    if (valid[t]) {
      x.push_back(static_cast<double>(t));
      y.push_back(v[t]);
    }
  if (x.size() == v.size()) return v;
  return linear_at(x, y, v.size());
}

// Values of v at 1-based positions s by cubic interpolation through the
// four nearest samples (the nearest sample inside standing in for those
// beyond the ends); exact at whole positions.
double cubic_at(const double *v, std::size_t n, double s) {
  const double i = std::floor(s);
  const double u = s - i;
  auto at = [&](double j) {
    const double c = std::min(std::max(j, 1.0), static_cast<double>(n));
    return v[static_cast<std::size_t>(c) - 1];
  };
  return (u + 1) * u * (u - 1) / 6 * at(i + 2) - (u + 1) * u * (u - 2) / 2 * at(i + 1) +
         (u + 1) * (u - 1) * (u - 2) / 2 * at(i) - u * (u - 1) * (u - 2) / 6 * at(i - 1);
}

// The vertex of the parabola through the samples p - 1, p, p + 1 (1-based)
// around an extremum at p; the middle of a plateau as it is.
double vertex(const double *v, double p) {
  if (p != std::round(p)) return p;
  const std::size_t q = static_cast<std::size_t>(p) - 1;
  if (v[q - 1] == v[q] || v[q + 1] == v[q]) return p;
  return p + (v[q - 1] - v[q + 1]) / (2 * (v[q - 1] - 2 * v[q] + v[q + 1]));
}

// The roots in [0, 1] of a0 + a1 u + a2 u^2 + a3 u^3, found on the pieces
// between its turning points by bisection.
void roots_in_unit(const double a[4], Vec &roots) {
  auto p = [&](double u) { return ((a[3] * u + a[2]) * u + a[1]) * u + a[0]; };
  Vec cuts = {0.0};
  // turning points: a1 + 2 a2 u + 3 a3 u^2 = 0
  const double qa = 3 * a[3], qb = 2 * a[2], qc = a[1];
  if (qa != 0) {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc > 0) {
      const double r = std::sqrt(disc);
      double u1 = (-qb - r) / (2 * qa), u2 = (-qb + r) / (2 * qa);
      if (u1 > u2) std::swap(u1, u2);
      if (u1 > 0 && u1 < 1) cuts.push_back(u1);
      if (u2 > 0 && u2 < 1) cuts.push_back(u2);
    }
  } else if (qb != 0) {
    const double u = -qc / qb;
    if (u > 0 && u < 1) cuts.push_back(u);
  }
  cuts.push_back(1.0);
  for (std::size_t j = 0; j + 1 < cuts.size(); ++j) {
    double lo = cuts[j], hi = cuts[j + 1];
    double plo = p(lo), phi = p(hi);
    if (plo == 0) {
      if (roots.empty() || roots.back() != lo) roots.push_back(lo);
      continue;
    }
    if (phi == 0) {
      roots.push_back(hi);
      continue;
    }
    if ((plo < 0) == (phi < 0)) continue;
    for (int it = 0; it < 100 && hi - lo > 1e-15; ++it) {
      const double mid = (lo + hi) / 2;
      const double pm = p(mid);
      if ((pm < 0) == (plo < 0)) {
        lo = mid;
        plo = pm;
      } else {
        hi = mid;
      }
    }
    roots.push_back((lo + hi) / 2);
  }
}

// The point nearest to `near`, less than `reach` from it and inside v, where
// the cubic interpolant of v takes the value `level`; `near` when none.
double nearest_crossing(const double *v, std::size_t n, double level, double near, double reach) {
  const double from = std::max(1.0, std::floor(near - reach));
  const double to = std::min(static_cast<double>(n) - 1, std::ceil(near + reach));
  const double step = from <= to ? 1.0 : -1.0;
  auto at = [&](double j) {
    const double c = std::min(std::max(j, 1.0), static_cast<double>(n));
    return v[static_cast<std::size_t>(c) - 1];
  };
  double best = near, best_distance = std::numeric_limits<double>::infinity();
  Vec roots;
  for (double i = from;; i += step) {
    const double p1 = at(i - 1), p2 = at(i), p3 = at(i + 1), p4 = at(i + 2);
    const bool above = p1 >= level || p2 >= level || p3 >= level || p4 >= level;
    const bool below = p1 <= level || p2 <= level || p3 <= level || p4 <= level;
    if (above && below) {
      double a[4] = {p2 - level, -p1 / 3 - p2 / 2 + p3 - p4 / 6, p1 / 2 - p2 + p3 / 2,
                     (p4 - p1) / 6 + (p2 - p3) / 2};
      roots.clear();
      if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) {
        roots.push_back(0.0);
      } else {
        const double scale = std::max(std::max(std::fabs(a[0]), std::fabs(a[1])),
                                      std::max(std::fabs(a[2]), std::fabs(a[3])));
        for (double &c : a) {
          c = c / scale;
          if (std::fabs(c) < 1e-14) c = 0;
        }
        if (a[1] != 0 || a[2] != 0 || a[3] != 0) roots_in_unit(a, roots);
      }
      for (double u : roots) {
        const double r = i + u;
        const double distance = std::fabs(r - near);
        if (distance < reach && distance < best_distance) {
          best = r;
          best_distance = distance;
        }
      }
    }
    if (i == to) break;
  }
  return best;
}

// The smallest whole number of at least x whose prime factors are 2, 3, 5
// and 7.
std::size_t fast_length(double x) {
  std::size_t m = static_cast<std::size_t>(std::max(1.0, std::ceil(x)));
  for (;; ++m) {
    std::size_t r = m;
    for (std::size_t f : {2, 3, 5, 7})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

// The mirror axes near the ends of v (1-based positions), as for the
// analytic signal's extension about the outermost extrema.
void mirror_axes(const double *v, std::size_t n, double axes[2]) {
  axes[0] = 0.5;
  axes[1] = static_cast<double>(n) + 0.5;
  const Turns e = interior_extrema(v, n);
  Vec turns(e.max_pos.size() + e.min_pos.size());
  std::merge(e.max_pos.begin(), e.max_pos.end(), e.min_pos.begin(), e.min_pos.end(), turns.begin());
  for (double &t : turns) t = t + 1;
  const std::size_t k = turns.size();
  if (k == 0) return;
  const double dn = static_cast<double>(n);
  auto axis = [&](std::size_t end, double turn, double spacing) {
    const double image = 2 * vertex(v, turn) - static_cast<double>(end);
    return (static_cast<double>(end) + nearest_crossing(v, n, v[end - 1], image, spacing / 2)) / 2;
  };
  const double first = axis(1, turns[0], k > 1 ? turns[1] - turns[0] : turns[0] - 1);
  const double last = axis(n, turns[k - 1], k > 1 ? turns[k - 1] - turns[k - 2] : dn - turns[k - 1]);
  if (2 * last - 2 * first - dn >= 1) {
    axes[0] = first;
    axes[1] = last;
  } else if (2 * last - 1 - dn >= 1) {
    axes[1] = last;
  } else if (dn + 1 - 2 * first >= 1) {
    axes[0] = first;
  }
}

// One period of v mirrored about the axes: v, then v read backwards from
// just before the right axis' image of the last sample down to the left
// axis' image of the first, its middle stretched to a length of small
// factors.
Vec extension(const double *v, std::size_t n, const double axes[2], int threads) {
  Vec e;
  if (n < 3) {
    e.assign(v, v + n);
    e.insert(e.end(), std::reverse_iterator<const double *>(v + n),
             std::reverse_iterator<const double *>(v));
    return e;
  }
  const double dn = static_cast<double>(n);
  const double start = 2 * axes[1] - dn - 1;
  const double end = 2 * axes[0];
  const double natural = start - end + 1;
  const std::size_t m = fast_length(dn + std::ceil(natural)) - n;
  const double k0 = std::floor((static_cast<double>(m) - 1) / 4);
  const double span = std::max(static_cast<double>(m) - 1 - 2 * k0, 1.0);
  e.resize(n + m);
  std::copy(v, v + n, e.begin());
  by_blocks(m, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
      const double k = static_cast<double>(j);
      const double stretch = std::min(std::max((k - k0) / span, 0.0), 1.0);
      e[n + j] = cubic_at(v, n, start - k + (static_cast<double>(m) - natural) * stretch);
    }
  });
  return e;
}

// The two not-a-knot splines through interior points (pos, f) and (pos, g),
// anchored at both ends of the samples on the straight line through the two
// points nearest to each end (at the level of a single point), at the
// samples 0..n-1: the envelope spline of sifting (the bits of the .Fortran
// spline routine on the same points).
void envelopes_through(const Vec &pos, const Vec &f, const Vec &g, std::size_t n, Vec &out_f,
                       Vec &out_g, int threads) {
  const std::size_t m = pos.size();
  const double last = static_cast<double>(n - 1);
  Vec x(m + 2), fa(m + 2), ga(m + 2);
  auto anchored = [&](const Vec &val, Vec &out) {
    double left, right;
    if (m == 1) {
      left = right = val[0];
    } else {
      left = val[0] + (val[1] - val[0]) / (pos[1] - pos[0]) * (0 - pos[0]);
      right = val[m - 1] + (val[m - 1] - val[m - 2]) / (pos[m - 1] - pos[m - 2]) * (last - pos[m - 1]);
    }
    out[0] = left;
    for (std::size_t i = 0; i < m; ++i) out[i + 1] = val[i];
    out[m + 1] = right;
  };
  x[0] = 0;
  for (std::size_t i = 0; i < m; ++i) x[i + 1] = pos[i];
  x[m + 1] = last;
  anchored(f, fa);
  anchored(g, ga);
  Vec df(m + 2), dg(m + 2), pf(m + 2), pg(m + 2);
  envelope::SlopeSolver a, b;
  a.begin(x.data(), fa.data(), df.data(), pf.data(), m + 2);
  b.begin(x.data(), ga.data(), dg.data(), pg.data(), m + 2);
  if (!envelope::solve_slopes(a, b)) throw failure("an envelope spline has a zero pivot");
  out_f.resize(n);
  out_g.resize(n);
  // Both splines in blocks of kModelBlock samples (a multiple of the
  // cursor's), a cursor for each, on the threads at hand.
  const double *values[2] = {fa.data(), ga.data()}, *slopes[2] = {df.data(), dg.data()};
  double *outs[2] = {out_f.data(), out_g.data()};
  const bool team = on_team(n);
  const std::size_t span = team ? kModelBlock : n, per_spline = (n + span - 1) / span;
  pool::for_blocks(2 * per_spline, team ? threads : 1, [&](std::size_t b) {
    const std::size_t which = b / per_spline, from = (b % per_spline) * span;
    const std::size_t to = std::min(n, from + span);
    std::unique_ptr<envelope::Cursor> cursor(new envelope::Cursor);
    cursor->start(x.data(), values[which], slopes[which], m + 2);
    const std::size_t block = envelope::Cursor::block;
    for (std::size_t t0 = from; t0 < to; t0 += block)
      cursor->fill(t0, std::min(to, t0 + block), outs[which] + t0);
  });
}

double value_at(const Vec &v, double pos) {
  return (v[static_cast<std::size_t>(std::floor(pos))] + v[static_cast<std::size_t>(std::ceil(pos))]) * 0.5;
}

Vec central_difference(const Vec &v) {
  const std::size_t n = v.size();
  Vec d(n, 0.0);
  if (n < 3) return d;
  d[0] = v[1] - v[0];
  for (std::size_t t = 1; t + 1 < n; ++t) d[t] = (v[t + 1] - v[t - 1]) * 0.5;
  d[n - 1] = v[n - 1] - v[n - 2];
  return d;
}

struct Model {
  std::size_t n;
  double axes[2];
  Vec amp, a1, a2, bisector, mean_freq, beat, theta;
  Flags visible;
};

// The two-component model of h (see the file's head), its transforms by
// `period` (null: buffers of its own, freed before the fit that follows the
// model needs its memory); its transforms (with a period) and its heavier
// passes over the samples on `threads` threads of the team in use.
Model model_of(const Vec &h_in, double delta, AnalyticPeriod *period, int threads) {
  const std::size_t n = h_in.size();
  Model md;
  md.n = n;
  Vec h(h_in);
  double scale = 0;
  for (double v : h) scale = std::max(scale, std::fabs(v));
  if (scale > 0)
    for (double &v : h) v = v / scale;
  mirror_axes(h.data(), n, md.axes);
  Vec e = extension(h.data(), n, md.axes, threads);
  const double mean = static_cast<double>(sum_of(e.data(), e.size()) / e.size());
  for (double &v : e) v = v - mean;
  recycled_vector<std::complex<double>> z(n), dz(n);
  if (period != nullptr) {
    period->reset(e.size());
    period->transform(e.data(), n, z.data(), dz.data(), n >= kTeamSamples ? threads : 1);
  } else {
    analytic_period(e.data(), e.size(), n, z.data(), dz.data());
  }
  md.amp.resize(n);
  Vec eta(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double re = z[t].real(), im = z[t].imag();
    md.amp[t] = std::sqrt(re * re + im * im);
    eta[t] = re * dz[t].imag() - im * dz[t].real();
  }
  const Turns ext = interior_extrema(md.amp.data(), n);
  Vec power(n);
  if (!ext.max_pos.empty() && !ext.min_pos.empty()) {
    Vec eta_max(ext.max_pos.size()), eta_min(ext.min_pos.size());
    for (std::size_t i = 0; i < eta_max.size(); ++i) eta_max[i] = value_at(eta, ext.max_pos[i]);
    for (std::size_t i = 0; i < eta_min.size(); ++i) eta_min[i] = value_at(eta, ext.min_pos[i]);
    Vec upper, lower, eta_upper, eta_lower;
    envelopes_through(ext.max_pos, ext.max_val, eta_max, n, upper, eta_upper, threads);
    envelopes_through(ext.min_pos, ext.min_val, eta_min, n, lower, eta_lower, threads);
    md.a1.resize(n);
    md.a2.resize(n);
    md.bisector.resize(n);
    md.mean_freq.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
      md.a1[t] = (lower[t] + upper[t]) * 0.5;
      md.a2[t] = (upper[t] - lower[t]) * 0.5;
      md.bisector[t] = (eta_upper[t] - eta_lower[t]) / (4 * md.a1[t] * md.a2[t]);
      power[t] = md.a1[t] * md.a1[t] + md.a2[t] * md.a2[t];
      md.mean_freq[t] = (eta_lower[t] + eta_upper[t]) / (2 * power[t]);
    }
    // |phi1' - phi2'| from the beat: consecutive extrema of A lie
    // pi / |phi1' - phi2'| apart.
    Vec turns(ext.max_pos.size() + ext.min_pos.size());
    std::merge(ext.max_pos.begin(), ext.max_pos.end(), ext.min_pos.begin(), ext.min_pos.end(),
               turns.begin());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
    if (turns.size() >= 2) {
      Vec mid(turns.size() - 1), speed(turns.size() - 1);
      for (std::size_t i = 0; i + 1 < turns.size(); ++i) {
        mid[i] = (turns[i + 1] + turns[i]) * 0.5;
        speed[i] = kPi / (turns[i + 1] - turns[i]);
      }
      md.beat = linear_at(mid, speed, n);
    } else {
      md.beat.assign(n, 0.0);
    }
  } else {
    md.a1 = md.amp;
    md.a2.assign(n, 0.0);
    md.bisector.assign(n, std::numeric_limits<double>::quiet_NaN());
    md.mean_freq.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
      power[t] = md.amp[t] * md.amp[t];
      md.mean_freq[t] = eta[t] / power[t];
    }
    md.beat.assign(n, 0.0);
  }
  const Vec da1 = central_difference(md.a1), da2 = central_difference(md.a2);
  md.theta.resize(n);
  md.visible.resize(n);
  by_blocks(n, threads, [&](std::size_t from, std::size_t to) {
    for (std::size_t t = from; t < to; ++t) {
      const double cross = md.a1[t] * md.a2[t] * md.beat[t];
      const double bandwidth = std::sqrt((da1[t] * da1[t] + da2[t] * da2[t]) / power[t] +
                                         (cross * cross) / (power[t] * power[t]));
      const double theta = bandwidth / md.mean_freq[t];
      md.theta[t] = (!std::isfinite(theta) || !(md.mean_freq[t] > 0))
                        ? std::numeric_limits<double>::infinity()
                        : theta;
      md.visible[t] = md.a1[t] > 0 && md.a2[t] > delta * md.a1[t];
    }
  });
  return md;
}

// Samples left out of the stop test at each end (see tvf_ends in R/tvf.R's
// history: the first and the last twentieth, at least half the reach of the
// last filter, at most a quarter).
void ends_of(std::size_t n, const Vec *knots, int order, std::size_t ends[2]) {
  const std::size_t base = n / 20;
  const std::size_t reach = static_cast<std::size_t>(order / 2);
  ends[0] = ends[1] = base;
  if (knots == nullptr || knots->size() <= reach + 1) return;
  const double dn = static_cast<double>(n);
  const double left = std::max(0.0, std::floor((*knots)[reach]));
  const double right = std::max(0.0, dn - std::ceil((*knots)[knots->size() - 1 - reach]) + 1);
  const double quarter = static_cast<double>(n / 4);
  ends[0] = static_cast<std::size_t>(std::min(std::max(left, static_cast<double>(base)), quarter));
  ends[1] = static_cast<std::size_t>(std::min(std::max(right, static_cast<double>(base)), quarter));
}

// The 0-based range [first, last] of the samples inside the ends.
void inner_range(std::size_t n, const std::size_t ends[2], std::size_t &first, std::size_t &last) {
  first = ends[0];
  const long long hi = static_cast<long long>(n) - static_cast<long long>(ends[1]) - 1;
  last = static_cast<std::size_t>(std::max(static_cast<long long>(first), hi));
  if (last >= n) last = n - 1;
}

struct Test {
  double share;
  bool narrow, mono;
};

Test test_of(const Model &md, const Settings &s, const Vec *knots, double tol) {
  std::size_t ends[2], first, last;
  ends_of(md.n, knots, s.order, ends);
  inner_range(md.n, ends, first, last);
  long double total = 0, above = 0, shown = 0;
  for (std::size_t t = first; t <= last; ++t) {
    const double energy = md.amp[t] * md.amp[t];
    total += energy;
    if (md.theta[t] > s.xi) above += energy;
    if (md.visible[t]) shown += energy;
  }
  Test r;
  r.share = total > 0 ? static_cast<double>(above / total) : 0;
  r.narrow = r.share <= tol;
  r.mono = !(total > 0) || shown < 0.5 * total;
  return r;
}

bool is_frequency(double v) { return std::isfinite(v) && v > 0 && v < kPi; }

// Realigns a cut-off that jumps where a component is intermittent (see
// tvfDecompose()'s help).
void realign(Vec &cutoff, double rho, std::size_t first, std::size_t last) {
  const std::size_t n = cutoff.size();
  const Turns ext = interior_extrema(cutoff.data(), n);
  Vec pos, val;
  for (std::size_t i = 0; i < ext.max_pos.size(); ++i)
    if (ext.max_pos[i] >= static_cast<double>(first) && ext.max_pos[i] <= static_cast<double>(last)) {
      pos.push_back(ext.max_pos[i]);
      val.push_back(ext.max_val[i]);
    }
  const std::size_t m = val.size();
  if (m < 4) return;
  Vec step(m - 1);
  for (std::size_t i = 0; i + 1 < m; ++i) step[i] = std::fabs(std::log(val[i + 1]) - std::log(val[i]));
  const double jump = std::max(std::log1p(rho), 3 * median(step));
  recycled_vector<std::size_t> run(m, 0);
  for (std::size_t i = 1; i < m; ++i) run[i] = run[i - 1] + (step[i - 1] > jump ? 1 : 0);
  const std::size_t runs = run[m - 1] + 1;
  if (runs < 2) return;
  std::vector<Vec> members(runs);
  for (std::size_t i = 0; i < m; ++i) members[run[i]].push_back(val[i]);
  Vec level(runs);
  std::vector<std::size_t> size(runs);
  for (std::size_t r = 0; r < runs; ++r) {
    level[r] = std::log(median(members[r]));
    size[r] = members[r].size();
  }
  std::vector<char> drop_run(runs, 0);
  bool any = false;
  for (std::size_t r = 0; r < runs; ++r) {
    const bool below_left = r > 0 && level[r - 1] - level[r] > jump && size[r - 1] >= 3;
    const bool below_right = r + 1 < runs && level[r + 1] - level[r] > jump && size[r + 1] >= 3;
    drop_run[r] = (below_left || below_right) && size[r] >= 2;
    any = any || drop_run[r];
  }
  if (!any) return;
  Vec kept_pos, kept_val, dropped_pos;
  for (std::size_t i = 0; i < m; ++i) {
    if (drop_run[run[i]]) {
      dropped_pos.push_back(pos[i]);
    } else {
      kept_pos.push_back(pos[i]);
      kept_val.push_back(val[i]);
    }
  }
  if (kept_pos.empty()) return;
  const Vec line = linear_at(kept_pos, kept_val, n);
  recycled_vector<long long> marks(n + 2, 0);
  const double end = static_cast<double>(n - 1);
  for (double p : dropped_pos) {
    // the number of kept maxima at or before p
    const std::size_t left =
        static_cast<std::size_t>(std::upper_bound(kept_pos.begin(), kept_pos.end(), p) - kept_pos.begin());
    const double from = left == 0 ? 0 : kept_pos[left - 1];
    const double to = left == kept_pos.size() ? end : kept_pos[left];
    marks[static_cast<std::size_t>(std::ceil(from))] += 1;
    marks[static_cast<std::size_t>(std::floor(to)) + 1] -= 1;
  }
  long long inside = 0;
  for (std::size_t t = 0; t < n; ++t) {
    inside += marks[t];
    if (inside > 0) cutoff[t] = line[t];
  }
}

// The local cut-off of the filter for the next sift (see tvfDecompose()'s
// help).
Vec cutoff_of(const Model &md, const Settings &s, bool first_sift) {
  const std::size_t n = md.n;
  Vec cutoff(md.bisector);
  Flags valid(n);
  const double resolution = std::exp(-2.2 / s.order);
  std::size_t count = 0;
  for (std::size_t t = 0; t < n; ++t) {
    valid[t] = md.visible[t] && is_frequency(cutoff[t]);
    if (!valid[t]) continue;
    const double lower = cutoff[t] - md.beat[t] * 0.5;
    const double upper = cutoff[t] + md.beat[t] * 0.5;
    if (lower > resolution * upper) cutoff[t] = lower * (1 + resolution) / 2;
  }
  std::size_t ends[2], first, last;
  ends_of(n, nullptr, s.order, ends);
  inner_range(n, ends, first, last);
  for (std::size_t t = first; t <= last; ++t) count += valid[t] ? 1 : 0;
  bool any_valid = false;
  for (char v : valid) any_valid = any_valid || v;
  if (any_valid && static_cast<double>(count) / static_cast<double>(last - first + 1) >= kCover) {
    cutoff = fill_from(cutoff, valid);
    if (std::isfinite(s.rho) && first_sift) realign(cutoff, s.rho, first, last);
    return cutoff;
  }
  // A single component: half its frequency, not set by the samples where a
  // second component shows briefly.
  Vec half(n);
  Flags keep(n), usable(n);
  bool any_keep = false, any_usable = false;
  for (std::size_t t = 0; t < n; ++t) {
    half[t] = md.mean_freq[t] * 0.5;
    usable[t] = is_frequency(half[t]);
    keep[t] = usable[t] && !md.visible[t];
    any_keep = any_keep || keep[t];
    any_usable = any_usable || usable[t];
  }
  if (!any_keep) {
    if (!any_usable) return Vec(n, kPi / 2);
    keep = usable;
  }
  return fill_from(half, keep);
}

// Knots over one half of the mirrored period, between the axes (1-based
// positions): where the integral of the cut-off passes multiples of pi,
// scaled so that the axes are knots.
Vec knots_of(const Vec &cutoff, const double axes[2]) {
  const std::size_t n = cutoff.size();
  Vec edges;
  edges.reserve(static_cast<std::size_t>(axes[1] - axes[0]) + 3);  // every half sample between the axes
  edges.push_back(axes[0]);
  for (double e = std::ceil(axes[0] + 0.5) - 0.5; e <= axes[1]; e += 1.0) edges.push_back(e);
  edges.push_back(axes[1]);
  // increasing already: only the repeats of an axis on a half sample go
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  Vec phase(edges.size(), 0.0);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const double mid = (edges[i + 1] + edges[i]) * 0.5;
    const double r = std::nearbyint(mid);
    const std::size_t sample =
        static_cast<std::size_t>(std::min(std::max(r, 1.0), static_cast<double>(n))) - 1;
    const double w = std::min(std::max(cutoff[sample], 1e-3), kPi);
    phase[i + 1] = phase[i] + w * (edges[i + 1] - edges[i]);
  }
  const double total = phase.back();
  const double turns = std::max(1.0, std::nearbyint(total / kPi));
  if (turns == 1) return {axes[0], axes[1]};
  Vec knots = {axes[0]};
  std::size_t at = 0;
  const std::size_t cells = edges.size() - 1;
  for (double j = 1; j < turns; ++j) {
    const double target = total * j / turns;
    while (at + 1 < phase.size() && phase[at + 1] <= target) ++at;
    const std::size_t c = std::min(at, cells - 1);
    knots.push_back(edges[c] + (target - phase[c]) / (phase[c + 1] - phase[c]) * (edges[c + 1] - edges[c]));
  }
  knots.push_back(axes[1]);
  return knots;
}

// The minimum-norm least-squares solution of the n x p system (column-major
// a, destroyed) for y, by LAPACK's dgelsd.
Vec min_norm_solve(Vec &a, std::size_t n, std::size_t p, const double *y) {
  int m = static_cast<int>(n), cols = static_cast<int>(p), nrhs = 1, lda = m;
  int ldb = std::max(m, cols), rank = 0, info = 0;
  double rcond = static_cast<double>(std::max(m, cols)) * 2.220446049250313e-16;
  Vec rhs(static_cast<std::size_t>(ldb), 0.0);
  std::copy(y, y + n, rhs.begin());
  Vec sv(static_cast<std::size_t>(std::min(m, cols)));
  int lwork = -1, iwork_size = 0;
  double work_size = 0;
  F77_CALL(dgelsd)(&m, &cols, &nrhs, a.data(), &lda, rhs.data(), &ldb, sv.data(), &rcond, &rank,
                   &work_size, &lwork, &iwork_size, &info);
  if (info != 0 || iwork_size <= 0) throw failure("the dense solve of a fit failed");
  lwork = static_cast<int>(work_size);
  Vec work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(iwork_size));
  F77_CALL(dgelsd)(&m, &cols, &nrhs, a.data(), &lda, rhs.data(), &ldb, sv.data(), &rcond, &rank,
                   work.data(), &lwork, iwork.data(), &info);
  if (info != 0) throw failure("the dense solve of a fit failed");
  rhs.resize(p);
  return rhs;
}

// The local mean: the fit of h on the knots mirrored about the axes, over the
// samples between the axes; the samples beyond an axis take the fit's values
// at their mirror images.
Vec filter(const Vec &h, const Vec &half_knots, const double axes[2], int order, MirrorFitter &fitter,
           int threads, int &solve) {
  const std::size_t n = h.size();
  const std::size_t from = static_cast<std::size_t>(std::floor(axes[0])) + 1;  // 1-based
  const std::size_t to = static_cast<std::size_t>(std::ceil(axes[1])) - 1;
  const double shift = static_cast<double>(from - 1);
  const std::size_t m = to - from + 1;
  const double *sub = h.data() + (from - 1);
  Vec knots(half_knots);
  for (double &k : knots) k = k - shift;
  const int J = static_cast<int>(knots.size() - 1);
  Vec values(m);
  const MirrorFit fit = fitter.fit(knots.data(), J + 1, order, sub, m, values.data(), threads);
  solve = SOLVE_BAND;
  if (fit.ridge != 0 || fit.info != 0) {
    const std::size_t pairs = static_cast<std::size_t>(J) + (order % 2 == 0 ? 1 : 0);
    if (static_cast<double>(m) * static_cast<double>(pairs) * static_cast<double>(pairs) > kDenseWork) {
      if (fit.info != 0) throw failure("the fit of a sift is singular");
      solve = SOLVE_RIDGE;
    } else {
      Vec basis(m * pairs);
      folded_basis(knots.data(), J + 1, order, m, basis.data());
      Vec a(basis);
      const Vec coef = min_norm_solve(a, m, pairs, sub);
      for (std::size_t t = 0; t < m; ++t) {
        double v = 0;
        for (std::size_t c = 0; c < pairs; ++c) v = v + basis[t + c * m] * coef[c];
        values[t] = v;
      }
      solve = SOLVE_DENSE;
    }
  }
  Vec mean(n, 0.0);
  std::copy(values.begin(), values.end(), mean.begin() + (from - 1));
  for (std::size_t t = 1; t < from; ++t)
    mean[t - 1] = cubic_at(values.data(), m, 2 * axes[0] - static_cast<double>(t) - shift);
  for (std::size_t t = to + 1; t <= n; ++t)
    mean[t - 1] = cubic_at(values.data(), m, 2 * axes[1] - static_cast<double>(t) - shift);
  return mean;
}

// The least-squares straight line through h, at its samples.
Vec line_of(const Vec &h) {
  const std::size_t n = h.size();
  const double mean = static_cast<double>(sum_of(h.data(), n) / n);
  Vec line(n, mean);
  if (n < 2) return line;
  const double centre = (static_cast<double>(n) + 1) / 2;
  long double th = 0, tt = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i + 1) - centre;
    th += t * h[i];
    tt += t * t;
  }
  const double slope = static_cast<double>(th) / static_cast<double>(tt);
  for (std::size_t i = 0; i < n; ++i) line[i] = mean + (static_cast<double>(i + 1) - centre) * slope;
  return line;
}

Vec minus(const Vec &a, const Vec &b) {
  Vec d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return d;
}

}  // namespace

// The work space's parts: the recycler first, so that it outlives the blocks
// the others hold.
struct Workspace::Parts {
  Recycler recycler;
  MirrorFitter fitter;
  AnalyticPeriod period;
  std::unique_ptr<pool::Team> team;  // of the threads the sifts were granted
};

Workspace::Workspace() : parts_(new Parts) {}
Workspace::~Workspace() = default;

std::vector<double> local_mean(const std::vector<double> &h, const std::vector<double> &half_knots,
                               const double axes[2], int order, int &solve) {
  MirrorFitter fitter;
  const Vec mean = filter(Vec(h.begin(), h.end()), Vec(half_knots.begin(), half_knots.end()), axes,
                          order, fitter, 1, solve);
  return std::vector<double>(mean.begin(), mean.end());
}

namespace {
// The fitter of a job's thread, for every mode of every signal it sifts: a
// fitter made for each mode faults its buffers in afresh (the basis values
// alone are 21.6 MB at 1e5 samples and order 26), which on many threads at
// once costs time and, in the heap's free memory, more peak than one fitter
// a thread. It goes when the job's threads end.
MirrorFitter &job_fitter() {
  thread_local MirrorFitter fitter;
  return fitter;
}
}  // namespace

ModeInfo sift_mode(double *data, std::size_t n, const Settings &s, Workspace *space) {
  // The work space's team of threads, kept for the modes to come, takes the
  // fits' passes and the model's transforms.
  pool::Team *team = nullptr;
  if (space != nullptr && s.threads > 1 && n >= kTeamSamples) {
    std::unique_ptr<pool::Team> &kept = space->parts().team;
    if (kept == nullptr || kept->size() != s.threads) {
      kept.reset();
      kept.reset(new pool::Team(s.threads));
    }
    team = kept.get();
  }
  const pool::Team::Use use_team(team);
  if (n > kKeptSamples) space = nullptr;
  std::unique_ptr<Recycler::Use> use;
  std::unique_ptr<MirrorFitter> own_fitter;  // its buffers serve every sift of the mode
  if (space != nullptr) {
    use.reset(new Recycler::Use(space->parts().recycler));
  } else if (!pool::Pool::in_task()) {
    own_fitter.reset(new MirrorFitter);
  }
  MirrorFitter &fitter = space != nullptr ? space->parts().fitter
                         : own_fitter != nullptr ? *own_fitter
                                                 : job_fitter();
  AnalyticPeriod *period = space != nullptr ? &space->parts().period : nullptr;
  Vec h(data, data + n);
  Model md = model_of(minus(h, line_of(h)), s.delta, period, s.threads);
  ModeInfo info = {0, 0, 0.0, 0, SOLVE_NONE};
  Test test = test_of(md, s, nullptr, s.share_tol);
  if (!s.sift_first && test.narrow) info.stop = STOP_BANDWIDTH;
  while (info.stop == 0) {
    const Vec line = line_of(h);
    const Vec cutoff = cutoff_of(md, s, info.sifts == 0);
    const Vec knots = knots_of(cutoff, md.axes);
    int solve = SOLVE_NONE;
    const Vec mean = filter(minus(h, line), knots, md.axes, s.order, fitter, s.threads, solve);
    for (std::size_t t = 0; t < n; ++t) h[t] = (h[t] - line[t]) - mean[t];
    info.sifts += 1;
    info.knots = static_cast<int>(knots.size());
    info.solve = std::max(info.solve, solve);
    md = model_of(minus(h, line_of(h)), s.delta, period, s.threads);
    test = test_of(md, s, &knots, s.share_tol);
    info.stop = test.narrow ? STOP_BANDWIDTH
                : test.mono ? STOP_MONO
                : info.sifts >= s.max_sift ? STOP_MAX_SIFT : 0;
  }
  info.share = test.share;
  std::copy(h.begin(), h.end(), data);
  if (space != nullptr) space->parts().recycler.keep(kKeptBetweenModes);
  return info;
}

}  // namespace tvf
}  // namespace morvik

// .Call entry: the local mean of one sift of h on the knots half_knots
// between the mirror axes, list(mean, solve); for tests of the fit's paths.
extern "C" SEXP tvf_local_mean(SEXP h, SEXP half_knots, SEXP axes, SEXP order) {
  return morvik::guarded([&] {
    if (TYPEOF(h) != REALSXP || TYPEOF(half_knots) != REALSXP || TYPEOF(axes) != REALSXP ||
        XLENGTH(axes) != 2 || XLENGTH(half_knots) < 2)
      morvik::fail("morvik_error", "h, half_knots and axes must be doubles");
    const std::vector<double> signal(REAL(h), REAL(h) + XLENGTH(h));
    const std::vector<double> knots(REAL(half_knots), REAL(half_knots) + XLENGTH(half_knots));
    int solve = 0;
    const std::vector<double> mean =
        morvik::tvf::local_mean(signal, knots, REAL(axes), Rf_asInteger(order), solve);
    SEXP out = PROTECT(morvik::r_call([&] { return Rf_allocVector(VECSXP, 2); }));
    SEXP values = morvik::r_call([&] { return Rf_allocVector(REALSXP, static_cast<R_xlen_t>(mean.size())); });
    SET_VECTOR_ELT(out, 0, values);
    std::copy(mean.begin(), mean.end(), REAL(values));
    SET_VECTOR_ELT(out, 1, morvik::r_call([&] { return Rf_ScalarInteger(solve); }));
    UNPROTECT(1);
    return out;
  });
}

// .Call entry: the mode sifted out of h (a double vector of at least 3
// finite values), and list(mode, info = c(sifts, stop, share, knots, solve)).
morvik::tvf::Settings morvik::tvf::settings_of(SEXP settings) {
  morvik::tvf::Settings s;
  s.xi = morvik::number(settings, "xi");
  s.order = morvik::whole(settings, "order", 1, 128);
  s.max_sift = morvik::whole(settings, "max.sift", 1, 1 << 30);
  s.share_tol = morvik::number(settings, "share.tol");
  SEXP rho = morvik::element(settings, "rho");
  if (TYPEOF(rho) != REALSXP || XLENGTH(rho) != 1 || std::isnan(REAL(rho)[0]))
    morvik::fail("morvik_error", "setting 'rho' must be one number");
  s.rho = REAL(rho)[0];
  s.sift_first = morvik::number(settings, "sift.first") != 0;
  s.delta = morvik::number(settings, "delta");
  s.threads = pool::threads_setting(settings);
  return s;
}

namespace {

SEXP workspace_tag() { return Rf_install("morvik_tvf_workspace"); }

void finalize_workspace(SEXP handle) {
  delete static_cast<morvik::tvf::Workspace *>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
}

// The work space of handle `space`, which must be one of tvf_workspace_new()
// and not yet freed.
morvik::tvf::Workspace *workspace_of(SEXP space) {
  if (TYPEOF(space) != EXTPTRSXP || R_ExternalPtrTag(space) != workspace_tag())
    morvik::fail("morvik_error", "space must be a work space of tvf_workspace_new()");
  morvik::tvf::Workspace *w = static_cast<morvik::tvf::Workspace *>(R_ExternalPtrAddr(space));
  if (w == nullptr) morvik::fail("morvik_error", "the work space has been freed");
  return w;
}

}  // namespace

extern "C" SEXP tvf_workspace_new() {
  return morvik::guarded([&] {
    SEXP handle = PROTECT(morvik::r_call([] { return R_MakeExternalPtr(nullptr, workspace_tag(), R_NilValue); }));
    R_RegisterCFinalizerEx(handle, finalize_workspace, TRUE);
    R_SetExternalPtrAddr(handle, new morvik::tvf::Workspace);
    UNPROTECT(1);
    return handle;
  });
}

extern "C" SEXP tvf_workspace_free(SEXP space) {
  return morvik::guarded([&] {
    workspace_of(space);
    finalize_workspace(space);
    return R_NilValue;
  });
}

extern "C" SEXP tvf_sift_mode(SEXP h, SEXP settings, SEXP space) {
  return morvik::guarded([&] {
    if (TYPEOF(h) != REALSXP || XLENGTH(h) < 3) morvik::fail("morvik_error", "h must hold 3 doubles or more");
    const morvik::tvf::Settings s = morvik::tvf::settings_of(settings);
    morvik::tvf::Workspace *w = space == R_NilValue ? nullptr : workspace_of(space);
    const std::size_t n = static_cast<std::size_t>(XLENGTH(h));
    SEXP mode = PROTECT(morvik::r_call([&] { return Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)); }));
    std::copy(REAL(h), REAL(h) + n, REAL(mode));
    morvik::tvf::ModeInfo info;
    try {
      info = morvik::tvf::sift_mode(REAL(mode), n, s, w);
    } catch (const morvik::tvf::failure &e) {
      morvik::fail("morvik_singular_error", "%s", e.what());
    }
    SEXP values = PROTECT(morvik::r_call([&] { return Rf_allocVector(REALSXP, 5); }));
    REAL(values)[0] = info.sifts;
    REAL(values)[1] = info.stop;
    REAL(values)[2] = info.share;
    REAL(values)[3] = info.knots;
    REAL(values)[4] = info.solve;
    SEXP out = PROTECT(morvik::r_call([&] { return Rf_allocVector(VECSXP, 2); }));
    SET_VECTOR_ELT(out, 0, mode);
    SET_VECTOR_ELT(out, 1, values);
    UNPROTECT(3);
    return out;
  });
}
