/*
 * Runs tasks on two sets of threads: a few that share one io_context, and a thread pool for work
 * that may block. Both posting methods wrap the task so that exceptions end in stderr instead of
 * leaving the thread function, which would terminate the process. The work guard keeps the io
 * threads running while nothing is queued.
 */
#include "lib/dispatcher_runtime.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "common/thread_name.hpp"
#include "lib/panic_log.hpp"

namespace lib {
namespace {

void run_guarded(std::move_only_function<void()>& task) {
  // A task that overflows its stack still leaves its entry in panic.log.
  prepare_thread_for_fatal_signals();
  try {
    task();
  } catch (const std::exception& e) {
    fmt::print(stderr, "[runtime] task failed: {}\n", e.what());
  } catch (...) {
    fmt::print(stderr, "[runtime] task failed: unknown exception\n");
  }
}

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::thread_pool pool;
  std::vector<std::thread> threads;

  explicit Impl(unsigned pool_threads) : work(asio::make_work_guard(io)), pool(pool_threads) {}
};

Runtime::Runtime(unsigned io_threads, unsigned pool_threads) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 8 cores the defaults are 4 io threads and 16 pool threads; with 1 core they are 2 and 4.
  if (io_threads == 0) io_threads = std::clamp(cores, 2u, 4u);
  if (pool_threads == 0) pool_threads = std::max(4u, 2 * cores);
  impl_ = std::make_unique<Impl>(pool_threads);
  for (unsigned i = 0; i < io_threads; ++i) {
    impl_->threads.emplace_back([this, i] {
      util::set_thread_name(fmt::format("async-{}", i));
      impl_->io.run();
    });
  }
}

Runtime::~Runtime() {
  // Dropping the guard alone would let queued handlers run first; stop() abandons them. Tasks
  // already running are waited for, so the destructor must not run on one of these threads.
  impl_->work.reset();
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->pool.stop();
  impl_->pool.join();
}

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::pool() { return impl_->pool; }

void Runtime::post(std::move_only_function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)]() mutable { run_guarded(task); });
}

void Runtime::post_blocking(std::move_only_function<void()> task) {
  asio::post(impl_->pool, [task = std::move(task)]() mutable { run_guarded(task); });
}

}  // namespace lib
