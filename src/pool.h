// Native threads for the work of one R call: a pool that runs the tasks of a
// job on shared memory while R's own thread waits, reports progress and
// watches for interrupts; the hand-over of the tasks' results in task order,
// so that sums taken over them have the same bits on any number of threads;
// and the job as R holds it, an external pointer driven by the entries
// job_wait() and job_result(). No thread of the pool touches R: a job reads
// R vectors and writes into R vectors that R's thread allocated before it
// started, and that the job's handle keeps alive.
#ifndef MORVIK_POOL_H
#define MORVIK_POOL_H

#include <Rinternals.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pool {

// What the threads do: run(task) for tasks 0 to count - 1, concurrently, in
// any order (tasks are handed out in increasing order).
class Work {
 public:
  virtual ~Work() = default;
  virtual void run(std::size_t task) = 0;
};

class Pool {
 public:
  // A pool of min(threads, tasks) threads for the tasks of `work`, which must
  // outlive the pool; start() starts them.
  Pool(Work &work, std::size_t tasks, int threads);
  void start();
  // Cancels what is left and waits for the threads.
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // For tasks: wakes R's thread in wait(), to report progress.
  void notify();
  // For R's thread: waits until notify() or the end of every task, or at
  // most `milliseconds`; returns whether every task has ended.
  bool wait(int milliseconds);
  // No task starts any more, and running ones see cancelled().
  void cancel();
  // Waits for the threads; rethrows the first failure of a task.
  void finish();

  // Whether the pool whose task the calling thread runs has been cancelled:
  // long tasks ask between steps (sift::Engine::next_mode takes it).
  static bool cancelled();

  // Whether the calling thread is a pool's, whose thread-local memory goes
  // when its job ends.
  static bool in_task();
  // The pool whose task the calling thread runs, if it has other threads.
  static Pool *current();
  // For a task: runs work.run(b) for b = 0 .. count - 1 here and on at most
  // limit - 1 of the pool's threads that have no task of their own left, in
  // any order (here in increasing order); returns once every b has ended,
  // and rethrows the first failure of one. While every thread has a
  // task, the blocks run here, as they would without threads: a job's
  // threads share out the passes of its last tasks as they run out of their
  // own, instead of each pass starting threads of its own.
  void share(Work &work, std::size_t count, int limit);

 private:
  struct Pass;
  void serve();
  // A thread with no task left takes blocks of the passes of the threads
  // still at theirs, until none is.
  void help();
  Pass *open_pass() const;  // one with blocks left and room for a helper; under mutex_
  void take_blocks(Pass &pass);

  Work &work_;
  const std::size_t tasks_;
  std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::size_t ended_ = 0;  // threads whose serve() has returned
  bool notified_ = false;
  std::exception_ptr failure_;
  // The passes that tasks share, under mutex_: open ones, threads still at a
  // task, helpers waiting for a pass, and the owners' wait for their helpers.
  std::vector<Pass *> passes_;
  std::size_t working_;
  std::size_t idle_ = 0;
  std::condition_variable opened_, helped_;
};

// Threads kept for the many short parallel passes of a long native call, or
// of the calls of one decomposition: where a Pool starts and joins its
// threads for every pass (some 3 ms for 15 threads on a virtual machine,
// as long as a pass of a fit takes), a team starts them once; between
// passes they wait, blocked. The calling thread takes part in every pass.
// While a Team::Use lives, for_blocks() on its thread runs on the team.
class Team {
 public:
  // `threads` threads in all, the caller's among them.
  explicit Team(int threads);
  ~Team();
  Team(const Team &) = delete;
  Team &operator=(const Team &) = delete;

  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs work.run(task) for tasks 0 to count - 1 on at most `limit` of the
  // team's threads, in any order; returns once every task has ended, and
  // rethrows the first failure of a task.
  void run(Work &work, std::size_t count, int limit);

  // Makes `team` the one of this thread's for_blocks() while it lives.
  class Use {
   public:
    explicit Use(Team *team);
    ~Use();
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

   private:
    Team *previous_;
  };
  static Team *in_use();

 private:
  void serve(int index);
  // Runs tasks of pass `round` while it has any not yet taken.
  void take_tasks(unsigned round, Work *work, std::size_t count);
  void stop();  // ends the helpers' waits and joins them

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  // The current pass, set under mutex_: its work, tasks and threads, and
  // its number (the passes started).
  Work *work_ = nullptr;
  std::size_t count_ = 0;
  int limit_ = 0;
  unsigned round_ = 0;
  bool stop_ = false;
  bool running_ = false;  // a pass runs (a task's own for_blocks() runs here)
  // The pass's number and its next task in one word, so that a helper that
  // wakes late, for a pass that has ended, takes no task of the next one.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::size_t> ended_{0};  // tasks of the pass ended, or dropped
  std::exception_ptr failure_;
};

// Whether for_blocks() on this thread runs on threads that are already
// there (the team in use, or the other threads of the pool whose task this
// thread runs), so that a pass costs no thread's start.
inline bool threads_at_hand() { return Team::in_use() != nullptr || Pool::current() != nullptr; }

// Runs task(b) for b = 0 .. count - 1: here, or on `threads` threads (of
// the team in use, shared with the other threads of the pool whose task this
// thread runs, or of a pool of their own while this thread waits). For the
// short jobs of one native call, which neither report progress nor watch
// for interrupts.
template <typename Task>
void for_blocks(std::size_t count, int threads, Task task) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t b = 0; b < count; ++b) task(b);
    return;
  }
  struct Blocks : Work {
    Task &task;
    explicit Blocks(Task &t) : task(t) {}
    void run(std::size_t b) override { task(b); }
  } work(task);
  if (Team *team = Team::in_use()) {
    team->run(work, count, threads);
    return;
  }
  if (Pool *pool = Pool::current()) {
    pool->share(work, count, threads);
    return;
  }
  Pool threads_of(work, count, threads);
  threads_of.start();
  threads_of.finish();
}

// Runs aside() on another thread while this thread runs here(): a thread of
// the pool whose task this one runs that has none left, if any (else aside()
// runs here after here()), or a thread of its own.
template <typename Aside, typename Here>
void alongside(Aside aside, Here here) {
  if (Pool *pool = Pool::current()) {
    struct Both : Work {
      Here &here;
      Aside &aside;
      Both(Here &h, Aside &a) : here(h), aside(a) {}
      void run(std::size_t b) override {
        if (b == 0)
          here();
        else
          aside();
      }
    } both(here, aside);
    pool->share(both, 2, 2);
    return;
  }
  struct One : Work {
    Aside &task;
    explicit One(Aside &t) : task(t) {}
    void run(std::size_t) override { task(); }
  } work(aside);
  Pool thread(work, 1, 1);
  thread.start();
  here();
  thread.finish();
}

// Thrown by a task that stops because its pool was cancelled.
struct stopped {};

// Hands the results of tasks to `consume` in task order, whatever order the
// tasks end in. The thread whose task is next consumes its result, then the
// parked results that follow it; a result that is not next is parked, at most
// `limit` at a time, so that memory stays bounded: beyond that its thread
// waits for its turn.
template <typename Result>
class InOrder {
 public:
  explicit InOrder(std::size_t limit) : limit_(limit) {}

  template <typename Consume>
  void deliver(std::size_t task, Result result, Consume consume) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (task != next_) {
      if (parked_.size() < limit_) {
        parked_.emplace_back(task, std::move(result));
        return;
      }
      turn_.wait_for(lock, std::chrono::milliseconds(50));
      if (Pool::cancelled()) throw stopped{};
    }
    for (;;) {
      lock.unlock();
      consume(task, result);
      lock.lock();
      next_ = ++task;
      std::size_t j = 0;
      while (j < parked_.size() && parked_[j].first != task) ++j;
      if (j == parked_.size()) break;
      result = std::move(parked_[j].second);
      parked_[j] = std::move(parked_.back());
      parked_.pop_back();
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
  const std::size_t limit_;
  std::vector<std::pair<std::size_t, Result>> parked_;  // at most limit_, searched in turn
};

// A job that R drives: its work, the pool that runs it, and a count of the
// steps done (blocks of trials, signals), for progress.
class Job : public Work {
 public:
  // The job's R result, on R's thread, once every task has ended.
  virtual SEXP result() = 0;
  // R's thread's share of the work while the tasks run, called by
  // job_wait() each time it wakes: making the R values of tasks that have
  // ended, say, rather than all of them after the last.
  virtual void collect() {}

  std::unique_ptr<Pool> pool;
  std::atomic<int> steps{0};
  bool finished = false;
};

// An external pointer that owns `job` (deleted, and its pool cancelled, when
// R collects it) and keeps `keep` (the R objects the job reads and writes)
// alive as long as it lives; the job's pool, of `tasks` tasks on `threads`
// threads, is started once the handle holds the job.
SEXP start_job(Job *job, SEXP keep, std::size_t tasks, int threads);
// The job of a handle; a failure for anything else.
Job *job_of(SEXP handle);
// Deletes the job of a handle (its pool cancelled first); the handle's finalizer.
void finalize_job(SEXP handle);
// The number of threads that the element "threads" of a settings list asks for.
int threads_setting(SEXP settings);

}  // namespace pool

extern "C" {
// .Call entries. job_wait(job): waits until the job has done another step
// or has ended, watching for interrupts (which cancel it); returns
// c(steps done, whether it has ended), and raises the failure of a task.
// job_result(job): the result of an ended job.
SEXP job_wait(SEXP job);
SEXP job_result(SEXP job);
}

#endif
