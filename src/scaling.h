// Scaling of signals by powers of two, exact but for one rounding at most:
// the decompositions sift a signal scaled into [1, 2) and scale the modes
// back, so that the same bits come out at any scale. No R API.
#ifndef MORVIK_SCALING_H
#define MORVIK_SCALING_H

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace morvik {

// The exponent e with 2^e <= max |v| < 2^(e + 1) (0 for a signal of zeros).
inline int binary_exponent(const double *v, std::size_t n) {
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(v[i]));
  if (largest == 0) return 0;
  int e = 0;
  std::frexp(largest, &e);
  return e - 1;
}

// v * 2^k as the R layer's times_power_of_two() takes it: one rounding at
// most for k >= -1074, a larger increase in exact steps of 2^1023, a larger
// decrease in steps of 2^-1022 first. The factors are found once, for every
// value scaled.
class PowerOfTwo {
 public:
  explicit PowerOfTwo(int k) {
    for (; k > 1023; k -= 1023) ++ups_;
    for (; k < -1074; k += 1022) ++downs_;
    last_ = std::ldexp(1.0, k);
  }
  double operator()(double v) const {
    for (int i = 0; i < ups_; ++i) v = v * up_;
    for (int i = 0; i < downs_; ++i) v = v * down_;
    return v * last_;
  }

 private:
  const double up_ = std::ldexp(1.0, 1023), down_ = std::ldexp(1.0, -1022);
  int ups_ = 0, downs_ = 0;
  double last_ = 1;
};

}  // namespace morvik

#endif
