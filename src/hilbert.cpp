// The analytic signal of a mode, its amplitude, unwrapped phase and
// instantaneous frequency, and the binning of its energy into a Hilbert
// spectrum; then the .Call entries that run them one mode at a time, so that
// R reports progress and honours interrupts between modes.

#include "hilbert.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>


namespace morvik {

namespace {

// The exponent e with 2^e <= max |v| < 2^(e + 1) (0 for a signal of zeros).
int binary_exponent(const double *v, std::size_t n) {
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(v[i]));
  if (largest == 0) return 0;
  int e = 0;
  std::frexp(largest, &e);
  return e - 1;
}

}  // namespace

void ModeAnalysis::analyze(const double *v, std::size_t n, const ModeSettings &settings,
                           const ModeFields &out) {
  if (n == 0) return;
  const int e = binary_exponent(v, n);
  const PeriodicExtension extension(v, n, settings.extend, e);
  z_.resize(n);
  dz_.resize(n);
  period_.reset(extension.size());
  extension.write(period_.data());
  period_.transform(period_.data(), n, z_.data(), dz_.data());
  const std::complex<double> *z = z_.data(), *dz = dz_.data();

  const double two_pi = 2 * 3.141592653589793;
  double largest = 0;
  long double unwrapped = 0;  // the phase's steps, summed as R's cumsum() does
  double first_arg = 0, previous_arg = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const double re = z[t].real(), im = z[t].imag();
    const double amp = std::sqrt(re * re + im * im);
    if (out.amplitude != nullptr) {
      const double a = std::ldexp(amp, e);
      out.amplitude[t] = a;
      largest = std::max(largest, a);
    }
    if (out.frequency != nullptr)
      out.frequency[t] = (re * dz[t].imag() - im * dz[t].real()) / (amp * amp) / two_pi * settings.rate;
    if (out.phase != nullptr) {
      const double arg = std::atan2(im, re);
      if (t == 0) {
        first_arg = arg;
      } else {
        const double step = arg - previous_arg;
        unwrapped += step - two_pi * std::nearbyint(step / two_pi);
      }
      out.phase[t] = first_arg + static_cast<double>(unwrapped);
      previous_arg = arg;
    }
    if (out.z != nullptr) out.z[t] = std::complex<double>(std::ldexp(re, e), std::ldexp(im, e));
  }
  if (settings.mask && out.frequency != nullptr && out.amplitude != nullptr) {
    const double floor = settings.amplitude_tol * largest;
    for (std::size_t t = 0; t < n; ++t)
      if (out.amplitude[t] <= floor) out.frequency[t] = settings.undefined;
  }
}

void bin_mode(const double *amplitude, const double *frequency, const int *time_bin, std::size_t n,
              const double *breaks, std::size_t nb, std::size_t time_bins, bool energy, double *cells,
              long double *excluded) {
  const std::size_t nf = nb - 1;
  for (std::size_t t = 0; t < n; ++t) {
    const double a = amplitude[t];
    const double value = energy ? a * a / 2 : a;
    const double f = frequency[t];
    if (std::isnan(f)) {
      excluded[0] += value;
      continue;
    }
    if (f < 0) {
      excluded[1] += value;
      continue;
    }
    // the number of breaks <= f, the last break closing the last bin
    std::size_t bin = static_cast<std::size_t>(std::upper_bound(breaks, breaks + nb, f) - breaks);
    if (bin == nb && f == breaks[nb - 1]) bin = nf;
    if (bin < 1 || bin > nf || time_bin[t] <= 0) {
      excluded[2] += value;
      continue;
    }
    cells[(bin - 1) * time_bins + static_cast<std::size_t>(time_bin[t] - 1)] += value;
  }
}

}  // namespace morvik

// ---- .Call entries ------------------------------------------------------------

#include "entry.h"

namespace {

morvik::Extension extension_named(const std::string &name) {
  if (name == "extrema") return morvik::Extension::extrema;
  if (name == "mirror") return morvik::Extension::mirror;
  if (name == "none") return morvik::Extension::none;
  morvik::fail("morvik_error", "unknown extension '%s'", name.c_str());
}

// Column `column` (1-based) of the double matrix (or vector) `signals`, of
// `rows` finite values.
const double *column_of(SEXP signals, SEXP column, R_xlen_t &rows) {
  if (TYPEOF(signals) != REALSXP) morvik::fail("morvik_error", "the signals must be doubles");
  SEXP dim = Rf_getAttrib(signals, R_DimSymbol);
  R_xlen_t columns = 1;
  rows = XLENGTH(signals);
  if (dim != R_NilValue) {
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] < 0 || INTEGER(dim)[1] < 0 ||
        static_cast<R_xlen_t>(INTEGER(dim)[0]) * INTEGER(dim)[1] != XLENGTH(signals))
      morvik::fail("morvik_error", "the signals' dimensions do not match their length");
    rows = INTEGER(dim)[0];
    columns = INTEGER(dim)[1];
  }
  if (TYPEOF(column) != INTSXP || XLENGTH(column) != 1 || INTEGER(column)[0] < 1 ||
      INTEGER(column)[0] > columns)
    morvik::fail("morvik_error", "the column must be one of the signals'");
  const double *v = REAL(signals) + (INTEGER(column)[0] - 1) * rows;
  for (R_xlen_t i = 0; i < rows; ++i)
    if (!R_FINITE(v[i])) morvik::fail("morvik_error", "the signals must be finite");
  return v;
}

SEXP new_vector(SEXPTYPE type, R_xlen_t n) {
  return morvik::r_call([type, n] { return Rf_allocVector(type, n); });
}

}  // namespace

// list(amplitude, frequency[, phase][, z]) of column `column` (1-based) of
// the double matrix `signals`, by the workspace's ModeAnalysis; settings: extend ("extrema", "mirror",
// "none"), rate, amplitude.tol (a negative number for no mask: the frequency
// is then NaN only where the amplitude is 0), phase and z (0 or 1).
namespace {

SEXP workspace_tag() { return Rf_install("morvik_mode_analysis"); }

void finalize_workspace(SEXP ptr) {
  delete static_cast<morvik::ModeAnalysis *>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

}  // namespace

// An external pointer to a ModeAnalysis, freed when R collects it.
extern "C" SEXP hilbert_workspace(void) {
  return morvik::guarded([&] {
    SEXP ptr = PROTECT(morvik::r_call([] { return R_MakeExternalPtr(nullptr, workspace_tag(), R_NilValue); }));
    morvik::r_call([ptr] {
      R_RegisterCFinalizerEx(ptr, finalize_workspace, TRUE);
      return R_NilValue;
    });
    R_SetExternalPtrAddr(ptr, new morvik::ModeAnalysis);
    UNPROTECT(1);
    return ptr;
  });
}

extern "C" SEXP hilbert_mode(SEXP workspace, SEXP signals, SEXP column, SEXP settings) {
  return morvik::guarded([&] {
    if (TYPEOF(workspace) != EXTPTRSXP || R_ExternalPtrTag(workspace) != workspace_tag() ||
        R_ExternalPtrAddr(workspace) == nullptr)
      morvik::fail("morvik_error", "not a workspace of the Hilbert functions");
    auto *analysis = static_cast<morvik::ModeAnalysis *>(R_ExternalPtrAddr(workspace));
    R_xlen_t n = 0;
    const double *v = column_of(signals, column, n);
    morvik::ModeSettings s;
    s.extend = extension_named(morvik::text(settings, "extend"));
    s.rate = morvik::number(settings, "rate");
    const double tol = morvik::number(settings, "amplitude.tol");
    s.mask = tol >= 0;
    s.amplitude_tol = tol;
    s.undefined = NA_REAL;
    const bool phase = morvik::whole(settings, "phase", 0, 1) == 1;
    const bool z = morvik::whole(settings, "z", 0, 1) == 1;
    const int k = 2 + (phase ? 1 : 0) + (z ? 1 : 0);
    SEXP out = PROTECT(new_vector(VECSXP, k));
    SEXP names = new_vector(STRSXP, k);
    morvik::r_call([&] {
      Rf_setAttrib(out, R_NamesSymbol, names);
      return R_NilValue;
    });
    morvik::ModeFields fields;
    int i = 0;
    auto add = [&](const char *name, SEXPTYPE type) {
      SEXP x = new_vector(type, n);
      SET_VECTOR_ELT(out, i, x);
      SET_STRING_ELT(names, i++, morvik::r_call([name] { return Rf_mkChar(name); }));
      return x;
    };
    fields.amplitude = REAL(add("amplitude", REALSXP));
    fields.frequency = REAL(add("frequency", REALSXP));
    if (phase) fields.phase = REAL(add("phase", REALSXP));
    if (z) fields.z = reinterpret_cast<std::complex<double> *>(COMPLEX(add("z", CPLXSXP)));
    analysis->analyze(v, static_cast<std::size_t>(n), s, fields);
    UNPROTECT(1);
    return out;
  });
}

// list(cells, excluded): `cells` (a double vector of time_bins cells per
// frequency bin) with the mode's values added, and the values it leaves out
// (undefined, negative, off the grid); `time_bin` an integer vector (NA off
// the grid), `breaks` the frequency bins' increasing breaks.
extern "C" SEXP hilbert_bin(SEXP cells, SEXP amplitude, SEXP frequency, SEXP time_bin, SEXP breaks,
                            SEXP energy) {
  return morvik::guarded([&] {
    const R_xlen_t n = XLENGTH(amplitude);
    if (TYPEOF(cells) != REALSXP || TYPEOF(amplitude) != REALSXP || TYPEOF(frequency) != REALSXP ||
        TYPEOF(time_bin) != INTSXP || TYPEOF(breaks) != REALSXP || XLENGTH(frequency) != n ||
        XLENGTH(time_bin) != n || XLENGTH(breaks) < 2 || TYPEOF(energy) != LGLSXP ||
        XLENGTH(energy) != 1)
      morvik::fail("morvik_error", "hilbert_bin: arguments of the wrong types or lengths");
    const R_xlen_t nf = XLENGTH(breaks) - 1;
    const R_xlen_t nt = XLENGTH(cells) / nf;
    if (nt * nf != XLENGTH(cells)) morvik::fail("morvik_error", "hilbert_bin: cells of the wrong length");
    for (R_xlen_t t = 0; t < n; ++t)
      if (INTEGER(time_bin)[t] != NA_INTEGER && INTEGER(time_bin)[t] > nt)
        morvik::fail("morvik_error", "hilbert_bin: a time bin beyond the cells");
    SEXP out = PROTECT(morvik::named_list({"cells", "excluded"}));
    SEXP sums = new_vector(REALSXP, XLENGTH(cells));
    SET_VECTOR_ELT(out, 0, sums);
    SEXP left_out = new_vector(REALSXP, 3);
    SET_VECTOR_ELT(out, 1, left_out);
    std::copy(REAL(cells), REAL(cells) + XLENGTH(cells), REAL(sums));
    long double excluded[3] = {0, 0, 0};
    // NA_INTEGER is negative: off the grid
    morvik::bin_mode(REAL(amplitude), REAL(frequency), INTEGER(time_bin), static_cast<std::size_t>(n),
                     REAL(breaks), static_cast<std::size_t>(XLENGTH(breaks)),
                     static_cast<std::size_t>(nt), LOGICAL(energy)[0] == TRUE, REAL(sums), excluded);
    for (int i = 0; i < 3; ++i) REAL(left_out)[i] = static_cast<double>(excluded[i]);
    UNPROTECT(1);
    return out;
  });
}
