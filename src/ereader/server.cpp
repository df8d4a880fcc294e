#include "ereader/server.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/errors.hpp"
#include "ereader/texts.hpp"

namespace ereader {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kPiece = 1024;
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kSendChunk = 64 * 1024;
constexpr std::size_t kDrainLimit = 64 * 1024;
constexpr int kMaxRefusing = 32;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// One connection's socket and the deadline that cuts it off where it stands.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer deadline;
  bool finished = false;
};

asio::awaitable<void> watch_deadline(std::shared_ptr<Connection> c) {
  while (!c->finished) {
    co_await c->deadline.async_wait(kTuple);
    if (c->finished) break;
    if (c->deadline.expiry() <= Clock::now()) {
      std::error_code ignored;
      c->socket.close(ignored);
      break;
    }
  }
}

// Every write that makes progress moves the deadline on, so a large book on slow
// Wi-Fi still arrives while a reader that stops taking bytes is dropped.
asio::awaitable<bool> send_all(Connection& c, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kSendChunk);
    c.deadline.expires_after(stall);
    auto [ec, written] = co_await asio::async_write(c.socket, asio::buffer(bytes.data(), n), kTuple);
    if (ec) co_return false;
    bytes.remove_prefix(written);
  }
  co_return true;
}

// Closing with unread request bytes makes the system reset the connection, and the
// reader may then lose the end of the answer: take what the peer still sends, up to a
// bound and within the time limit, until it closes its side.
asio::awaitable<void> drain(Connection& c, std::chrono::milliseconds limit) {
  c.deadline.expires_after(limit);
  std::array<char, kPiece> sink{};
  for (std::size_t taken = 0; taken < kDrainLimit;) {
    auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
    taken += n;
  }
}

Response safe_respond(const Route& route, const Served& served) {
  try {
    return respond(route, served);
  } catch (...) {
    return Response::make(500, kTextPlain, std::string(kBodyInternal));
  }
}

// Parameters by value: a coroutine lambda's captures would die with the lambda.
asio::awaitable<Response> respond_on_pool(Route route, std::shared_ptr<const Served> served) {
  co_return safe_respond(route, *served);
}

// One request per connection; a book that went out whole is counted.
asio::awaitable<void> serve_one(std::shared_ptr<Connection> c, std::shared_ptr<const Served> served,
                                Counters& counters, asio::thread_pool& pool, Limits limits) {
  c->deadline.expires_after(limits.read);
  std::string request;
  std::array<char, kPiece> piece{};
  for (;;) {
    auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(piece), kTuple);
    if (ec == asio::error::eof) break;
    if (ec) co_return;
    request.append(piece.data(), n);
    if (request.find("\r\n\r\n") != std::string::npos || request.size() >= kHeadLimit) break;
  }
  const Route asked = route(util::utf8_lossy(request), served->file_name);
  const bool book = asked == Route{Target::book, false};
  Response response;
  try {
    response = co_await asio::co_spawn(pool, respond_on_pool(asked, served), asio::use_awaitable);
  } catch (...) {
    response = Response::make(500, kTextPlain, std::string(kBodyInternal));
  }
  if (!co_await send_all(*c, head_bytes(response), limits.stall)) co_return;
  if (!co_await send_all(*c, response.body, limits.stall)) co_return;
  // Counted before the reader sees the end, so a status asked after it already knows.
  if (book && response.status == 200) {
    counters.fetched.store(true);
    counters.count.fetch_add(1);
  }
  std::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_await drain(*c, limits.stall);
}

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const Served> served,
                                 std::shared_ptr<Counters> counters, asio::thread_pool& pool, Limits limits,
                                 std::shared_ptr<std::atomic<int>> active) {
  auto c = std::make_shared<Connection>(std::move(socket));
  asio::co_spawn(c->socket.get_executor(), watch_deadline(c), asio::detached);
  try {
    co_await serve_one(c, std::move(served), *counters, pool, limits);
  } catch (...) {
    // A failed exchange ends its connection only.
  }
  c->finished = true;
  c->deadline.cancel();
  std::error_code ignored;
  c->socket.close(ignored);
  active->fetch_sub(1);
}

asio::awaitable<void> refuse(tcp::socket socket, Limits limits, std::shared_ptr<std::atomic<int>> refusing) {
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { count.fetch_sub(1); }
  } leave{*refusing};
  auto c = std::make_shared<Connection>(std::move(socket));
  asio::co_spawn(c->socket.get_executor(), watch_deadline(c), asio::detached);
  const Response busy = busy_response();
  if (co_await send_all(*c, head_bytes(busy) + busy.body, limits.stall)) {
    std::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await drain(*c, limits.stall);
  }
  c->finished = true;
  c->deadline.cancel();
  std::error_code ignored;
  c->socket.close(ignored);
}

}  // namespace

std::expected<tcp::acceptor, std::error_code> listen_on(asio::io_context& io, const asio::ip::address_v4& address,
                                                        std::uint16_t port) {
  tcp::acceptor acceptor(io);
  std::error_code ec;
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

AcceptLoop::AcceptLoop(Executors executors, tcp::acceptor acceptor, std::shared_ptr<const Served> served,
                       std::shared_ptr<Counters> counters, Limits limits)
    : executors_(executors),
      strand_(asio::make_strand(executors.io)),
      acceptor_(std::move(acceptor)),
      idle_(strand_),
      served_(std::move(served)),
      counters_(std::move(counters)),
      limits_(limits) {}

std::shared_ptr<AcceptLoop> AcceptLoop::start(Executors executors, tcp::acceptor acceptor,
                                              std::shared_ptr<const Served> served,
                                              std::shared_ptr<Counters> counters, Limits limits) {
  auto loop = std::make_shared<AcceptLoop>(executors, std::move(acceptor), std::move(served), std::move(counters),
                                           limits);
  asio::co_spawn(loop->strand_, [loop]() { return loop->run(); }, asio::detached);
  return loop;
}

asio::awaitable<void> AcceptLoop::run() {
  auto self = shared_from_this();
  // Also when the run time goes away with this frame still waiting: the loop has then
  // ended, and nothing may be posted to it any more.
  struct MarkEnded {
    AcceptLoop* loop;
    ~MarkEnded() {
      {
        std::lock_guard lock(loop->mutex_);
        loop->ended_ = true;
      }
      loop->ended_cv_.notify_all();
    }
  } mark{this};
  idle_.expires_after(limits_.idle);
  asio::co_spawn(strand_, [self]() { return self->watch_idle(); }, asio::detached);
  while (!stopping_ && acceptor_.is_open()) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(executors_.io), kTuple);
    if (stopping_ || !acceptor_.is_open()) break;
    if (ec) {
      // Out of descriptors, say: try again a little later rather than spin.
      asio::steady_timer pause(strand_, kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    idle_.expires_after(limits_.idle);
    if (active_->load() >= limits_.max_connections) {
      // Turned away politely while few wait for it; past that the connection just closes.
      if (refusing_->fetch_add(1) < kMaxRefusing) {
        asio::co_spawn(socket.get_executor(), refuse(std::move(socket), limits_, refusing_), asio::detached);
      } else {
        refusing_->fetch_sub(1);
      }
      continue;
    }
    active_->fetch_add(1);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, connection(std::move(socket), served_, counters_, executors_.pool, limits_, active_),
                   asio::detached);
  }
  finish();
}

asio::awaitable<void> AcceptLoop::watch_idle() {
  auto self = shared_from_this();
  while (!stopping_) {
    co_await idle_.async_wait(kTuple);
    if (stopping_) break;
    if (idle_.expiry() <= Clock::now()) {
      stopping_ = true;
      std::error_code ignored;
      acceptor_.close(ignored);
    }
  }
}

void AcceptLoop::finish() {
  stopping_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  idle_.cancel();
}

void AcceptLoop::abort() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  asio::post(strand_, [self = shared_from_this()] {
    self->stopping_ = true;
    std::error_code ignored;
    self->acceptor_.close(ignored);
    self->idle_.cancel();
  });
}

bool AcceptLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool AcceptLoop::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
}

}  // namespace ereader
