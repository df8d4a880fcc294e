#pragma once
// The download server of an open offer: the accept loop and one task per connection,
// on the core's asynchronous run time; files are read on the blocking pool.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <system_error>

#include "ereader/http.hpp"

namespace ereader {

struct Executors {
  asio::io_context& io;
  asio::thread_pool& pool;
};

// A listening socket on (address, port), or the system's error.
std::expected<asio::ip::tcp::acceptor, std::error_code> listen_on(asio::io_context& io,
                                                                  const asio::ip::address_v4& address,
                                                                  std::uint16_t port);

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  static std::shared_ptr<AcceptLoop> start(Executors executors, asio::ip::tcp::acceptor acceptor,
                                           std::shared_ptr<const Served> served, std::shared_ptr<Counters> counters,
                                           Limits limits);

  // Stops accepting and closes the listening socket; connections already served go on.
  void abort();
  bool ended() const;
  // True when the loop has ended within `limit`.
  bool wait_ended(std::chrono::milliseconds limit) const;
  // Connections being served now (not those turned away).
  int active_connections() const { return active_->load(); }

  AcceptLoop(Executors executors, asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Served> served,
             std::shared_ptr<Counters> counters, Limits limits);

 private:
  asio::awaitable<void> run();
  asio::awaitable<void> watch_idle();
  void finish();

  Executors executors_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer idle_;
  std::shared_ptr<const Served> served_;
  std::shared_ptr<Counters> counters_;
  Limits limits_;
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> refusing_ = std::make_shared<std::atomic<int>>(0);
  bool stopping_ = false;  // on the strand

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_cv_;
  bool ended_ = false;  // guarded by mutex_
};

}  // namespace ereader
