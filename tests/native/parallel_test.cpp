/*
 * Pins down what callers of parallel_for may rely on: each index runs once, calls truly overlap,
 * the thread count is bounded, and of several failures the one with the lowest index is rethrown.
 * The overlap and failure tests force their timing with a mutex and a condition variable instead
 * of sleeping.
 */
#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ParallelFor, CallsEveryIndexOnceOnNoMoreThreadsThanAskedOrIndices) {
  struct Case {
    std::size_t n;
    std::size_t threads;
    std::size_t most_threads;
  };
  // The bound is the smaller of the index count and the thread count, with zero threads taken as
  // one: 3 on 8 gives 3, 7 on 0 gives 1.
  for (const Case& c : {Case{0, 4, 0}, Case{1, 4, 1}, Case{5, 1, 1}, Case{7, 0, 1}, Case{3, 8, 3}, Case{500, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << c.n << " on " << c.threads);
    std::vector<std::atomic<int>> calls(c.n);
    std::mutex m;
    std::set<std::thread::id> seen;
    util::parallel_for(c.n, c.threads, [&](std::size_t i) {
      ++calls[i];
      const std::lock_guard lock(m);
      seen.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(calls[i], 1) << i;
    // Only an upper bound holds, because a quick thread may take many indices before another
    // starts.
    EXPECT_LE(seen.size(), c.most_threads);
  }
}

TEST(ParallelFor, RunsCallsAtTheSameTime) {
  // Each call waits for all four to have begun: only four threads at once get through.
  constexpr std::size_t kThreads = 4;
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::vector<bool> met(kThreads);
  util::parallel_for(kThreads, kThreads, [&](std::size_t i) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // The lock is held again once the wait returns, which matters because vector<bool> packs
    // neighbouring elements together. A timeout stores false, so missing overlap fails the test
    // without hanging it.
    met[i] = cv.wait_for(lock, 60s, [&] { return arrived == kThreads; });
  });
  EXPECT_EQ(met, std::vector<bool>(kThreads, true));
}

TEST(ParallelFor, RethrowsTheFailureOfTheLowestIndex) {
  // Index 7 fails first; index 3, already under way, fails after it and is the one reported.
  std::mutex m;
  std::condition_variable cv;
  bool seven_failed = false;
  try {
    util::parallel_for(20, 4, [&](std::size_t i) {
      if (i == 7) {
        {
          const std::lock_guard lock(m);
          seven_failed = true;
        }
        cv.notify_all();
        throw std::runtime_error("7");
      }
      if (i == 3) {
        std::unique_lock lock(m);
        cv.wait_for(lock, 60s, [&] { return seven_failed; });
        throw std::runtime_error("3");
      }
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "3");
  }
  // Shows that index 3 was released by index 7 and did not just time out.
  EXPECT_TRUE(seven_failed);

  // On one thread nothing after the failing index runs.
  std::vector<std::size_t> ran;
  EXPECT_THROW(util::parallel_for(10, 1,
                                  [&](std::size_t i) {
                                    ran.push_back(i);
                                    if (i == 2) throw std::logic_error("2");
                                  }),
               std::logic_error);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
