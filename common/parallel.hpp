#pragma once
// Independent pieces of one piece of work (the chapters of a book) on a few threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace util {

// Few enough that a shared machine keeps cores for its other programs; more buys little
// once the work is split this far.
inline constexpr std::size_t kMaxWorkerThreads = 8;

inline std::size_t worker_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkerThreads);
}

// Calls f(i) for every i in [0, n) on up to `threads` threads, the calling one among them;
// indices are taken in increasing order. When calls throw, no further index is started
// and the exception of the lowest index is rethrown, the one a loop in order would have
// thrown (later indices may have run by then). A thread that cannot be started leaves its
// share to the others.
template <class F>
void parallel_for(std::size_t n, std::size_t threads, F&& f) {
  threads = std::min(threads, n);
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure;
  std::size_t failed_at = n;
  std::exception_ptr error;
  auto work = [&] {
    while (!failed.load(std::memory_order_acquire)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        f(i);
      } catch (...) {
        const std::lock_guard lock(failure);
        if (i < failed_at) {
          failed_at = i;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_release);
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace util
