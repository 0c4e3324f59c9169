// Decompositions of many signals as one pool job (see signals.h). Each
// decomposition keeps its work until R's thread takes the results, in signal
// order, after the last task: an engine's modes are the result's size, and
// go to the R matrix a column at a time as it is written.

#include "signals.h"

#include "entry.h"
#include "extrema.h"
#include "scaling.h"
#include "sift.h"
#include "tvf_sift.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace signals {

Job::Job(std::vector<std::unique_ptr<Decomposition>> parts)
    : parts_(std::move(parts)), ended_(new std::atomic<bool>[parts_.size()]) {
  for (std::size_t i = 0; i < parts_.size(); ++i) ended_[i].store(false);
  const R_xlen_t count = static_cast<R_xlen_t>(parts_.size());
  results_ = morvik::r_call([count] { return Rf_allocVector(VECSXP, count); });
  R_PreserveObject(results_);
}

Job::~Job() {
  pool.reset();  // no task runs once the results go
  R_ReleaseObject(results_);
}

void Job::run(std::size_t task) {
  parts_[task]->run();
  ended_[task].store(true, std::memory_order_release);
  steps.fetch_add(1);
  pool->notify();
}

void Job::collect() {
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i] && ended_[i].load(std::memory_order_acquire)) {
      SET_VECTOR_ELT(results_, static_cast<R_xlen_t>(i), parts_[i]->result());
      parts_[i].reset();
    }
}

SEXP Job::result() {
  collect();
  return results_;
}

namespace {

// emd() of one signal: the engine's modes up to max.imf.
class Emd : public Decomposition {
 public:
  Emd(const double *x, uint64_t n, const sift::Settings &settings, int max_imf)
      : x_(x), n_(n), settings_(settings), max_imf_(max_imf) {}

  void run() override {
    engine_.reset(new sift::Engine(x_, n_, settings_, false));
    sift::ModeReport r;
    while (static_cast<int>(reports_.size()) < max_imf_ && engine_->next_mode(&r, pool::Pool::cancelled))
      reports_.push_back(r);
    if (engine_->busy()) throw pool::stopped{};
    engine_->release_scratch();
  }

  SEXP result() override {
    const int k = engine_->modes();
    SEXP out = PROTECT(morvik::named_list({"result", "diagnostics"}));
    SEXP diagnostics = morvik::new_matrix(k, 5);
    SET_VECTOR_ELT(out, 1, diagnostics);
    double *d = REAL(diagnostics);
    for (int m = 0; m < k; ++m) {
      const sift::ModeReport &r = reports_[m];
      d[m] = r.sifts;
      d[m + k] = r.stop;
      d[m + 2 * k] = r.criterion;
      d[m + 3 * k] = static_cast<double>(r.extrema);
      d[m + 4 * k] = static_cast<double>(r.zero_crossings);
    }
    SET_VECTOR_ELT(out, 0, sift::result_of(engine_.get(), 0));
    engine_.reset();
    UNPROTECT(1);
    return out;
  }

 private:
  const double *x_;
  const uint64_t n_;
  const sift::Settings settings_;
  const int max_imf_;
  std::unique_ptr<sift::Engine> engine_;
  std::vector<sift::ModeReport> reports_;
};

// R's mean() of n doubles: a long double sum, then a correction pass.
double r_mean(const double *x, uint64_t n) {
  long double s = 0.0;
  for (uint64_t k = 0; k < n; ++k) s += x[k];
  const bool finite = std::isfinite(static_cast<double>(s));
  if (finite) {
    s /= n;
  } else {  // the sum overflowed: smaller terms
    s = 0.;
    for (uint64_t k = 0; k < n; ++k) s += x[k] / n;
  }
  if (finite && std::isfinite(static_cast<double>(s))) {
    long double t = 0.0;
    for (uint64_t k = 0; k < n; ++k) t += (x[k] - s);
    s += t / n;
  } else if (std::isfinite(static_cast<double>(s))) {
    long double t = 0.0;
    for (uint64_t k = 0; k < n; ++k) t += (x[k] - s) / n;
    s += t;
  }
  return static_cast<double>(s);
}

// R's sum((x - m)^2) of n doubles: the squares in double, summed in long double.
double r_sum_of_squares(const double *x, uint64_t n, double m) {
  long double s = 0.0;
  for (uint64_t k = 0; k < n; ++k) {
    const double d = x[k] - m;
    s += d * d;
  }
  if (s > DBL_MAX) return HUGE_VAL;
  return static_cast<double>(s);
}

// tvfDecompose() of one signal: the loop of its R code over the native sift
// of one mode, in R's arithmetic (the signal scaled by the power of two that
// brings its largest magnitude into [1, 2), the mean and the sums of squares
// as R's mean() and sum() take them, the modes scaled back), so that its
// bits are those of one call.
class Tvf : public Decomposition {
 public:
  Tvf(const double *x, uint64_t n, const morvik::tvf::Settings &settings, int max_imf, double negligible)
      : x_(x), n_(n), settings_(settings), max_imf_(max_imf), negligible_(negligible) {}

  void run() override {
    scale_ = morvik::binary_exponent(x_, n_);
    const morvik::PowerOfTwo down(-scale_);
    residue_.resize(n_);
    for (uint64_t t = 0; t < n_; ++t) residue_[t] = down(x_[t]);
    level_ = n_ > 0 ? r_mean(residue_.data(), n_) : 0;
    for (uint64_t t = 0; t < n_; ++t) residue_[t] = residue_[t] - level_;
    const double energy = r_sum_of_squares(residue_.data(), n_, 0.0);
    std::vector<double> pos_max(n_ + 1), val_max(n_ + 1), pos_min(n_ + 1), val_min(n_ + 1);
    while (static_cast<int>(modes_.size()) < max_imf_) {
      if (pool::Pool::cancelled()) throw pool::stopped{};
      uint64_t n_max = 0, n_min = 0;
      emd_find_extrema(residue_.data(), n_, pos_max.data(), val_max.data(), &n_max, pos_min.data(),
                       val_min.data(), &n_min);
      const uint64_t inner = (n_max > 2 ? n_max - 2 : 0) + (n_min > 2 ? n_min - 2 : 0);
      if (inner < 3) break;
      if (!modes_.empty() &&
          r_sum_of_squares(residue_.data(), n_, r_mean(residue_.data(), n_)) < negligible_ * energy)
        break;
      std::vector<double> mode(residue_);
      morvik::tvf::ModeInfo info;
      try {
        // No work space: one kept on each of many threads raised the job's
        // peak by a third, for no gain in time (bench/README.md).
        info = morvik::tvf::sift_mode(mode.data(), n_, settings_, nullptr);
      } catch (const morvik::tvf::failure &e) {
        throw morvik::failure("morvik_singular_error", e.what());
      }
      for (uint64_t t = 0; t < n_; ++t) residue_[t] = residue_[t] - mode[t];
      modes_.push_back(std::move(mode));
      info_.push_back(info);
    }
  }

  SEXP result() override {
    const int k = static_cast<int>(modes_.size());
    if (n_ > INT_MAX) morvik::fail("morvik_error", "the matrix of modes would be too large");
    SEXP out = PROTECT(morvik::named_list({"imf", "residue", "info", "finite"}));
    SEXP info = morvik::new_matrix(k, 5);
    SET_VECTOR_ELT(out, 2, info);
    double *d = REAL(info);
    for (int m = 0; m < k; ++m) {
      d[m] = info_[m].sifts;
      d[m + k] = info_[m].stop;
      d[m + 2 * k] = info_[m].share;
      d[m + 3 * k] = info_[m].knots;
      d[m + 4 * k] = info_[m].solve;
    }
    bool finite = true;
    SEXP residue = morvik::new_doubles(static_cast<R_xlen_t>(n_));
    SET_VECTOR_ELT(out, 1, residue);
    const morvik::PowerOfTwo up(scale_);
    double *r = REAL(residue);
    for (uint64_t t = 0; t < n_; ++t) {
      r[t] = up(residue_[t] + level_);
      finite = finite && std::isfinite(r[t]);
    }
    std::vector<double>().swap(residue_);
    SEXP imf = morvik::new_matrix(static_cast<int>(n_), k);
    SET_VECTOR_ELT(out, 0, imf);
    for (int m = 0; m < k; ++m) {
      double *column = REAL(imf) + static_cast<uint64_t>(m) * n_;
      for (uint64_t t = 0; t < n_; ++t) {
        column[t] = up(modes_[m][t]);
        finite = finite && std::isfinite(column[t]);
      }
      std::vector<double>().swap(modes_[m]);
    }
    SET_VECTOR_ELT(out, 3, morvik::new_flag(finite));
    UNPROTECT(1);
    return out;
  }

 private:
  const double *x_;
  const uint64_t n_;
  const morvik::tvf::Settings settings_;
  const int max_imf_;
  const double negligible_;
  int scale_ = 0;     // the signal was sifted times 2^-scale_
  double level_ = 0;  // the mean of the scaled signal
  std::vector<double> residue_;
  std::vector<std::vector<double>> modes_;
  std::vector<morvik::tvf::ModeInfo> info_;
};

}  // namespace

}  // namespace signals

// The signals of a list, double vectors of finite values, and a decomposition
// for each made by make(data, length).
template <typename Make>
static SEXP start_signals(SEXP list, int threads, Make make) {
  if (TYPEOF(list) != VECSXP) morvik::fail("morvik_error", "the signals must be a list");
  std::vector<std::unique_ptr<signals::Decomposition>> parts;
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    SEXP x = VECTOR_ELT(list, i);
    const double *p = morvik::doubles_of(x, "each signal");
    for (R_xlen_t t = 0; t < XLENGTH(x); ++t)
      if (!std::isfinite(p[t])) morvik::fail("morvik_error", "the signals must hold finite values only");
    parts.emplace_back(make(p, static_cast<uint64_t>(XLENGTH(x))));
  }
  signals::Job *job = new signals::Job(std::move(parts));
  return pool::start_job(job, list, job->tasks(), threads);
}

extern "C" SEXP signals_emd(SEXP list, SEXP settings) {
  return morvik::guarded([&] {
    const sift::Settings s = sift::settings_of(settings);
    const int max_imf = morvik::whole(settings, "max.imf", 0, INT_MAX);
    const int threads = pool::threads_setting(settings);
    return start_signals(list, threads, [&](const double *x, uint64_t n) {
      return new signals::Emd(x, n, s, max_imf);
    });
  });
}

extern "C" SEXP signals_tvf(SEXP list, SEXP settings) {
  return morvik::guarded([&] {
    // Each signal's fits and model run on its thread while every thread has
    // a signal, and share their passes with the threads that have none left.
    const morvik::tvf::Settings s = morvik::tvf::settings_of(settings);
    const int max_imf = morvik::whole(settings, "max.imf", 0, INT_MAX);
    const double negligible = morvik::number(settings, "negligible");
    return start_signals(list, s.threads, [&](const double *x, uint64_t n) {
      return new signals::Tvf(x, n, s, max_imf, negligible);
    });
  });
}
