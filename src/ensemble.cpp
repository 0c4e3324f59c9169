// EEMD's trials and CEEMDAN's stages as pool jobs (see ensemble.h).
//
// A task is one trial. Its engine, once sifted, is handed over in trial order
// within its block (Chains): the thread whose trial is next in the block adds
// the trial's modes and residue to the block's sums, in trial order, and a
// block's sums, once complete, are added to the job's in block order; each
// sum starts from zero, as the R code it replaces did. Memory: the result;
// per block whose trials are in flight, its sums; per thread the engine it
// sifts; and the engines parked until their turn (at most as many per block
// as there are threads).

#include "ensemble.h"

#include "entry.h"
#include "pool.h"
#include "scaling.h"
#include "sift.h"
#include "streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// stats::sd(x) of n >= 2 values in R's arithmetic: the mean in two passes and
// the sum of squares, each accumulated in long double.
double r_sd(const double *x, uint64_t n) {
  long double sum = 0.;
  for (uint64_t k = 0; k < n; ++k) sum += x[k];
  long double tmp = sum / n;
  if (std::isfinite(static_cast<double>(tmp))) {
    sum = 0.;
    for (uint64_t k = 0; k < n; ++k) sum += (x[k] - tmp);
    tmp = tmp + sum / n;
  }
  const long double mean = static_cast<double>(tmp);
  sum = 0.;
  for (uint64_t k = 0; k < n; ++k) sum += static_cast<long double>(x[k] - mean) * (x[k] - mean);
  return std::sqrt(static_cast<double>(sum / static_cast<long double>(n - 1)));
}

// Per-mode facts summed over trials: how many had the mode, their sifts, and
// how often each stop code ended it (modes x 3, by column).
struct Tally {
  explicit Tally(int modes) : found(modes, 0), sifts(modes, 0.0), stops(3 * modes, 0) {}
  void add(int k, const sift::ModeReport &r) {
    found[k] += 1;
    sifts[k] += r.sifts;
    stops[k + found.size() * (r.stop - 1)] += 1;
  }
  SEXP to_r() const {
    SEXP out = PROTECT(morvik::named_list({"found", "sifts", "stops"}));
    const int m = static_cast<int>(found.size());
    SEXP f = morvik::r_call([m] { return Rf_allocVector(INTSXP, m); });
    SET_VECTOR_ELT(out, 0, f);
    std::copy(found.begin(), found.end(), INTEGER(f));
    SEXP s = morvik::new_doubles(m);
    SET_VECTOR_ELT(out, 1, s);
    std::copy(sifts.begin(), sifts.end(), REAL(s));
    SEXP c = morvik::r_call([m] { return Rf_allocMatrix(INTSXP, m, 3); });
    SET_VECTOR_ELT(out, 2, c);
    std::copy(stops.begin(), stops.end(), INTEGER(c));
    UNPROTECT(1);
    return out;
  }
  std::vector<int> found;
  std::vector<double> sifts;
  std::vector<int> stops;
};

// What every job reads: the trials of its blocks and their streams.
struct Trials {
  std::vector<int> number;          // trial numbers, in order
  std::vector<bool> ends_block;     // whether a trial is the last of its block
  std::vector<const int *> stream;  // the state words of each draw
  int first_draw = 1;

  // blocks: a list of integer vectors of consecutive trial numbers; streams:
  // the draws from first_draw on, draw(i) giving the draw of trial i.
  template <typename Draw>
  Trials(SEXP blocks, SEXP streams, Draw draw) {
    if (TYPEOF(blocks) != VECSXP || XLENGTH(blocks) == 0)
      morvik::fail("morvik_error", "the blocks must be a non-empty list");
    for (R_xlen_t b = 0; b < XLENGTH(blocks); ++b) {
      SEXP block = VECTOR_ELT(blocks, b);
      if (TYPEOF(block) != INTSXP || XLENGTH(block) == 0)
        morvik::fail("morvik_error", "each block must be a non-empty integer vector");
      for (R_xlen_t j = 0; j < XLENGTH(block); ++j) {
        const int i = INTEGER(block)[j];
        if (i == NA_INTEGER || i < 1 || (!number.empty() && i != number.back() + 1))
          morvik::fail("morvik_error", "the blocks must hold consecutive trial numbers");
        number.push_back(i);
        ends_block.push_back(j + 1 == XLENGTH(block));
      }
    }
    first_draw = draw(number.front());
    const R_xlen_t draws = draw(number.back()) - first_draw + 1;
    if (TYPEOF(streams) != VECSXP || XLENGTH(streams) < draws)
      morvik::fail("morvik_error", "the streams must be a list with one stream per draw");
    for (R_xlen_t d = 0; d < draws; ++d) {
      SEXP s = VECTOR_ELT(streams, d);
      if (TYPEOF(s) != INTSXP || XLENGTH(s) != 7)
        morvik::fail("morvik_error", "each stream must be a .Random.seed of seven integers");
      stream.push_back(INTEGER(s) + 1);
    }
  }
};

// A signal argument: a double vector of finite values.
const double *signal_of(SEXP x, const char *what) {
  const double *p = morvik::doubles_of(x, what);
  for (R_xlen_t t = 0; t < XLENGTH(x); ++t)
    if (!std::isfinite(p[t])) morvik::fail("morvik_error", "%s must hold finite values only", what);
  return p;
}

// Sifts up to `count` modes; returns how many the result keeps (those
// sifted but for trailing ones without energy), whose reports stay in
// `reports`. A cancelled pool abandons the trial.
int sift_up_to(sift::Engine &engine, int count, std::vector<sift::ModeReport> *reports) {
  sift::ModeReport r;
  int found = 0;
  while (found < count && engine.next_mode(&r, pool::Pool::cancelled)) {
    if (reports != nullptr) reports->push_back(r);
    ++found;
  }
  if (engine.busy()) throw pool::stopped{};
  const int kept = engine.kept();
  if (reports != nullptr) reports->resize(kept);
  return kept;
}

// The hand-over of the trials' results: in trial order within each block
// (pool::InOrder, one per block), the blocks' chains side by side, and after
// the last trial of a block, the block in block order. One chain for all the
// trials could not keep up with 15 threads: an EEMD trial's taking and
// addition took some 4 ms, and 15 threads end a trial every 4 to 6 ms.
template <typename Trial>
class Chains {
 public:
  Chains(const std::vector<bool> &ends_block, int threads) : ends_block_(ends_block), blocks_(ends_block.size()) {
    for (std::size_t task = 0; task < ends_block.size(); ++task) {
      if (task == 0 || ends_block[task - 1]) {
        first_.push_back(task);
        orders_.emplace_back(new pool::InOrder<Trial>(threads));
      }
      block_of_.push_back(orders_.size() - 1);
    }
  }
  std::size_t blocks() const { return orders_.size(); }

  // consume(b, task, trial) on the thread whose turn it is in task's block
  // b; then, after its last trial, finish(b) on the thread whose turn it is
  // among the blocks.
  template <typename Consume, typename Finish>
  void deliver(std::size_t task, Trial trial, Consume consume, Finish finish) {
    const std::size_t b = block_of_[task], first = first_[b];
    orders_[b]->deliver(task - first, std::move(trial), [&](std::size_t t, Trial &tr) {
      consume(b, first + t, tr);
      if (ends_block_[first + t]) blocks_.deliver(b, b, [&](std::size_t, std::size_t &block) { finish(block); });
    });
  }

 private:
  const std::vector<bool> &ends_block_;
  std::vector<std::unique_ptr<pool::InOrder<Trial>>> orders_;  // by block
  std::vector<std::size_t> first_;                             // the first task of each block
  std::vector<std::size_t> block_of_;                          // the block of each task
  pool::InOrder<std::size_t> blocks_;
};

// ---- EEMD ------------------------------------------------------------------

class EemdJob : public pool::Job {
 public:
  EemdJob(const double *signal, uint64_t n, double amplitude, bool complementary, int modes,
          const sift::Settings &sifting, Trials trials, int threads, SEXP imf, SEXP residue)
      : signal_(signal), n_(n), amplitude_(amplitude), complementary_(complementary),
        modes_(modes), sifting_(sifting), trials_(std::move(trials)), total_modes_(REAL(imf)),
        total_residue_(REAL(residue)), tally_(modes), chains_(trials_.ends_block, threads),
        sums_(chains_.blocks()), imf_(imf), residue_(residue) {}

  std::size_t tasks() const { return trials_.number.size(); }

  void run(std::size_t task) override {
    const int i = trials_.number[task];
    const bool negate = complementary_ && i % 2 == 0;
    Trial trial;
    {
      std::vector<double> y(n_);
      streams::Stream(trials_.stream[draw(i) - trials_.first_draw]).normals(y.data(), n_);
      for (uint64_t t = 0; t < n_; ++t) y[t] = signal_[t] + amplitude_ * (negate ? -y[t] : y[t]);
      trial.engine.reset(new sift::Engine(y.data(), n_, sifting_, false));
    }
    sift_up_to(*trial.engine, modes_, &trial.reports);
    trial.engine->release_scratch();
    chains_.deliver(task, std::move(trial), [this](std::size_t b, std::size_t, Trial &tr) { add(b, tr); },
                    [this](std::size_t b) { add_block(b); });
  }

  SEXP result() override {
    SEXP out = PROTECT(morvik::named_list({"imf", "residue", "tally"}));
    SET_VECTOR_ELT(out, 0, imf_);
    SET_VECTOR_ELT(out, 1, residue_);
    SET_VECTOR_ELT(out, 2, tally_.to_r());
    UNPROTECT(1);
    return out;
  }

  int draw(int trial) const { return complementary_ ? (trial + 1) / 2 : trial; }

 private:
  struct Trial {
    std::unique_ptr<sift::Engine> engine;
    std::vector<sift::ModeReport> reports;
  };

  // On the thread whose turn it is in block b: the trial into the block's sums.
  void add(std::size_t b, Trial &trial) {
    const uint64_t size = n_ * (modes_ + 1);
    std::vector<double> &sum = sums_[b];
    if (sum.empty()) sum.assign(size, 0.0);
    trial.engine->add_result(sum.data(), modes_, sum.data() + n_ * modes_);
    trial.engine.reset();
    std::lock_guard<std::mutex> lock(tally_mutex_);  // counts: in any order
    for (std::size_t k = 0; k < trial.reports.size(); ++k) tally_.add(static_cast<int>(k), trial.reports[k]);
  }

  // On the thread whose turn it is among the blocks: block b's sums into the job's.
  void add_block(std::size_t b) {
    std::vector<double> &sum = sums_[b];
    for (uint64_t t = 0; t < n_ * modes_; ++t) total_modes_[t] += sum[t];
    for (uint64_t t = 0; t < n_; ++t) total_residue_[t] += sum[n_ * modes_ + t];
    std::vector<double>().swap(sum);
    steps.fetch_add(1);
    pool->notify();
  }

  const double *signal_;
  const uint64_t n_;
  const double amplitude_;
  const bool complementary_;
  const int modes_;
  const sift::Settings sifting_;
  const Trials trials_;
  double *total_modes_, *total_residue_;
  Tally tally_;
  std::mutex tally_mutex_;
  Chains<Trial> chains_;
  std::vector<std::vector<double>> sums_;  // by block while its trials are in flight: the modes (n x modes), then the residue
  SEXP imf_, residue_;
};

// ---- CEEMDAN ---------------------------------------------------------------

// The noise residues that a process keeps between CEEMDAN's stages, by
// trial: each ready for one stage (0: none yet). R's thread adds and drops
// entries before a job starts; the job's threads only fill their own.
struct NoiseStore {
  struct Entry {
    int stage = 0;
    std::vector<double> residue;
  };
  std::vector<Entry> entries;  // by trial number
  bool busy = false;  // a job is using it
};

SEXP store_tag() { return Rf_install("morvik_noise_store"); }

void finalize_store(SEXP handle) {
  delete static_cast<NoiseStore *>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
}

class CeemdanJob : public pool::Job {
 public:
  // in[j]: the noise residue ready for this stage, or null (from the
  // stream); out[j]: where the residue for the next stage goes, or null.
  CeemdanJob(const double *base, uint64_t n, double scale, int stage, int last,
             const sift::Settings &sifting, Trials trials, std::vector<const double *> in,
             NoiseStore *store, int threads, SEXP mean)
      : base_(base), n_(n), scale_(scale), stage_(stage), last_(last), sifting_(sifting),
        trials_(std::move(trials)), in_(std::move(in)), store_(store),
        total_mean_(REAL(mean)), tally_(last), chains_(trials_.ends_block, threads),
        sums_(chains_.blocks()), mean_(mean) {
    if (store_ != nullptr) store_->busy = true;
  }
  // A job that ends without its result leaves no residue ready.
  ~CeemdanJob() override {
    pool.reset();
    if (store_ == nullptr) return;
    for (int i : trials_.number) store_->entries[i].stage = 0;
    store_->busy = false;
  }

  void set_out(std::vector<std::vector<double> *> out) { out_ = std::move(out); }

  std::size_t tasks() const { return trials_.number.size(); }

  // Residues for the next stage that the job keeps itself, one per trial.
  std::vector<std::vector<double>> own;

  void run(std::size_t task) override {
    const int i = trials_.number[task];
    // The noise's modes up to the stage's (or one from the kept residue),
    // and its residue after them.
    const int count = in_[task] != nullptr ? 1 : stage_;
    std::vector<double> work(n_ * (count + 1));
    bool had;
    {
      std::unique_ptr<sift::Engine> noise;
      if (in_[task] != nullptr) {
        noise.reset(new sift::Engine(in_[task], n_, sifting_, false));
      } else {
        std::vector<double> w(n_);
        streams::Stream(trials_.stream[i - trials_.first_draw]).normals(w.data(), n_);
        noise.reset(new sift::Engine(w.data(), n_, sifting_, false));
      }
      had = sift_up_to(*noise, count, nullptr) == count;
      noise->take_result(work.data(), count, work.data() + n_ * count);
    }
    if (out_[task] != nullptr)
      out_[task]->assign(work.begin() + n_ * count, work.begin() + n_ * (count + 1));
    else if (store_ != nullptr)  // the last stage: what was kept is spent
      std::vector<double>().swap(store_->entries[i].residue);
    double *y = work.data() + n_ * (count - 1);  // the noise mode, then base + a times it
    Trial trial;
    trial.amplitude = scale_;
    if (stage_ == 1) {
      const double spread = had && n_ >= 2 ? r_sd(y, n_) : 0;
      trial.amplitude = spread > 0 ? scale_ / spread : 0;
    }
    trial.had = had;
    for (uint64_t t = 0; t < n_; ++t) y[t] = base_[t] + trial.amplitude * y[t];
    trial.engine.reset(new sift::Engine(y, n_, sifting_, false));
    std::vector<double>().swap(work);
    std::vector<sift::ModeReport> reports;
    trial.sifted = sift_up_to(*trial.engine, 1, &reports) == 1;
    if (trial.sifted) trial.report = reports[0];
    trial.engine->release_scratch();
    chains_.deliver(task, std::move(trial), [this](std::size_t b, std::size_t, Trial &tr) { add(b, tr); },
                    [this](std::size_t b) { add_block(b); });
  }

  SEXP result() override {
    if (store_ != nullptr) {
      for (int i : trials_.number) store_->entries[i].stage = stage_ < last_ ? stage_ + 1 : 0;
      store_->busy = false;
      store_ = nullptr;
    }
    SEXP out = PROTECT(morvik::named_list({"local.mean", "amplitude", "had.mode", "tally", "noise"}));
    SET_VECTOR_ELT(out, 0, mean_);
    SET_VECTOR_ELT(out, 1, morvik::new_number(total_amplitude_));
    SET_VECTOR_ELT(out, 2, morvik::new_integer(total_had_));
    SET_VECTOR_ELT(out, 3, tally_.to_r());
    if (!own.empty()) {
      const R_xlen_t count = static_cast<R_xlen_t>(own.size());
      SEXP noise = morvik::r_call([count] { return Rf_allocVector(VECSXP, count); });
      SET_VECTOR_ELT(out, 4, noise);
      for (R_xlen_t j = 0; j < count; ++j) {
        SEXP v = morvik::new_doubles(static_cast<R_xlen_t>(n_));
        SET_VECTOR_ELT(noise, j, v);
        std::copy(own[j].begin(), own[j].end(), REAL(v));
        std::vector<double>().swap(own[j]);
      }
    }
    UNPROTECT(1);
    return out;
  }

 private:
  struct Trial {
    std::unique_ptr<sift::Engine> engine;
    double amplitude = 0;
    bool had = false, sifted = false;
    sift::ModeReport report{};
  };

  // A block's sums, while its trials are in flight.
  struct Sums {
    std::vector<double> mean;
    double amplitude = 0;
    int had = 0;
  };

  // On the thread whose turn it is in block b: the trial into the block's sums.
  void add(std::size_t b, Trial &trial) {
    Sums &block = sums_[b];
    if (block.mean.empty()) block.mean.assign(n_, 0.0);
    trial.engine->add_result(nullptr, 0, block.mean.data());  // the local mean: the residue after one mode
    trial.engine.reset();
    block.amplitude += trial.amplitude;
    block.had += trial.had;
    std::lock_guard<std::mutex> lock(tally_mutex_);  // counts: in any order
    if (trial.sifted) tally_.add(stage_ - 1, trial.report);
  }

  // On the thread whose turn it is among the blocks: block b's sums into the job's.
  void add_block(std::size_t b) {
    Sums &block = sums_[b];
    for (uint64_t t = 0; t < n_; ++t) total_mean_[t] += block.mean[t];
    std::vector<double>().swap(block.mean);
    total_amplitude_ += block.amplitude;
    total_had_ += block.had;
    steps.fetch_add(1);
    pool->notify();
  }

  const double *base_;
  const uint64_t n_;
  const double scale_;
  const int stage_, last_;
  const sift::Settings sifting_;
  const Trials trials_;
  const std::vector<const double *> in_;
  std::vector<std::vector<double> *> out_;
  NoiseStore *store_;
  double *total_mean_;
  double total_amplitude_ = 0;
  int total_had_ = 0;
  Tally tally_;
  std::mutex tally_mutex_;
  Chains<Trial> chains_;
  std::vector<Sums> sums_;  // by block
  SEXP mean_;
};

// The sifting settings of a job: those of its list `sifting`.
sift::Settings sifting_of(SEXP settings) { return sift::settings_of(morvik::element(settings, "sifting")); }

// A zero vector of n doubles, or an n x columns matrix of zeros.
SEXP zeros(uint64_t n, int columns) {
  if (n > INT_MAX || static_cast<double>(n) * (columns > 0 ? columns : 1) > static_cast<double>(R_XLEN_T_MAX))
    morvik::fail("morvik_error", "the sums would be too large");
  SEXP z = columns > 0 ? morvik::new_matrix(static_cast<int>(n), columns)
                       : morvik::new_doubles(static_cast<R_xlen_t>(n));
  std::fill(REAL(z), REAL(z) + XLENGTH(z), 0.0);
  return z;
}

}  // namespace

extern "C" SEXP eemd_trials(SEXP signal, SEXP settings, SEXP streams, SEXP blocks) {
  return morvik::guarded([&] {
    const double *x = signal_of(signal, "the signal");
    const uint64_t n = static_cast<uint64_t>(XLENGTH(signal));
    const double amplitude = morvik::number(settings, "amplitude");
    const bool complementary = morvik::whole(settings, "complementary", 0, 1) == 1;
    const int modes = morvik::whole(settings, "modes", 1, 1024);
    const int threads = pool::threads_setting(settings);
    const sift::Settings sifting = sifting_of(settings);
    Trials trials(blocks, streams, [complementary](int i) { return complementary ? (i + 1) / 2 : i; });
    SEXP keep = PROTECT(morvik::named_list({"signal", "streams", "imf", "residue"}));
    SET_VECTOR_ELT(keep, 0, signal);
    SET_VECTOR_ELT(keep, 1, streams);
    SEXP imf = zeros(n, modes);
    SET_VECTOR_ELT(keep, 2, imf);
    SEXP residue = zeros(n, 0);
    SET_VECTOR_ELT(keep, 3, residue);
    EemdJob *job = new EemdJob(x, n, amplitude, complementary, modes, sifting, std::move(trials),
                               threads, imf, residue);
    SEXP handle = pool::start_job(job, keep, job->tasks(), threads);
    UNPROTECT(1);
    return handle;
  });
}

extern "C" SEXP noise_store_new() {
  return morvik::guarded([&] {
    SEXP handle = PROTECT(morvik::r_call([] { return R_MakeExternalPtr(nullptr, store_tag(), R_NilValue); }));
    R_RegisterCFinalizerEx(handle, finalize_store, TRUE);
    R_SetExternalPtrAddr(handle, new NoiseStore);
    UNPROTECT(1);
    return handle;
  });
}

extern "C" SEXP ceemdan_trials(SEXP base, SEXP settings, SEXP streams, SEXP blocks, SEXP noise) {
  return morvik::guarded([&] {
    const double *x = signal_of(base, "the stage's signal");
    const uint64_t n = static_cast<uint64_t>(XLENGTH(base));
    const double scale = morvik::number(settings, "scale");
    const int last = morvik::whole(settings, "last", 1, 1024);
    const int stage = morvik::whole(settings, "stage", 1, last);
    const int threads = pool::threads_setting(settings);
    const sift::Settings sifting = sifting_of(settings);
    Trials trials(blocks, streams, [](int i) { return i; });
    const std::size_t count = trials.number.size();
    std::vector<const double *> in(count, nullptr);
    std::vector<std::vector<double> *> out(count, nullptr);
    NoiseStore *store = nullptr;
    const bool listed = TYPEOF(noise) == VECSXP;
    if (TYPEOF(noise) == EXTPTRSXP && R_ExternalPtrTag(noise) == store_tag()) {
      store = static_cast<NoiseStore *>(R_ExternalPtrAddr(noise));
      if (store == nullptr || store->busy) morvik::fail("morvik_error", "the noise store is not available");
    } else if (listed) {
      if (static_cast<std::size_t>(XLENGTH(noise)) != count)
        morvik::fail("morvik_error", "the noise must be a list with one element per trial");
      for (std::size_t j = 0; j < count; ++j) {
        SEXP v = VECTOR_ELT(noise, j);
        if (v == R_NilValue) continue;
        if (TYPEOF(v) != REALSXP || static_cast<uint64_t>(XLENGTH(v)) != n || stage == 1)
          morvik::fail("morvik_error", "each noise residue must be NULL or, after the first stage, a double vector as long as the signal");
        in[j] = signal_of(v, "a noise residue");
      }
    } else if (noise != R_NilValue) {
      morvik::fail("morvik_error", "the noise must be NULL, a list or a noise store");
    }
    SEXP keep = PROTECT(morvik::named_list({"base", "streams", "noise", "mean"}));
    SET_VECTOR_ELT(keep, 0, base);
    SET_VECTOR_ELT(keep, 1, streams);
    SET_VECTOR_ELT(keep, 2, noise);
    SEXP mean = zeros(n, 0);
    SET_VECTOR_ELT(keep, 3, mean);
    if (store != nullptr) {
      // Residues ready for an earlier stage are of trials that went elsewhere.
      for (NoiseStore::Entry &e : store->entries)
        if (e.stage < stage) {
          e.stage = 0;
          std::vector<double>().swap(e.residue);
        }
      if (store->entries.size() <= static_cast<std::size_t>(trials.number.back()))
        store->entries.resize(trials.number.back() + 1);
      for (std::size_t j = 0; j < count; ++j) {
        NoiseStore::Entry &e = store->entries[trials.number[j]];
        if (e.stage == stage && e.residue.size() == n) in[j] = e.residue.data();
        if (stage < last) out[j] = &e.residue;
      }
    }
    CeemdanJob *job = new CeemdanJob(x, n, scale, stage, last, sifting, std::move(trials), in, store,
                                     threads, mean);
    if (listed && stage < last) {
      job->own.resize(count);
      for (std::size_t j = 0; j < count; ++j) out[j] = &job->own[j];
    }
    job->set_out(std::move(out));
    SEXP handle = pool::start_job(job, keep, job->tasks(), threads);
    UNPROTECT(1);
    return handle;
  });
}

extern "C" SEXP eemd_means(SEXP sums, SEXP residue_sum, SEXP signal, SEXP settings) {
  return morvik::guarded([&] {
    const double *signal_values = morvik::doubles_of(signal, "signal");
    const R_xlen_t n = XLENGTH(signal);
    SEXP divisors = morvik::element(settings, "divisors");
    if (TYPEOF(sums) != REALSXP || TYPEOF(residue_sum) != REALSXP || XLENGTH(residue_sum) != n ||
        TYPEOF(divisors) != REALSXP || (n > 0 && XLENGTH(sums) != n * XLENGTH(divisors)))
      morvik::fail("morvik_error", "the sums must be an n x modes matrix and an n-vector");
    const R_xlen_t modes = XLENGTH(divisors);
    const double trials = morvik::number(settings, "trials");
    const morvik::PowerOfTwo scale(morvik::whole(settings, "unit", -100000, 100000));
    SEXP out = PROTECT(morvik::named_list({"imf", "residue", "completeness", "finite"}));
    SEXP imf = MAYBE_SHARED(sums) ? morvik::r_call([&] { return Rf_duplicate(sums); }) : sums;
    SET_VECTOR_ELT(out, 0, imf);
    SEXP residue = morvik::new_doubles(n);
    SET_VECTOR_ELT(out, 1, residue);
    double *m = REAL(imf), *r = REAL(residue);
    const double *d = REAL(divisors), *rs = REAL(residue_sum);
    // The row sums take the modes before they are scaled back.
    std::vector<long double> rows(static_cast<std::size_t>(n), 0.0L);
    bool finite = true;
    for (R_xlen_t k = 0; k < modes; ++k) {
      double *column = m + k * n;
      for (R_xlen_t i = 0; i < n; ++i) {
        const double mean = column[i] / d[k];
        rows[i] += mean;
        column[i] = scale(mean);
        finite = finite && std::isfinite(column[i]);
      }
    }
    // As max(0, abs(...)) in R: a NaN anywhere makes the completeness NaN.
    double completeness = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
      r[i] = rs[i] / trials;
      const double gap = std::fabs((signal_values[i] - static_cast<double>(rows[i])) - r[i]);
      completeness = std::isnan(gap) ? gap : std::max(completeness, gap);
      r[i] = scale(r[i]);
      finite = finite && std::isfinite(r[i]);
    }
    SET_VECTOR_ELT(out, 2, morvik::new_number(completeness));
    SET_VECTOR_ELT(out, 3, morvik::r_call([&] { return Rf_ScalarLogical(finite ? TRUE : FALSE); }));
    UNPROTECT(1);
    return out;
  });
}
