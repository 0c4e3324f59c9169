// A stress test of the native threads (src/pool.h), built with
// ThreadSanitizer by tools/tsan.sh: jobs whose tasks share passes of blocks
// with the threads that have no task left (passes nested in blocks, passes
// that fail, a condition estimate alongside, jobs cancelled while they run),
// and a team's passes, some failing. Every task and block must run exactly
// once (never twice; once unless its job was cancelled or its pass failed).
#include "pool.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "pool-stress: %s\n", what);
    std::abort();
  }
}

struct Tasks : pool::Work {
  int threads = 1;
  int fail_at = -1;  // passes (task * 31 + p) % 17 == fail_at fail
  std::vector<std::atomic<int>> *runs = nullptr;
  std::atomic<long> *failed = nullptr;

  void run(std::size_t task) override {
    std::mt19937 draw(static_cast<unsigned>(task * 7919u));
    const std::size_t passes = draw() % 6;
    for (std::size_t p = 0; p < passes; ++p) {
      const std::size_t count = draw() % 40;
      std::vector<int> seen(count, 0);
      const bool failing = fail_at >= 0 && (task * 31 + p) % 17 == static_cast<std::size_t>(fail_at);
      try {
        pool::for_blocks(count, threads, [&](std::size_t b) {
          if (failing && b == count / 2) throw std::runtime_error("a block failed");
          seen[b] += 1;
          if (b % 5 == 0) {
            std::vector<int> inner(7, 0);
            pool::for_blocks(inner.size(), threads, [&](std::size_t i) { inner[i] += 1; });
            for (int v : inner) check(v == 1, "a nested block did not run once");
          }
        });
        check(!failing || count == 0, "a failing pass returned");
        for (int v : seen) check(v == 1, "a block did not run once");
      } catch (const std::runtime_error &) {
        check(failing, "a pass failed that should not");
        failed->fetch_add(1);
        for (int v : seen) check(v <= 1, "a block ran twice");
      }
      int aside = 0;
      pool::alongside([&] { aside += 1; }, [&] { pool::for_blocks(5, threads, [](std::size_t) {}); });
      check(aside == 1, "the task alongside did not run once");
    }
    (*runs)[task].fetch_add(1);
  }
};

}  // namespace

int main() {
  long failed_passes = 0;
  for (int round = 0; round < 300; ++round) {
    for (int threads : {2, 3, 8, 15}) {
      Tasks work;
      const std::size_t count = 1 + round % 23;
      std::vector<std::atomic<int>> runs(count);
      for (std::atomic<int> &r : runs) r.store(0);
      std::atomic<long> failed{0};
      work.threads = threads;
      work.fail_at = round % 3 == 0 ? round % 17 : -1;
      work.runs = &runs;
      work.failed = &failed;
      pool::Pool job(work, count, threads);
      job.start();
      const bool cancelled = round % 5 == 4;
      if (cancelled) {
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 50));
        job.cancel();
      }
      job.finish();
      for (std::atomic<int> &r : runs)
        check(r.load() == 1 || (cancelled && r.load() == 0), "a task did not run once");
      failed_passes += failed.load();
    }
  }
  for (int threads : {2, 3, 8, 15}) {
    pool::Team team(threads);
    const pool::Team::Use use(&team);
    for (int pass = 0; pass < 3000; ++pass) {
      const std::size_t count = static_cast<std::size_t>(pass % 41);
      std::vector<int> seen(count, 0);
      const bool failing = pass % 13 == 0 && count > 0;
      try {
        pool::for_blocks(count, 1 + pass % threads, [&](std::size_t b) {
          if (failing && b == count / 2) throw std::runtime_error("a block failed");
          seen[b] += 1;
        });
        check(!failing, "a failing pass of the team returned");
        for (int v : seen) check(v == 1, "a block of the team did not run once");
      } catch (const std::runtime_error &) {
        check(failing, "a pass of the team failed that should not");
        failed_passes += 1;
      }
    }
  }
  std::printf("pool-stress: every task and block ran once (%ld passes failed as meant)\n", failed_passes);
  return 0;
}
