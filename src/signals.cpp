// Decompositions of many signals as one pool job (see signals.h). Each
// decomposition keeps its work until R's thread takes the results, in signal
// order, after the last task: an engine's modes are the result's size, and
// go to the R matrix a column at a time as it is written.

#include "signals.h"

#include "entry.h"
#include "sift.h"

#include <climits>
#include <cmath>

namespace signals {

void Job::run(std::size_t task) {
  parts_[task]->run();
  steps.fetch_add(1);
  pool->notify();
}

SEXP Job::result() {
  const R_xlen_t count = static_cast<R_xlen_t>(parts_.size());
  SEXP out = PROTECT(morvik::r_call([count] { return Rf_allocVector(VECSXP, count); }));
  for (R_xlen_t i = 0; i < count; ++i) {
    SET_VECTOR_ELT(out, i, parts_[i]->result());
    parts_[i].reset();
  }
  UNPROTECT(1);
  return out;
}

namespace {

// emd() of one signal: the engine's modes up to max.imf.
class Emd : public Decomposition {
 public:
  Emd(const double *x, uint64_t n, const sift::Settings &settings, int max_imf)
      : x_(x), n_(n), settings_(settings), max_imf_(max_imf) {}

  void run() override {
    engine_.reset(new sift::Engine(x_, n_, settings_));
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
    SET_VECTOR_ELT(out, 0, sift::result_of(engine_.get(), k));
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

}  // namespace

}  // namespace signals

extern "C" SEXP signals_emd(SEXP list, SEXP settings) {
  return morvik::guarded([&] {
    const sift::Settings s = sift::settings_of(settings);
    const int max_imf = morvik::whole(settings, "max.imf", 0, INT_MAX);
    const int threads = pool::threads_setting(settings);
    if (TYPEOF(list) != VECSXP) morvik::fail("morvik_error", "the signals must be a list");
    std::vector<std::unique_ptr<signals::Decomposition>> parts;
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
      SEXP x = VECTOR_ELT(list, i);
      const double *p = morvik::doubles_of(x, "each signal");
      for (R_xlen_t t = 0; t < XLENGTH(x); ++t)
        if (!std::isfinite(p[t])) morvik::fail("morvik_error", "the signals must hold finite values only");
      parts.emplace_back(new signals::Emd(p, static_cast<uint64_t>(XLENGTH(x)), s, max_imf));
    }
    signals::Job *job = new signals::Job(std::move(parts));
    return pool::start_job(job, list, job->tasks(), threads);
  });
}
