// The period that the analytic signal of a finite signal is computed from:
// the signal followed by an extension beyond its ends (extension.cpp). Pure
// C++ (no R API): any thread may run it.
#ifndef MORVIK_EXTENSION_H
#define MORVIK_EXTENSION_H

#include <cstddef>
#include <vector>

namespace morvik {

enum class Extension {
  extrema,  // mirrored about an axis near the outermost extremum of each end, joined smoothly
  mirror,   // mirrored half a sample beyond each end: v, then v reversed
  none      // v itself, taken as periodic
};

// The period of v[0..n-1] * 2^-exponent (a power of two that keeps the
// values from underflow and overflow): the scaled v followed by its
// extension. The constructor places the mirror axes and so the period's
// length (with Extension::extrema one without a prime factor above 7); write()
// fills a buffer of that length.
class PeriodicExtension {
 public:
  PeriodicExtension(const double *v, std::size_t n, Extension how, int exponent = 0);
  std::size_t size() const { return size_; }
  void write(double *period) const;

 private:
  const double *v_;
  std::size_t n_;
  Extension how_;
  int exponent_;
  std::size_t size_;
  // the extrema extension's layout
  double left_ = 0.5, right_ = 0.5, first_spacing_ = 0, last_spacing_ = 0;
};

}  // namespace morvik

#endif
