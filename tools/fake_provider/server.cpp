#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "fake_provider.hpp"
#include "batches.hpp"
#include "gate.hpp"
#include "replies.hpp"

namespace fake_provider {

namespace {

using asio::ip::tcp;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr auto kHang = std::chrono::seconds(60);

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Request line and headers; false when malformed.
bool parse_head(std::string_view head, Request& r, std::size_t& length) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  length = 0;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = std::min(rest.find("\r\n"), rest.size());
    const std::string_view h = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 2, rest.size()));
    const auto colon = h.find(':');
    if (colon == std::string_view::npos) return false;
    r.headers.emplace_back(lower(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
    if (r.headers.back().first == "content-length") {
      const std::string& v = r.headers.back().second;
      std::from_chars(v.data(), v.data() + v.size(), length);
    }
  }
  return true;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct FakeProvider::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Request> requests;
  std::deque<Fault> faults;
  std::chrono::milliseconds latency{0};
  std::string retry_after = "1";
  PassageFaults passage_faults;
  std::optional<Charges> charges;
  std::map<std::string, Reply> answers;  // by path
  double rate_limited_share = 0;
  double server_error_share = 0;
  std::mt19937 random{1};
  Batches batches;
  BatchSwitches batch_switches;
  Gate gate;

  asio::awaitable<void> session(tcp::socket socket) {
    std::string buffer;
    try {
      for (;;) {
        const std::size_t head_end = co_await asio::async_read_until(
            socket, asio::dynamic_buffer(buffer, kMaxHead), "\r\n\r\n", asio::use_awaitable);
        Request request;
        std::size_t length = 0;
        if (!parse_head(std::string_view(buffer).substr(0, head_end - 4), request, length)) break;
        buffer.erase(0, head_end);
        if (buffer.size() < length)
          co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()),
                                    asio::use_awaitable);
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        request.received_at = unix_now();

        Reply reply;
        std::chrono::milliseconds wait;
        std::optional<std::uint64_t> ticket;
        {
          std::lock_guard<std::mutex> lock(mutex);
          auto control = gate_control(gate, request);
          if (!control) requests.push_back(request);
          wait = control ? std::chrono::milliseconds(0) : latency;
          const double draw = rate_limited_share + server_error_share > 0
                                  ? std::uniform_real_distribution<double>(0, 1)(random)
                                  : 1.0;
          const auto set = answers.find(request.target.substr(0, request.target.find('?')));
          std::optional<Reply> batch;
          if (set == answers.end() && !control) {
            batch = batches.handle(request, batch_switches, request.received_at);
            ticket = gate.enter();
          }
          if (control) {
            reply = std::move(*control);
          } else if (set != answers.end()) {
            reply = set->second;
          } else if (batch) {
            reply = std::move(*batch);
          } else if (!faults.empty()) {
            reply = fault_reply(request, faults.front(), retry_after);
            faults.pop_front();
          } else if (draw < rate_limited_share) {
            reply = fault_reply(request, Fault::RateLimited, retry_after);
          } else if (draw < rate_limited_share + server_error_share) {
            reply = fault_reply(request, Fault::ServerError, retry_after);
          } else {
            reply = success_reply(request, &passage_faults, charges);
          }
        }
        arrived.notify_all();
        if (ticket) {
          asio::steady_timer tick(socket.get_executor());
          while (gate.holds(*ticket)) {
            tick.expires_after(std::chrono::milliseconds(2));
            co_await tick.async_wait(asio::use_awaitable);
          }
        }
        if (reply.hang) wait = kHang;
        if (wait.count() > 0) {
          asio::steady_timer timer(socket.get_executor(), wait);
          co_await timer.async_wait(asio::use_awaitable);
        }
        if (reply.hang) break;
        std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", reply.status,
                                      reason(reply.status), reply.content_type, reply.size());
        for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
        out += "\r\n" + reply.body;
        co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
        for (std::size_t i = 0; i < reply.repeat_count; ++i)
          co_await asio::async_write(socket, asio::buffer(reply.repeated), asio::use_awaitable);
        if (!reply.tail.empty()) co_await asio::async_write(socket, asio::buffer(reply.tail), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The client went away or the server stops: this connection is done.
    }
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

std::expected<std::unique_ptr<FakeProvider>, std::string> FakeProvider::start(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  Impl* raw = impl.get();
  for (int i = 0; i < 4; ++i) raw->threads.emplace_back([raw] { raw->io.run(); });
  return std::unique_ptr<FakeProvider>(new FakeProvider(std::move(impl)));
}

FakeProvider::FakeProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeProvider::~FakeProvider() {
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

std::uint16_t FakeProvider::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeProvider::url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port(), path); }

void FakeProvider::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->latency = latency;
}

void FakeProvider::push_faults(std::initializer_list<Fault> faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.insert(impl_->faults.end(), faults.begin(), faults.end());
}

void FakeProvider::set_charges(std::optional<Charges> charges) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->charges = charges;
}

void FakeProvider::set_retry_after(std::string value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->retry_after = std::move(value);
}

void FakeProvider::set_fault_shares(double rate_limited, double server_error, unsigned seed) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->rate_limited_share = rate_limited;
  impl_->server_error_share = server_error;
  impl_->random.seed(seed);
}

void FakeProvider::fault_passages(std::string needle, PassageFault fault, int times) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->passage_faults.rules.push_back({std::move(needle), fault, times});
}

void FakeProvider::set_answer(std::string path, int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->answers[std::move(path)] = Reply{status, "application/json", {}, std::move(body)};
}

void FakeProvider::set_large_answer(std::string path, int status, LargeAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Reply reply{status, "application/json", std::move(answer.headers), std::move(answer.head)};
  reply.repeated = std::move(answer.chunk);
  reply.repeat_count = answer.times;
  reply.tail = std::move(answer.tail);
  impl_->answers[std::move(path)] = std::move(reply);
}

void FakeProvider::set_batch_pace(std::chrono::milliseconds per_request) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->batch_switches.pace = per_request;
}

void FakeProvider::fail_batch_requests(int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->batch_switches.fail_first = count;
}

void FakeProvider::expire_batches(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->batch_switches.expire = on;
}

std::vector<std::string> FakeProvider::batch_ids() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->batches.ids();
}

std::vector<Request> FakeProvider::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

Gate& FakeProvider::gate() { return impl_->gate; }

bool FakeProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace fake_provider
