// The extension of a signal beyond its ends for its analytic signal.
//
// The transform sees one period of a periodic signal; what follows the last
// sample and precedes the first decides how good the results are near the
// ends, and any jump or kink where the extension meets the signal spreads
// over the whole spectrum. Its derivative, taken bin by bin, rings at the
// Nyquist frequency throughout the record with an amplitude that falls only
// as one over the distance from the join: on a slow mode, whose own
// derivative is small, that is a frequency zig-zagging from sample to
// sample. So the extension mirrors the signal where it would go on (about
// its outermost extrema) and is then joined to it smoothly.
//
// Positions below are 1-based, as samples 1..n of v, and may fall between
// samples.

#include "extension.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "extrema.h"

namespace morvik {

namespace {

// The local period decides two things at each end: a join is matched in
// slope and curvature when half a period holds at least 8 samples (below
// that the one-sided estimates of the derivatives are poorer than the kink
// they would remove), and the end itself is taken as the mirror axis when
// the signal turns there and half a period holds at least 16 samples (where
// the parabola through the three end samples places the turn well).
constexpr double matched_spacing = 8;
constexpr double end_turn_spacing = 16;

class Signal {
 public:
  // v[0..n-1] * 2^-exponent
  Signal(const double *v, std::size_t n, int exponent = 0)
      : v_(v), n_(static_cast<std::int64_t>(n)), exponent_(exponent) {}
  std::int64_t size() const { return n_; }
  // v at 1-based j, the nearest sample standing in beyond the ends
  double at(std::int64_t j) const {
    const double x = v_[std::min(std::max(j, std::int64_t{1}), n_) - 1];
    return exponent_ == 0 ? x : std::ldexp(x, -exponent_);
  }

  // By cubic interpolation through the four nearest samples; exact at
  // whole positions.
  double cubic_at(double s) const {
    const double fi = std::floor(s);
    return Cubic(s - fi)(*this, static_cast<std::int64_t>(fi));
  }

  // The weights of the four samples around a position i + u.
  struct Cubic {
    double w2, w1, w0, wm;
    explicit Cubic(double u)
        : w2((u + 1) * u * (u - 1) / 6), w1((u + 1) * u * (u - 2) / 2),
          w0((u + 1) * (u - 1) * (u - 2) / 2), wm(u * (u - 1) * (u - 2) / 6) {}
    double operator()(const Signal &v, std::int64_t i) const {
      if (v.exponent_ == 0 && i >= 2 && i + 2 <= v.n_) {
        const double *p = v.v_ + (i - 1);
        return w2 * p[2] - w1 * p[1] + w0 * p[0] - wm * p[-1];
      }
      return w2 * v.at(i + 2) - w1 * v.at(i + 1) + w0 * v.at(i) - wm * v.at(i - 1);
    }
  };

  // The vertex of the parabola through the samples p - 1, p, p + 1 around an
  // extremum at p; the middle of a plateau as it is.
  double vertex(double p) const {
    const std::int64_t i = static_cast<std::int64_t>(p);
    if (p != std::floor(p) || at(i - 1) == at(i) || at(i + 1) == at(i)) return p;
    return p + (at(i - 1) - at(i + 1)) / (2 * (at(i - 1) - 2 * at(i) + at(i + 1)));
  }

  // The point nearest to `near`, less than `reach` from it and inside v,
  // where the cubic interpolant takes the value `level`; `near` itself when
  // there is none. Each sample interval whose four samples span the level
  // gets its cubic solved, which finds two crossings in one interval too
  // (near the top of an image of the extremum).
  double nearest_crossing(double level, double near, double reach) const {
    const std::int64_t lo = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(near - reach)));
    const std::int64_t hi = std::min<std::int64_t>(n_ - 1, static_cast<std::int64_t>(std::ceil(near + reach)));
    double best = near;
    double best_distance = std::numeric_limits<double>::infinity();
    auto consider = [&](double root) {
      const double d = std::fabs(root - near);
      if (d < reach && d < best_distance) {
        best = root;
        best_distance = d;
      }
    };
    for (std::int64_t i = lo; i <= hi; ++i) {
      const double p[4] = {at(i - 1), at(i), at(i + 1), at(i + 2)};
      bool above = false, below = false;
      for (double q : p) {
        above = above || q >= level;
        below = below || q <= level;
      }
      if (!(above && below)) continue;
      // the cubic through the four samples less the level, in powers of the
      // offset from i
      double a[4] = {p[1] - level, -p[0] / 3 - p[1] / 2 + p[2] - p[3] / 6,
                     p[0] / 2 - p[1] + p[2] / 2, (p[3] - p[0]) / 6 + (p[1] - p[2]) / 2};
      if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) {
        consider(static_cast<double>(i));
        continue;
      }
      double scale = 0;
      for (double c : a) scale = std::max(scale, std::fabs(c));
      for (double &c : a) {
        c /= scale;
        if (std::fabs(c) < 1e-14) c = 0;
      }
      for_each_root_in_unit(a, [&](double u) { consider(static_cast<double>(i) + u); });
    }
    return best;
  }

 private:
  // Calls f(u) for each real root u in [0, 1] of a[0] + a[1] u + a[2] u^2 +
  // a[3] u^3: the interval is cut at the roots of the derivative into
  // monotone pieces, each of which holds one root at most, found by
  // bisection to the last bit. A root where the cubic only touches zero
  // without changing sign is found only where it is exactly zero.
  template <typename F>
  static void for_each_root_in_unit(const double *a, F &&f) {
    auto value = [a](double u) { return a[0] + u * (a[1] + u * (a[2] + u * a[3])); };
    double cuts[4] = {0, 0, 0, 1};
    int count = 1;
    // derivative a1 + 2 a2 u + 3 a3 u^2
    const double qa = 3 * a[3], qb = 2 * a[2], qc = a[1];
    auto add_cut = [&](double u) {
      if (u > 0 && u < 1) cuts[count++] = u;
    };
    if (qa != 0) {
      const double disc = qb * qb - 4 * qa * qc;
      if (disc > 0) {
        const double r = std::sqrt(disc);
        const double q = -0.5 * (qb + (qb >= 0 ? r : -r));
        add_cut(q / qa);
        if (q != 0) add_cut(qc / q);
      }
    } else if (qb != 0) {
      add_cut(-qc / qb);
    }
    if (count == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);
    cuts[count++] = 1;
    double previous_root = -1;
    for (int piece = 0; piece + 1 < count; ++piece) {
      double lo = cuts[piece], hi = cuts[piece + 1];
      double flo = value(lo), fhi = value(hi);
      double root;
      if (flo == 0) {
        root = lo;
      } else if (fhi == 0) {
        root = hi;
      } else if ((flo < 0) != (fhi < 0)) {
        for (int step = 0; step < 200; ++step) {
          const double mid = 0.5 * (lo + hi);
          if (mid <= lo || mid >= hi) break;
          const double fm = value(mid);
          if (fm == 0) {
            lo = hi = mid;
            break;
          }
          if ((fm < 0) == (flo < 0)) {
            lo = mid;
            flo = fm;
          } else {
            hi = mid;
          }
        }
        root = std::fabs(value(lo)) <= std::fabs(value(hi)) ? lo : hi;
      } else {
        continue;
      }
      if (root != previous_root) f(root);
      previous_root = root;
    }
  }

  const double *v_;
  std::int64_t n_;
  int exponent_;
};

// The outermost interior turning points of v at each end (1-based
// positions: the first two and the last two, or fewer), their number when
// it is below 3, and the spacing of the outermost two at each end (the
// distance to the end when there is one only).
struct Turns {
  std::size_t count = 0;  // 3 for three or more
  double first[2] = {0, 0}, last[2] = {0, 0};
  double first_spacing = 0;
  double last_spacing = 0;
};

// The interior turning points of the samples offset..offset + length - 1 of
// v (1-based positions in v): the extrema finder's, less its first and last
// entries, which are the window's ends.
std::vector<double> window_turns(const Signal &v, std::size_t offset, std::size_t length) {
  std::vector<double> x(length), max_pos(length), max_val(length), min_pos(length), min_val(length);
  for (std::size_t i = 0; i < length; ++i) x[i] = v.at(static_cast<std::int64_t>(offset + i + 1));
  std::uint64_t max_count = 0, min_count = 0;
  emd_find_extrema(x.data(), length, max_pos.data(), max_val.data(), &max_count, min_pos.data(),
                   min_val.data(), &min_count);
  std::vector<double> turns;
  const double shift = static_cast<double>(offset) + 1;
  for (std::uint64_t i = 1; i + 1 < max_count; ++i) turns.push_back(max_pos[i] + shift);
  for (std::uint64_t i = 1; i + 1 < min_count; ++i) turns.push_back(min_pos[i] + shift);
  std::sort(turns.begin(), turns.end());
  return turns;
}

// Found in windows at the ends, each grown until it holds three turns (the
// two outermost then lie as in the whole signal: the window's cut is beyond
// the third) or the whole signal.
Turns interior_turns(const Signal &v) {
  const std::size_t n = static_cast<std::size_t>(v.size());
  Turns t;
  std::vector<double> head, tail;
  for (std::size_t length = std::min<std::size_t>(n, 512);; length = std::min(n, 4 * length)) {
    head = window_turns(v, 0, length);
    if (head.size() >= 3 || length == n) break;
  }
  if (head.size() < 3) {
    tail = head;  // the whole signal
  } else {
    for (std::size_t length = std::min<std::size_t>(n, 512);; length = std::min(n, 4 * length)) {
      tail = window_turns(v, n - length, length);
      if (tail.size() >= 3 || length == n) break;
    }
  }
  t.count = std::min<std::size_t>(head.size(), 3);
  const double nd = static_cast<double>(n);
  if (t.count == 0) {
    t.first_spacing = t.last_spacing = nd;
    return t;
  }
  const std::size_t k = tail.size();
  t.first[0] = head[0];
  t.first[1] = head.size() > 1 ? head[1] : head[0];
  t.last[0] = tail[k - 1];
  t.last[1] = k > 1 ? tail[k - 2] : tail[k - 1];
  t.first_spacing = head.size() > 1 ? head[1] - head[0] : head[0] - 1;
  t.last_spacing = k > 1 ? tail[k - 1] - tail[k - 2] : nd - tail[k - 1];
  return t;
}

// The mirror axes near the ends of v, as 1-based positions (left, right).
// Beyond the last sample the extension is the mirror image of v about an
// axis near where v turns last: the end itself when it turns there (the
// parabola through the three end samples peaks within half a sample of it,
// and half a period holds at least 16 samples), else the vertex of the last
// interior extremum; the axis is then moved so that its image of the last
// sample, where the extension starts, is the nearest point (within a quarter
// of the local period) at which v takes the last sample's value again. An
// oscillation symmetric about its extrema so goes on as it would, and one
// that turns at the end goes on at the end's frequency. Likewise at the
// first sample. A signal without interior extrema is mirrored half a sample
// beyond its ends; so is an end whose axis would leave the part of the
// period after v, 2 * right - 2 * left - n samples, without a sample.
void mirror_axes(const Signal &v, const Turns &turns, double &left, double &right) {
  const std::int64_t n = v.size();
  const double nd = static_cast<double>(n);
  left = 0.5;
  right = nd + 0.5;
  if (turns.count == 0) return;
  auto end_turn = [&](std::int64_t p, double lo, double hi) {
    const double d = v.at(p - 1) - 2 * v.at(p) + v.at(p + 1);
    if (d == 0) return std::numeric_limits<double>::quiet_NaN();
    const double x = static_cast<double>(p) + (v.at(p - 1) - v.at(p + 1)) / (2 * d);
    return x >= lo && x <= hi ? x : std::numeric_limits<double>::quiet_NaN();
  };
  auto axis = [&](std::int64_t end, double centre, double spacing) {
    const double image = 2 * centre - static_cast<double>(end);
    return (static_cast<double>(end) + v.nearest_crossing(v.at(end), image, spacing / 2)) / 2;
  };
  double c1 = std::numeric_limits<double>::quiet_NaN(), c2 = c1;
  if (turns.first_spacing >= end_turn_spacing) c1 = end_turn(2, 0.5, 1.5);
  if (turns.last_spacing >= end_turn_spacing) c2 = end_turn(n - 1, nd - 0.5, nd + 0.5);
  if (std::isnan(c1)) c1 = v.vertex(turns.first[0]);
  if (std::isnan(c2)) c2 = v.vertex(turns.last[0]);
  const double first = axis(1, c1, turns.first_spacing);
  const double last = axis(n, c2, turns.last_spacing);
  if (2 * last - 2 * first - nd >= 1) {
    left = first;
    right = last;
  } else if (2 * last - 1 - nd >= 1) {
    right = last;
  } else if (nd + 1 - 2 * first >= 1) {
    left = first;
  }
}

// The smallest length >= n without a prime factor above 7.
std::size_t seven_smooth_at_least(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t r = m;
    for (std::size_t p : {2, 3, 5, 7})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

// Value, slope and curvature at s of the cubic through p[0..3] at 0..3.
void cubic_derivatives(const double *p, double s, double *out) {
  const double d1 = p[1] - p[0], d2 = p[2] - 2 * p[1] + p[0];
  const double d3 = p[3] - 3 * p[2] + 3 * p[1] - p[0];
  const double a1 = d1, a2 = d2 / 2, a3 = d3 / 6;
  out[0] = p[0] + a1 * s + a2 * s * (s - 1) + a3 * s * (s - 1) * (s - 2);
  out[1] = a1 + a2 * (2 * s - 1) + a3 * (3 * s * s - 6 * s + 2);
  out[2] = 2 * a2 + a3 * (6 * s - 6);
}

// Joins the extension smoothly to the signal at one end. `last4` are the
// signal's four samples up to the join, in order towards it; ext(s) the
// extension's sample s = 1, 2, ... beyond the join; `jump` the value that
// the mirror image lacks at the join's sample. Over the first `width`
// samples the extension gets the mismatch of value, slope and curvature
// (value alone unless `matched`) times a window that falls from 1 to 0 with
// its first two derivatives 0 at both ends, so that the period is smooth
// where the signal ends and unchanged beyond the window.
template <typename Ext>
void smooth_join(const double *last4, Ext ext, double jump, std::int64_t width, bool matched) {
  double mismatch[3] = {jump, 0, 0};
  if (matched) {
    double left[3], right[3];
    const double first4[4] = {ext(1), ext(2), ext(3), ext(4)};
    cubic_derivatives(last4, 3, left);    // at the join's sample
    cubic_derivatives(first4, -1, right); // the extension's cubic, back to it
    for (int i = 0; i < 3; ++i) mismatch[i] = left[i] - right[i];
  }
  const double wd = static_cast<double>(width);
  for (std::int64_t s = 1; s <= width; ++s) {
    const double sd = static_cast<double>(s);
    const double x = sd / wd;
    const double window = 1 - x * x * x * (10 - 15 * x + 6 * x * x);
    ext(s) += (mismatch[0] + mismatch[1] * sd + mismatch[2] * sd * sd / 2) * window;
  }
}

// The part of the period after v, from the mirror axes (left, right):
// v read backwards from the right axis' image of the sample after the last
// down to the left axis' image of the one before the first, of length
// `natural`, at least 1. The period's length has factors 2, 3, 5 and 7
// only, which the transform takes fastest.
double natural_length(std::size_t n, double left, double right) {
  return (2 * right - static_cast<double>(n) - 1) - 2 * left + 1;
}

std::size_t extrema_period(std::size_t n, double left, double right) {
  return seven_smooth_at_least(n + static_cast<std::size_t>(std::ceil(natural_length(n, left, right))));
}

// Writes the extension after the scaled v, period[0..n-1], up to period[m-1].
void write_extrema_extension(double *period, std::size_t n, std::size_t total, double left,
                             double right, double first_spacing, double last_spacing) {
  const Signal v(period, n);
  const double nd = static_cast<double>(n);
  const double start = 2 * right - nd - 1;
  const double natural = natural_length(n, left, right);
  const std::size_t m = total - n;
  // The middle of the extension, far from the signal, is stretched by the
  // few samples that make up the period's length.
  const std::int64_t mi = static_cast<std::int64_t>(m);
  const std::int64_t k0 = (mi - 1) / 4;
  const double span = static_cast<double>(std::max<std::int64_t>(mi - 1 - 2 * k0, 1));
  const double extra = static_cast<double>(m) - natural;
  double *w = period + n;
  // Where the stretch is 0 or 1 the positions step by whole samples, and
  // the interpolation's weights stay the same.
  const double head = start, tail = start + extra;
  const Signal::Cubic head_weights(head - std::floor(head)), tail_weights(tail - std::floor(tail));
  for (std::int64_t k = 0; k < mi; ++k) {
    const double stretch = std::min(std::max(static_cast<double>(k - k0) / span, 0.0), 1.0);
    if (stretch == 0) {
      w[k] = head_weights(v, static_cast<std::int64_t>(std::floor(head)) - k);
    } else if (stretch == 1) {
      w[k] = tail_weights(v, static_cast<std::int64_t>(std::floor(tail)) - k);
    } else {
      w[k] = v.cubic_at(start - static_cast<double>(k) + extra * stretch);
    }
  }
  if (n >= 4 && m >= 8) {
    auto width = [mi](double spacing) {
      return std::min(std::max<std::int64_t>(4, static_cast<std::int64_t>(std::nearbyint(0.5 * spacing))),
                      mi / 2);
    };
    const double *data = period;
    const double tail4[4] = {data[n - 4], data[n - 3], data[n - 2], data[n - 1]};
    smooth_join(tail4, [w](std::int64_t s) -> double & { return w[s - 1]; },
                data[n - 1] - v.cubic_at(2 * right - nd), width(last_spacing),
                last_spacing >= matched_spacing);
    const double head4[4] = {data[3], data[2], data[1], data[0]};
    smooth_join(head4, [w, mi](std::int64_t s) -> double & { return w[mi - s]; },
                data[0] - v.cubic_at(2 * left - 1), width(first_spacing),
                first_spacing >= matched_spacing);
  }
}

}  // namespace

PeriodicExtension::PeriodicExtension(const double *v, std::size_t n, Extension how, int exponent)
    : v_(v), n_(n), how_(how), exponent_(exponent), size_(n) {
  if (how == Extension::none) return;
  if (how == Extension::mirror || n < 3) {
    how_ = Extension::mirror;
    size_ = 2 * n;
    return;
  }
  const Signal signal(v, n, exponent);
  const Turns turns = interior_turns(signal);
  mirror_axes(signal, turns, left_, right_);
  first_spacing_ = turns.first_spacing;
  last_spacing_ = turns.last_spacing;
  size_ = extrema_period(n, left_, right_);
}

void PeriodicExtension::write(double *period) const {
  for (std::size_t i = 0; i < n_; ++i) period[i] = exponent_ == 0 ? v_[i] : std::ldexp(v_[i], -exponent_);
  switch (how_) {
    case Extension::none:
      break;
    case Extension::mirror:
      std::reverse_copy(period, period + n_, period + n_);
      break;
    case Extension::extrema:
      write_extrema_extension(period, n_, size_, left_, right_, first_spacing_, last_spacing_);
      break;
  }
}

}  // namespace morvik
