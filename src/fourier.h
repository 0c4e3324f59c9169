// The analytic signal of one period of a real sequence, and its derivative,
// by FFTW's real-input transforms. Pure C++ (no R API): it may run on any
// number of threads at once.
//
//   morvik::AnalyticPeriod period(m);          // plans for length m, owns its buffers
//   period.transform(e, count, z, dz);          // e[0..m-1] -> z, dz [0..count-1]
//   period.transform(e, count, z, dz, 3);       // its three inverse transforms
//                                               // at once, on three threads
//   (or write e into period.data() and pass that; period.reset(m2) for
//   another length, reusing the buffers)
//   or, part by part: period.forward(e), then period.inverse(part) for each
//   of H[e], e' and H[e]' (m times each, in a buffer of m samples)
//
// or, once, morvik::analytic_period(e, m, count, z, dz).
//
// The sequence e[0..m-1] is taken as one period of a periodic signal (any
// m >= 1). Its spectrum keeps the mean (bin 0) and, for even m, the Nyquist
// bin m / 2, doubles the positive frequencies 1 .. ceil(m / 2) - 1 and drops
// the negative ones: z = e + i H[e]. The derivative per sample, dz, multiplies
// each kept bin k by i 2 pi k / m, the Nyquist bin by 0. Only the first
// `count` samples (count <= m) of each are written; either output may be
// null. Re(z) is e itself.
//
// Same bits on every thread and every run: plans are made with FFTW_ESTIMATE
// (which measures nothing) under one lock, and every buffer comes from
// fftw_malloc, so that its alignment, and with it FFTW's code path, never
// changes. (FFTW's choice of SIMD code follows the processor: another kind of
// processor may give results that differ by rounding.)

#ifndef MORVIK_FOURIER_H
#define MORVIK_FOURIER_H

#include <Rinternals.h>

#include <complex>
#include <cstddef>
#include <memory>

namespace morvik {

class AnalyticPeriod {
 public:
  // Plans the transforms of length m and allocates their buffers; throws
  // std::bad_alloc when it cannot.
  explicit AnalyticPeriod(std::size_t m = 0) { reset(m); }
  ~AnalyticPeriod();
  AnalyticPeriod(const AnalyticPeriod &) = delete;
  AnalyticPeriod &operator=(const AnalyticPeriod &) = delete;

  // Makes it transform periods of length m from now on, keeping its buffers
  // when they are large enough: periods of several lengths one after
  // another allocate once.
  void reset(std::size_t m);

  std::size_t size() const { return m_; }

  // A buffer of m doubles that may hold the period itself (spares a copy).
  double *data() { return real_; }

  // z and dz of the period e[0..m-1] (which may be data()), their first
  // `count` samples.
  void transform(const double *e, std::size_t count, std::complex<double> *z,
                 std::complex<double> *dz, int threads = 1);

  // The parts of z and dz besides Re(z) = e: Im(z) = H[e], Re(dz) = e' and
  // Im(dz) = H[e]'.
  enum class Part { hilbert, slope, hilbert_slope };
  // The spectrum of the period e[0..m-1] (which may be data()), for inverse().
  void forward(const double *e);
  // m times a part of the period that forward() took, all m samples, in a
  // buffer that the next call of inverse() or forward() overwrites: the
  // caller divides by m, without the copy a second buffer would take.
  const double *inverse(Part part);

 private:
  struct Plans;
  // m times a part of the spectrum into out (m samples), through bins.
  void inverse_into(Part part, double *bins, double *out) const;

  std::size_t m_ = 0;
  std::size_t capacity_ = 0;  // the longest period the buffers hold
  std::shared_ptr<const Plans> plans_;
  double *real_ = nullptr;      // m samples
  double *spectrum_ = nullptr;  // m / 2 + 1 complex bins of e
  double *bins_ = nullptr;      // m / 2 + 1 complex bins of an output
  // Bins and outputs of the two transforms that run beside the one in
  // bins_ and real_ (allocated by the first transform on threads).
  std::size_t side_capacity_ = 0;
  double *side_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The same, once.
void analytic_period(const double *e, std::size_t m, std::size_t count, std::complex<double> *z,
                     std::complex<double> *dz);

}  // namespace morvik

// .Call entry: list(z, dz) of the double vector e as one period.
extern "C" SEXP analytic_circle(SEXP e);

#endif
