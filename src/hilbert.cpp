// The analytic signal of a mode, its amplitude, unwrapped phase and
// instantaneous frequency, and the binning of its energy into a Hilbert
// spectrum; then the .Call entries that run the modes of a decomposition as
// jobs on native threads, one task a mode, while R's thread reports progress
// and watches for interrupts.

#include "hilbert.h"
#include "scaling.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>


namespace morvik {


void ModeAnalysis::analyze(const double *v, std::size_t n, const ModeSettings &settings,
                           const ModeFields &out) {
  if (n == 0) return;
  const int e = binary_exponent(v, n);
  const PeriodicExtension extension(v, n, settings.extend, e);
  period_.reset(extension.size());
  extension.write(period_.data());
  period_.forward(period_.data());
  // Re(z) is the scaled signal, as the period begins. H[e] and e' wait in
  // the amplitude's and the frequency's places, over the signal, while the
  // last inverse transform gives H[e]'; the amplitudes stay scaled until
  // the mask has compared them.
  auto scaled = [v, e](std::size_t t) { return e == 0 ? v[t] : std::ldexp(v[t], -e); };
  const double md = static_cast<double>(period_.size());
  double *amplitude = out.amplitude, *frequency = out.frequency;
  const double *p = period_.inverse(AnalyticPeriod::Part::hilbert);
  for (std::size_t t = 0; t < n; ++t) amplitude[t] = p[t] / md;
  p = period_.inverse(AnalyticPeriod::Part::slope);
  for (std::size_t t = 0; t < n; ++t) frequency[t] = p[t] / md;
  p = period_.inverse(AnalyticPeriod::Part::hilbert_slope);

  const double two_pi = 2 * 3.141592653589793;
  double largest = 0;  // of the scaled amplitudes, which stay finite where the others may not
  long double unwrapped = 0;  // the phase's steps, summed as R's cumsum() does
  double first_arg = 0, previous_arg = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const double re = scaled(t), im = amplitude[t];
    const double amp = std::sqrt(re * re + im * im);
    amplitude[t] = amp;
    largest = std::max(largest, amp);
    frequency[t] = (re * (p[t] / md) - im * frequency[t]) / (amp * amp) / two_pi * settings.rate;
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
  // The mask compares the scaled amplitudes, the same comparisons but where
  // the amplitudes exceed the doubles (a signal near the largest double).
  if (settings.mask) {
    const double floor = settings.amplitude_tol * largest;
    for (std::size_t t = 0; t < n; ++t)
      if (amplitude[t] <= floor) frequency[t] = settings.undefined;
  }
  if (e != 0)
    for (std::size_t t = 0; t < n; ++t) amplitude[t] = std::ldexp(amplitude[t], e);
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
#include "pool.h"

#include <climits>
#include <memory>
#include <mutex>

namespace {

morvik::Extension extension_named(const std::string &name) {
  if (name == "extrema") return morvik::Extension::extrema;
  if (name == "mirror") return morvik::Extension::mirror;
  if (name == "none") return morvik::Extension::none;
  morvik::fail("morvik_error", "unknown extension '%s'", name.c_str());
}

// The double matrix (or vector) `signals` of finite values: its rows and
// columns.
void check_signals(SEXP signals, R_xlen_t &rows, R_xlen_t &columns) {
  if (TYPEOF(signals) != REALSXP) morvik::fail("morvik_error", "the signals must be doubles");
  SEXP dim = Rf_getAttrib(signals, R_DimSymbol);
  columns = 1;
  rows = XLENGTH(signals);
  if (dim != R_NilValue) {
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] < 0 || INTEGER(dim)[1] < 0 ||
        static_cast<R_xlen_t>(INTEGER(dim)[0]) * INTEGER(dim)[1] != XLENGTH(signals))
      morvik::fail("morvik_error", "the signals' dimensions do not match their length");
    rows = INTEGER(dim)[0];
    columns = INTEGER(dim)[1];
  }
  const double *v = REAL(signals);
  for (R_xlen_t i = 0, count = XLENGTH(signals); i < count; ++i)
    if (!std::isfinite(v[i])) morvik::fail("morvik_error", "the signals must be finite");
}

// Fails, naming the entry `who`, unless every time bin of the n samples (NA,
// negative, off the grid) lies within the `time_bins` bins of the cells.
void check_time_bins(const int *time_bin, R_xlen_t n, R_xlen_t time_bins, const char *who) {
  for (R_xlen_t t = 0; t < n; ++t)
    if (time_bin[t] != NA_INTEGER && time_bin[t] > time_bins)
      morvik::fail("morvik_error", "%s: a time bin beyond the cells", who);
}

SEXP new_vector(SEXPTYPE type, R_xlen_t n) {
  return morvik::r_call([type, n] { return Rf_allocVector(type, n); });
}

morvik::ModeSettings mode_settings(SEXP settings) {
  morvik::ModeSettings s;
  s.extend = extension_named(morvik::text(settings, "extend"));
  s.rate = morvik::number(settings, "rate");
  const double tol = morvik::number(settings, "amplitude.tol");
  s.mask = tol >= 0;
  s.amplitude_tol = tol;
  s.undefined = NA_REAL;
  return s;
}

// Objects that the tasks of a job take and give back, one per thread at a
// time: their buffers serve mode after mode.
template <typename T>
class Spares {
 public:
  std::unique_ptr<T> take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (free_.empty()) return std::unique_ptr<T>(new T);
    std::unique_ptr<T> x = std::move(free_.back());
    free_.pop_back();
    return x;
  }
  void give(std::unique_ptr<T> x) {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(std::move(x));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<T>> free_;
};

// The modes of a matrix of signals, one task each, on the pool's threads:
// each writes its fields into its columns of R matrices that R's thread
// allocated before the job started (`columns` points to their first
// columns, `fields` holds them).
class FieldsJob : public pool::Job {
 public:
  FieldsJob(const double *signals, std::size_t n, const morvik::ModeSettings &settings,
            const morvik::ModeFields &columns, SEXP fields)
      : signals_(signals), n_(n), settings_(settings), columns_(columns), fields_(fields) {}

  void run(std::size_t task) override {
    if (pool::Pool::cancelled()) throw pool::stopped{};
    const std::size_t at = task * n_;
    morvik::ModeFields out;
    out.amplitude = columns_.amplitude + at;
    out.frequency = columns_.frequency + at;
    if (columns_.phase != nullptr) out.phase = columns_.phase + at;
    if (columns_.z != nullptr) out.z = columns_.z + at;
    std::unique_ptr<morvik::ModeAnalysis> analysis = spares_.take();
    analysis->analyze(signals_ + at, n_, settings_, out);
    spares_.give(std::move(analysis));
    steps.fetch_add(1);
    pool->notify();
  }

  SEXP result() override { return fields_; }

 private:
  const double *signals_;
  const std::size_t n_;
  const morvik::ModeSettings settings_;
  const morvik::ModeFields columns_;
  SEXP fields_;  // kept alive by the job's handle
  Spares<morvik::ModeAnalysis> spares_;
};

// The amplitude and frequency of one mode, on its way to the spectrum.
struct ModeValues {
  std::vector<double> amplitude, frequency;
};

// The Hilbert spectrum of chosen modes of a matrix of signals: each task
// analyses a mode on a pool thread, and the modes are binned in their order,
// as one after another would be, so that the sums in the cells have the same
// bits on any number of threads.
class SpectrumJob : public pool::Job {
 public:
  SpectrumJob(const double *signals, std::size_t n, std::vector<std::size_t> columns,
              const morvik::ModeSettings &settings, SEXP cells, std::size_t time_bins,
              const int *time_bin, const double *breaks, std::size_t nb, bool energy, int threads)
      : signals_(signals), n_(n), columns_(std::move(columns)), settings_(settings), cells_(cells),
        sums_(REAL(cells)), time_bins_(time_bins), time_bin_(time_bin), breaks_(breaks), nb_(nb), energy_(energy),
        in_order_(static_cast<std::size_t>(threads)) {}

  std::size_t tasks() const { return columns_.size(); }

  void run(std::size_t task) override {
    if (pool::Pool::cancelled()) throw pool::stopped{};
    std::unique_ptr<ModeValues> values = values_.take();
    values->amplitude.resize(n_);
    values->frequency.resize(n_);
    morvik::ModeFields out;
    out.amplitude = values->amplitude.data();
    out.frequency = values->frequency.data();
    std::unique_ptr<morvik::ModeAnalysis> analysis = analyses_.take();
    analysis->analyze(signals_ + columns_[task] * n_, n_, settings_, out);
    analyses_.give(std::move(analysis));
    in_order_.deliver(task, std::move(values), [this](std::size_t, std::unique_ptr<ModeValues> &v) {
      for (double a : v->amplitude) largest_ = std::max(largest_, a);
      long double left_out[3] = {0, 0, 0};
      morvik::bin_mode(v->amplitude.data(), v->frequency.data(), time_bin_, n_, breaks_, nb_,
                       time_bins_, energy_, sums_, left_out);
      for (int i = 0; i < 3; ++i) excluded_[i] += static_cast<double>(left_out[i]);
      values_.give(std::move(v));
    });
    steps.fetch_add(1);
    pool->notify();
  }

  SEXP result() override {
    SEXP out = PROTECT(morvik::named_list({"cells", "excluded", "largest"}));
    SET_VECTOR_ELT(out, 0, cells_);
    SEXP excluded = morvik::new_doubles(3);
    SET_VECTOR_ELT(out, 1, excluded);
    std::copy(excluded_, excluded_ + 3, REAL(excluded));
    SET_VECTOR_ELT(out, 2, morvik::new_number(largest_));
    UNPROTECT(1);
    return out;
  }

 private:
  const double *signals_;
  const std::size_t n_;
  const std::vector<std::size_t> columns_;
  const morvik::ModeSettings settings_;
  SEXP cells_;  // kept alive by the job's handle
  double *const sums_;  // its values
  const std::size_t time_bins_;
  const int *time_bin_;
  const double *breaks_;
  const std::size_t nb_;
  const bool energy_;
  pool::InOrder<std::unique_ptr<ModeValues>> in_order_;
  Spares<morvik::ModeAnalysis> analyses_;
  Spares<ModeValues> values_;
  double largest_ = 0;
  double excluded_[3] = {0, 0, 0};  // summed mode by mode, in order
};

}  // namespace

// A job (see pool.h) whose result is list(amplitude, frequency[, phase][, z]),
// matrices of the fields of every column of the double matrix `signals`,
// named as its columns (vectors for a single signal); settings: extend
// ("extrema", "mirror", "none"), rate, amplitude.tol (a negative number for
// no mask: the frequency is then NaN only where the amplitude is 0), phase,
// z and single (0 or 1), threads.
extern "C" SEXP hilbert_modes(SEXP signals, SEXP settings) {
  return morvik::guarded([&] {
    R_xlen_t n = 0, k = 0;
    check_signals(signals, n, k);
    const morvik::ModeSettings s = mode_settings(settings);
    const bool phase = morvik::whole(settings, "phase", 0, 1) == 1;
    const bool z = morvik::whole(settings, "z", 0, 1) == 1;
    const bool single = morvik::whole(settings, "single", 0, 1) == 1;
    const int threads = pool::threads_setting(settings);
    if (single && k != 1) morvik::fail("morvik_error", "a single signal must be one column");
    if (n > INT_MAX || k > INT_MAX) morvik::fail("morvik_error", "the signals are too large");
    const int count = 2 + (phase ? 1 : 0) + (z ? 1 : 0);
    SEXP fields = PROTECT(new_vector(VECSXP, count));
    SEXP names = new_vector(STRSXP, count);
    morvik::r_call([&] {
      Rf_setAttrib(fields, R_NamesSymbol, names);
      return R_NilValue;
    });
    SEXP given = Rf_getAttrib(signals, R_DimNamesSymbol);
    const bool named = !single && given != R_NilValue && VECTOR_ELT(given, 1) != R_NilValue;
    SEXP dimnames = PROTECT(named ? new_vector(VECSXP, 2) : R_NilValue);
    if (named) SET_VECTOR_ELT(dimnames, 1, VECTOR_ELT(given, 1));
    int i = 0;
    morvik::ModeFields columns;
    auto add = [&](const char *name, SEXPTYPE type) {
      SEXP x = morvik::r_call([&] {
        return single ? Rf_allocVector(type, n) : Rf_allocMatrix(type, static_cast<int>(n), static_cast<int>(k));
      });
      SET_VECTOR_ELT(fields, i, x);
      SET_STRING_ELT(names, i++, morvik::r_call([name] { return Rf_mkChar(name); }));
      if (dimnames != R_NilValue)
        morvik::r_call([&] {
          Rf_setAttrib(x, R_DimNamesSymbol, dimnames);
          return R_NilValue;
        });
      return x;
    };
    columns.amplitude = REAL(add("amplitude", REALSXP));
    columns.frequency = REAL(add("frequency", REALSXP));
    if (phase) columns.phase = REAL(add("phase", REALSXP));
    if (z) columns.z = reinterpret_cast<std::complex<double> *>(COMPLEX(add("z", CPLXSXP)));
    SEXP keep = PROTECT(new_vector(VECSXP, 2));
    SET_VECTOR_ELT(keep, 0, signals);
    SET_VECTOR_ELT(keep, 1, fields);
    auto *job = new FieldsJob(REAL(signals), static_cast<std::size_t>(n), s, columns, fields);
    SEXP handle = pool::start_job(job, keep, static_cast<std::size_t>(k), threads);
    UNPROTECT(3);
    return handle;
  });
}

// A job whose result is list(cells, excluded, largest): the cells of a
// spectrum (a double vector of time bins by frequency bins), the values left
// out (undefined, negative, off the grid) and the largest amplitude, of the
// columns `columns` (1-based) of the double matrix `signals`, binned as
// bin_mode() does, mode after mode; settings as hilbert_modes() takes them,
// but for phase and z; grid: time.bin (an integer vector, a bin per sample
// or NA off the grid), breaks (the frequency bins' increasing breaks),
// time.bins and energy (TRUE for energies, FALSE for amplitudes).
extern "C" SEXP hilbert_spectrum(SEXP signals, SEXP columns, SEXP settings, SEXP grid) {
  return morvik::guarded([&] {
    R_xlen_t n = 0, k = 0;
    check_signals(signals, n, k);
    const morvik::ModeSettings s = mode_settings(settings);
    const int threads = pool::threads_setting(settings);
    if (TYPEOF(columns) != INTSXP) morvik::fail("morvik_error", "the columns must be integers");
    std::vector<std::size_t> chosen;
    for (R_xlen_t j = 0; j < XLENGTH(columns); ++j) {
      const int c = INTEGER(columns)[j];
      if (c == NA_INTEGER || c < 1 || c > k) morvik::fail("morvik_error", "the columns must be the signals'");
      chosen.push_back(static_cast<std::size_t>(c - 1));
    }
    SEXP time_bin = morvik::element(grid, "time.bin");
    SEXP breaks = morvik::element(grid, "breaks");
    const int time_bins = morvik::whole(grid, "time.bins", 0, INT_MAX);
    SEXP energy = morvik::element(grid, "energy");
    if (TYPEOF(time_bin) != INTSXP || XLENGTH(time_bin) != n || TYPEOF(breaks) != REALSXP ||
        XLENGTH(breaks) < 2 || TYPEOF(energy) != LGLSXP || XLENGTH(energy) != 1 ||
        LOGICAL(energy)[0] == NA_LOGICAL)
      morvik::fail("morvik_error", "hilbert_spectrum: a grid of the wrong types or lengths");
    const R_xlen_t nf = XLENGTH(breaks) - 1;
    if (time_bins > 0 && nf > R_XLEN_T_MAX / time_bins)
      morvik::fail("morvik_error", "hilbert_spectrum: too many cells");
    check_time_bins(INTEGER(time_bin), n, time_bins, "hilbert_spectrum");
    SEXP cells = PROTECT(new_vector(REALSXP, static_cast<R_xlen_t>(time_bins) * nf));
    std::fill(REAL(cells), REAL(cells) + XLENGTH(cells), 0.0);
    SEXP keep = PROTECT(new_vector(VECSXP, 4));
    SET_VECTOR_ELT(keep, 0, signals);
    SET_VECTOR_ELT(keep, 1, cells);
    SET_VECTOR_ELT(keep, 2, time_bin);
    SET_VECTOR_ELT(keep, 3, breaks);
    auto *job = new SpectrumJob(REAL(signals), static_cast<std::size_t>(n), std::move(chosen), s, cells,
                                static_cast<std::size_t>(time_bins), INTEGER(time_bin), REAL(breaks),
                                static_cast<std::size_t>(XLENGTH(breaks)), LOGICAL(energy)[0] == TRUE,
                                threads);
    SEXP handle = pool::start_job(job, keep, job->tasks(), threads);
    UNPROTECT(2);
    return handle;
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
    check_time_bins(INTEGER(time_bin), n, nt, "hilbert_bin");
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
