#pragma once
// The asynchronous run time (an io_context on a few threads) and the blocking pool
// that command tasks run on.

#include <functional>
#include <memory>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace lib {

class Runtime {
 public:
  // 0 picks the defaults: a few run-time threads, a larger blocking pool.
  explicit Runtime(unsigned io_threads = 0, unsigned pool_threads = 0);
  // Stops both and joins their threads; tasks not yet started are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // For bodies that await I/O with asio themselves.
  asio::io_context& io();
  asio::thread_pool& pool();

  // An exception escaping a task is logged and does not stop the thread.
  void post(std::move_only_function<void()> task);
  void post_blocking(std::move_only_function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lib
