// Many signals on the native threads of pool.h: one decomposition per
// signal, each a task, side by side. A decomposition whose work needs no R
// API plugs in as a Decomposition: emd()'s sifting and tvfDecompose()'s
// (signals.cpp).
#ifndef MORVIK_SIGNALS_H
#define MORVIK_SIGNALS_H

#include <Rinternals.h>

#include <atomic>
#include <memory>
#include <vector>

#include "pool.h"

namespace signals {

// The decomposition of one signal: run() does the work on a thread of the
// pool, without R's API; result() then makes its R value on R's thread.
class Decomposition {
 public:
  virtual ~Decomposition() = default;
  virtual void run() = 0;
  virtual SEXP result() = 0;
};

// A job of one task per decomposition; its result is the list of the
// decompositions' results, in their order. A step per signal done. R's
// thread makes the result of each decomposition as soon as it has ended and
// frees its work, while the others run: the copies into R's memory overlap
// the sifting, and the work of ended signals does not wait for the last.
// Made on R's thread, which also deletes it.
class Job : public pool::Job {
 public:
  explicit Job(std::vector<std::unique_ptr<Decomposition>> parts);
  ~Job() override;
  std::size_t tasks() const { return parts_.size(); }
  void run(std::size_t task) override;
  void collect() override;
  SEXP result() override;

 private:
  std::vector<std::unique_ptr<Decomposition>> parts_;  // null once its result is made
  std::unique_ptr<std::atomic<bool>[]> ended_;          // whether part i has run
  SEXP results_;  // the R list of results, preserved while the job lives
};

}  // namespace signals

extern "C" {
// .Call entry signals_emd(signals, settings): emd()'s sifting of each double
// vector of the list `signals` (finite values), with the settings of
// sift_engine_new plus max.imf and threads. The job's result has, per signal,
// list(result, diagnostics): what sift_engine_result() gives, and one row per
// mode of c(sifts, stop, criterion, extrema, zero.crossings).
SEXP signals_emd(SEXP signals, SEXP settings);
// signals_tvf(signals, settings): tvfDecompose()'s modes of each signal, with
// the settings of tvf_sift_mode plus max.imf, negligible (what is left below
// this share of the energy is no mode) and threads. Per signal: list(imf,
// residue, info, finite), the modes and the residue in the signal's scale,
// one row per mode of c(sifts, stop, share, knots, solve), and whether every
// value of the modes and the residue is finite.
SEXP signals_tvf(SEXP signals, SEXP settings);
}

#endif
