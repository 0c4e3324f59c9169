// The analytic signal of one mode and what it gives, and the binning of a
// mode's energy into a Hilbert spectrum (hilbert.cpp). The cores are pure
// C++ (no R API): the modes of many signals may run on any threads at once.
#ifndef MORVIK_HILBERT_H
#define MORVIK_HILBERT_H

#include <Rinternals.h>

#include <complex>
#include <cstddef>
#include <vector>

#include "extension.h"
#include "fourier.h"

namespace morvik {

// Where a mode's results go, each an array of n: the amplitude and the
// frequency always, the others null when not wanted.
struct ModeFields {
  std::complex<double> *z = nullptr;  // the analytic signal
  double *amplitude = nullptr;        // |z|
  double *phase = nullptr;            // Arg(z), unwrapped
  double *frequency = nullptr;        // cycles per sample times `rate`
};

struct ModeSettings {
  Extension extend = Extension::extrema;
  double rate = 1;             // samples per unit of time
  bool mask = false;           // whether to write `undefined` as the frequency where
  double amplitude_tol = 0;    // the amplitude is at most amplitude_tol times its largest
  double undefined = 0;        // (R's NA)
};

// The analytic signal of modes, one after another, and what it gives; the
// buffers are kept from one mode to the next. One object per thread.
class ModeAnalysis {
 public:
  // The analytic signal of v[0..n-1] (finite values), extended as
  // `settings` say; the signal is scaled by a power of two meanwhile, so
  // that neither tiny nor huge values underflow or overflow. Throws
  // std::bad_alloc when memory runs out.
  void analyze(const double *v, std::size_t n, const ModeSettings &settings, const ModeFields &out);

 private:
  AnalyticPeriod period_;
};

// Adds a mode's energy (or amplitude) at each sample t to the cell of its
// time bin time_bin[t] (1-based, or <= 0 off the grid) and of the frequency
// bin of frequency[t] among the increasing breaks[0..nb-1] (the bins
// [b_i, b_i+1), the last one closed): cells[(f - 1) * time_bins + time_bin - 1].
// What is left out is added to excluded[0] (frequency undefined: NaN),
// excluded[1] (negative) and excluded[2] (off the grid).
void bin_mode(const double *amplitude, const double *frequency, const int *time_bin, std::size_t n,
              const double *breaks, std::size_t nb, std::size_t time_bins, bool energy, double *cells,
              long double *excluded);

}  // namespace morvik

extern "C" {
// .Call entries: jobs (see pool.h) that analyse the modes of a matrix of
// signals on native threads, for their fields (hilbert_modes) or for a
// Hilbert spectrum, binned mode after mode (hilbert_spectrum);
// list(cells, excluded), the cells of a spectrum with a mode's values
// added, by bin_mode().
SEXP hilbert_modes(SEXP signals, SEXP settings);
SEXP hilbert_spectrum(SEXP signals, SEXP columns, SEXP settings, SEXP grid);
SEXP hilbert_bin(SEXP cells, SEXP amplitude, SEXP frequency, SEXP time_bin, SEXP breaks,
                 SEXP energy);
}

#endif
