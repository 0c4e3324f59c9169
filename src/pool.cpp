// The thread pool of pool.h and the entries that drive a job from R.
//
// Standard C++ threads, chosen over RcppParallel (TBB or tinythread) and
// OpenMP: the tasks are coarse (a trial of an ensemble or a whole signal,
// milliseconds to minutes each), so a work-stealing scheduler gains nothing
// here (the passes that tasks share with the threads that have none left,
// share(), are few, and a list of them serves); RcppParallel's parallelFor
// and an OpenMP loop keep R's thread inside the loop until every task is
// done, where it must come back between tasks to report progress and to
// take an interrupt; and <thread> needs nothing beyond the C++11 compiler R
// already asks for, on every platform R builds packages on. Threads live for
// one job, so that nothing runs between calls (a forked R process inherits
// no threads of ours).

#include "pool.h"

#include "entry.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#ifndef _WIN32
#include <pthread.h>
#include <csignal>
#endif

namespace pool {

namespace {
// The pool whose task this thread runs.
thread_local Pool *current_pool = nullptr;
// The team of this thread's for_blocks().
thread_local Team *team_in_use = nullptr;

// While it lives, the threads that this thread starts inherit a mask that
// blocks every signal: signals (an interrupt from the keyboard) go to R's
// thread, not to ours.
class BlockedSignals {
 public:
#ifndef _WIN32
  BlockedSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
#else
  BlockedSignals() {}
#endif
};
}  // namespace

// A pass that a task shares with the pool's threads that have none left.
struct Pool::Pass {
  Pass(Work &w, std::size_t c, int l) : work(w), count(c), limit(l) {}
  Work &work;
  const std::size_t count;
  const int limit;
  std::atomic<std::size_t> next{0};
  int helpers = 0;  // under the pool's mutex_, as failure
  std::exception_ptr failure;
};

Pool::Pool(Work &work, std::size_t tasks, int threads) : work_(work), tasks_(tasks) {
  count_ = threads < 1 ? 1 : static_cast<std::size_t>(threads);
  if (count_ > tasks) count_ = tasks;
  working_ = count_;
}

void Pool::start() {
  const std::size_t count = count_;
  const BlockedSignals blocked;
  try {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
  } catch (...) {
    cancel();
    for (std::thread &t : threads_) t.join();
    throw;
  }
}

Pool::~Pool() {
  cancel();
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
}

void Pool::serve() {
  current_pool = this;
  for (;;) {
    if (cancel_.load()) break;
    const std::size_t task = next_.fetch_add(1);
    if (task >= tasks_) break;
    try {
      work_.run(task);
    } catch (const stopped &) {
      break;
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        cancel_.store(true);
      }
      opened_.notify_all();
      break;
    }
  }
  help();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
  }
  woken_.notify_all();
}

Pool::Pass *Pool::open_pass() const {
  for (Pass *pass : passes_)
    if (pass->next.load() < pass->count && pass->helpers + 1 < pass->limit) return pass;
  return nullptr;
}

void Pool::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (--working_ == 0) {
    lock.unlock();
    opened_.notify_all();  // the helpers waiting have nothing more to wait for
    return;
  }
  for (;;) {
    Pass *pass = nullptr;
    ++idle_;
    opened_.wait(lock, [&] {
      if (working_ == 0 || cancel_.load()) return true;
      pass = open_pass();
      return pass != nullptr;
    });
    --idle_;
    if (pass == nullptr) return;
    ++pass->helpers;
    lock.unlock();
    take_blocks(*pass);
    lock.lock();
    if (--pass->helpers == 0) helped_.notify_all();
  }
}

void Pool::take_blocks(Pass &pass) {
  for (;;) {
    const std::size_t b = pass.next.fetch_add(1);
    if (b >= pass.count) return;
    try {
      pass.work.run(b);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pass.failure) pass.failure = std::current_exception();
      pass.next.store(pass.count);  // the blocks not yet taken are dropped
      return;
    }
  }
}

void Pool::share(Work &work, std::size_t count, int limit) {
  Pass pass(work, count, limit);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    passes_.push_back(&pass);
    wake = idle_ > 0;
  }
  if (wake) opened_.notify_all();
  take_blocks(pass);
  std::unique_lock<std::mutex> lock(mutex_);
  passes_.erase(std::find(passes_.begin(), passes_.end(), &pass));
  helped_.wait(lock, [&] { return pass.helpers == 0; });
  if (pass.failure) std::rethrow_exception(pass.failure);
}

void Pool::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notified_ = true;
  }
  woken_.notify_all();
}

bool Pool::wait(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  woken_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                  [this] { return notified_ || ended_ == threads_.size(); });
  notified_ = false;
  return ended_ == threads_.size();
}

void Pool::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_.store(true);
  }
  opened_.notify_all();
}

void Pool::finish() {
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
  if (failure_) std::rethrow_exception(failure_);
}

bool Pool::cancelled() { return current_pool != nullptr && current_pool->cancel_.load(); }

bool Pool::in_task() { return current_pool != nullptr; }

Pool *Pool::current() {
  return current_pool != nullptr && current_pool->count_ > 1 ? current_pool : nullptr;
}

Team::Team(int threads) {
  const BlockedSignals blocked;
  try {
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this, i] { serve(i); });
  } catch (...) {
    stop();
    throw;
  }
}

Team::~Team() { stop(); }

void Team::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread &t : helpers_) t.join();
  helpers_.clear();
}

void Team::take_tasks(unsigned round, Work *work, std::size_t count) {
  const std::uint64_t mask = 0xffffffff, first = static_cast<std::uint64_t>(round) << 32;
  std::uint64_t next = next_.load();
  for (;;) {
    if ((next & ~mask) != first || (next & mask) >= count) return;
    if (!next_.compare_exchange_weak(next, next + 1)) continue;
    std::size_t ended = 1;
    try {
      work->run(static_cast<std::size_t>(next & mask));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // the tasks not yet taken are dropped
      const std::uint64_t last = next_.exchange(first | count);
      if ((last & ~mask) == first && (last & mask) < count) ended += count - (last & mask);
    }
    if (ended_.fetch_add(ended) + ended == count) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
    next = next_.load();
  }
}

void Team::serve(int index) {
  unsigned seen = 0;
  for (;;) {
    Work *work;
    std::size_t count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || (round_ != seen && index < limit_); });
      if (stop_) return;
      seen = round_;
      work = work_;
      count = count_;
    }
    take_tasks(seen, work, count);
  }
}

void Team::run(Work &work, std::size_t count, int limit) {
  if (helpers_.empty() || limit <= 1 || count <= 1 || running_) {
    for (std::size_t task = 0; task < count; ++task) work.run(task);
    return;
  }
  struct Running {
    bool &flag;
    explicit Running(bool &f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(running_);
  if (count > 0xffffffff) throw std::length_error("too many tasks for a team");
  unsigned round;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    round = ++round_;
    work_ = &work;
    count_ = count;
    limit_ = limit;
    failure_ = nullptr;
    ended_.store(0);
    next_.store(static_cast<std::uint64_t>(round) << 32);
  }
  start_.notify_all();
  take_tasks(round, &work, count);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return ended_.load() == count; });
  if (failure_) std::rethrow_exception(failure_);
}

Team::Use::Use(Team *team) : previous_(team_in_use) { team_in_use = team; }
Team::Use::~Use() { team_in_use = previous_; }
Team *Team::in_use() { return team_in_use; }

// ---- the job's handle ------------------------------------------------------

namespace {
SEXP job_tag() { return Rf_install("morvik_job"); }
}  // namespace

void finalize_job(SEXP handle) {
  Job *job = static_cast<Job *>(R_ExternalPtrAddr(handle));
  if (job == nullptr) return;
  job->pool.reset();  // cancels and joins, before the job's own members go
  delete job;
  R_ClearExternalPtr(handle);
}

SEXP start_job(Job *job, SEXP keep, std::size_t tasks, int threads) {
  SEXP handle;
  try {
    handle = morvik::r_call([keep] { return R_MakeExternalPtr(nullptr, job_tag(), keep); });
  } catch (...) {
    delete job;
    throw;
  }
  PROTECT(handle);
  R_SetExternalPtrAddr(handle, job);
  R_RegisterCFinalizerEx(handle, finalize_job, TRUE);
  job->pool.reset(new Pool(*job, tasks, threads));
  job->pool->start();
  UNPROTECT(1);
  return handle;
}

Job *job_of(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != job_tag())
    morvik::fail("morvik_error", "not a native job");
  Job *job = static_cast<Job *>(R_ExternalPtrAddr(handle));
  if (job == nullptr || !job->pool) morvik::fail("morvik_error", "the native job has been released");
  return job;
}

int threads_setting(SEXP settings) { return morvik::whole(settings, "threads", 1, 1024); }

}  // namespace pool

extern "C" SEXP job_wait(SEXP handle) {
  return morvik::guarded([&] {
    pool::Job *job = pool::job_of(handle);
    if (!job->finished) {
      const int seen = job->steps.load();
      for (;;) {
        const bool ended = job->pool->wait(100);
        job->collect();
        if (ended) {
          job->finished = true;
          try {
            job->pool->finish();
          } catch (...) {
            job->pool.reset();  // a failed job has no result
            throw;
          }
          break;
        }
        if (job->steps.load() != seen) break;
        if (morvik::interrupt_pending()) {
          job->pool->cancel();
          try {
            job->pool->finish();
          } catch (...) {
          }
          job->finished = true;
          job->pool.reset();
          throw morvik::interrupted{};
        }
      }
    }
    SEXP state = morvik::r_call([] { return Rf_allocVector(INTSXP, 2); });
    INTEGER(state)[0] = job->steps.load();
    INTEGER(state)[1] = job->finished;
    return state;
  });
}

extern "C" SEXP job_result(SEXP handle) {
  return morvik::guarded([&] {
    pool::Job *job = pool::job_of(handle);
    if (!job->finished) morvik::fail("morvik_error", "the native job has not ended");
    SEXP result = PROTECT(job->result());
    // The job is spent: its memory goes now, and the R objects it held are no
    // longer referenced from it, so that R can change them in place.
    pool::finalize_job(handle);
    SEXP keep = R_ExternalPtrProtected(handle);
    if (TYPEOF(keep) == VECSXP)
      for (R_xlen_t i = 0; i < XLENGTH(keep); ++i) SET_VECTOR_ELT(keep, i, R_NilValue);
    R_SetExternalPtrProtected(handle, R_NilValue);
    UNPROTECT(1);
    return result;
  });
}
