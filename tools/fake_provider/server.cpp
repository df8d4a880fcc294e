/*
 * Runs a local HTTP server that stands in for a model provider and records what its clients send.
 * Each request goes through Impl::serve, which picks the reply under the mutex, then waits outside
 * it for the gate, a latency or a hang, and sends the reply through a content provider. The
 * setters change the same guarded state, so a change counts for requests whose reply is not yet
 * chosen. start must bind before it launches the listener thread, and the destructor ends the
 * waits before it joins that thread.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <sys/socket.h>

#include <fmt/format.h>
#include <httplib.h>

#include "thread_per_connection.hpp"

#include "fake_provider.hpp"
#include "batches.hpp"
#include "gate.hpp"
#include "replies.hpp"

namespace fake_provider {

namespace {

constexpr auto kHang = std::chrono::seconds(60);

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The library files the peer's addresses among the headers; they never came on the wire.
bool added_by_library(std::string_view lower_name) {
  constexpr std::array<std::string_view, 4> names{"remote_addr", "remote_port", "local_addr", "local_port"};
  return std::ranges::find(names, lower_name) != names.end();
}

// The reader is null for the methods whose body the library has already put into in.body; for the
// others the body must be pulled here. Header names come out in lower case, so lookups need
// lower-case names.
Request request_of(const httplib::Request& in, const httplib::ContentReader* reader) {
  Request r;
  r.method = in.method;
  r.target = in.target;
  for (const auto& [name, value] : in.headers) {
    if (std::string name_lower = lower(name); !added_by_library(name_lower)) r.headers.emplace_back(std::move(name_lower), value);
  }
  if (reader == nullptr) {
    r.body = in.body;
  } else if (in.is_multipart_form_data()) {
    (*reader)(
        [&](const httplib::MultipartFormData& part) {
          r.form.emplace_back(part.name, "");
          return true;
        },
        [&](const char* data, std::size_t size) {
          r.form.back().second.append(data, size);
          return true;
        });
  } else {
    (*reader)([&](const char* data, std::size_t size) {
      r.body.append(data, size);
      return true;
    });
  }
  return r;
}

// Writes the reply's bytes from `offset` on, up to the end of the piece it falls in:
// the body, one of the repeated pieces or the tail. A large answer is never whole in memory.
bool write_from(const Reply& reply, std::size_t offset, httplib::DataSink& sink) {
  if (offset < reply.body.size()) return sink.write(reply.body.data() + offset, reply.body.size() - offset);
  offset -= reply.body.size();
  // With a body of 10 bytes and a piece of 4 repeated 3 times, offset 17 has become 7 here; 7 % 4
  // = 3, so the piece's last byte is written. With an empty piece the product is 0 and the modulo
  // is not reached.
  if (const std::size_t repeated = reply.repeated.size() * reply.repeat_count; offset < repeated) {
    const std::size_t at = offset % reply.repeated.size();
    return sink.write(reply.repeated.data() + at, reply.repeated.size() - at);
  }
  offset -= reply.repeated.size() * reply.repeat_count;
  return sink.write(reply.tail.data() + offset, reply.tail.size() - offset);
}

// Every answer goes out through a content provider of known length: the library
// compresses only bodies it holds, and an answer must reach the client as it was set.
void answer(httplib::Response& out, Reply reply) {
  out.status = reply.status;
  for (const auto& [name, value] : reply.headers) out.set_header(name, value);
  const std::size_t size = reply.size();
  if (size == 0) {
    out.set_content("", reply.content_type);
    return;
  }
  // The provider is called after this function has returned, so it shares ownership of the reply.
  // Size, status and headers are read before the move.
  auto held = std::make_shared<const Reply>(std::move(reply));
  out.set_content_provider(size, held->content_type, [held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    return write_from(*held, offset, sink);
  });
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct FakeProvider::Impl {
  httplib::Server server;
  std::thread listener;
  std::uint16_t port = 0;

  // Guards the settings, the records and the batches. The gate is also waited on, closed and
  // handed out without it, so it cannot rely on this lock.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::condition_variable stopped;
  bool stopping = false;
  std::vector<Request> requests;
  std::deque<Fault> faults;
  std::chrono::milliseconds latency{0};
  std::string retry_after = "1";
  PassageFaults passage_faults;
  GlossarySwitches glossary_switches;
  std::optional<Charges> charges;
  std::map<std::string, Reply> answers;  // by path
  double rate_limited_share = 0;
  double server_error_share = 0;
  std::mt19937 random{1};
  Batches batches;
  BatchSwitches batch_switches;
  Gate gate;

  void serve(const httplib::Request& in, httplib::Response& out, const httplib::ContentReader* reader) {
    Request request = request_of(in, reader);
    request.received_at = unix_now();

    Reply reply;
    std::chrono::milliseconds wait;
    std::optional<std::uint64_t> ticket;
    {
      // Recording, drawing and choosing form one step, so that two requests cannot take the same
      // queued fault. The lock ends with this block, since waiting under it would hold up other
      // requests and the setters.
      std::lock_guard<std::mutex> lock(mutex);
      auto control = gate_control(gate, request);
      if (!control) requests.push_back(request);
      wait = control ? std::chrono::milliseconds(0) : latency;
      // With shares 0.2 and 0.1, a draw of 0.15 gives a rate limit, 0.25 a server error and 0.5 a
      // success. The draw is made even if another kind of reply is sent, so each request moves the
      // random sequence on; with both shares 0 none is made.
      const double draw = rate_limited_share + server_error_share > 0
                              ? std::uniform_real_distribution<double>(0, 1)(random)
                              : 1.0;
      // The query is cut off: "/models?limit=5" looks up "/models". With no '?', find gives npos
      // and the whole target is used.
      const auto set = answers.find(request.target.substr(0, request.target.find('?')));
      std::optional<Reply> batch;
      if (set == answers.end() && !control) {
        batch = batches.handle(request, batch_switches, request.received_at);
        // Taken under the lock, so tickets follow the order in which requests are recorded. A path
        // with a set answer passes by both batches and gate.
        ticket = gate.enter();
      }
      // The order is the precedence: a set answer or a batch reply leaves the queued faults for a
      // later request, and the random shares count only once the queue is empty.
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
        reply = success_reply(request, &passage_faults, charges, &glossary_switches);
      }
    }
    // Comes before the waits, so that wait_for_requests sees a request still held at the gate.
    arrived.notify_all();
    if (ticket) gate.wait(*ticket);
    if (reply.hang) wait = kHang;
    if (wait.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      stopped.wait_for(lock, wait, [this] { return stopping; });
    }
    if (reply.hang) {
      // The head goes out, then the connection drops before the one byte it promised.
      out.set_content_provider(1, reply.content_type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    answer(out, std::move(reply));
  }
};

std::expected<std::unique_ptr<FakeProvider>, std::string> FakeProvider::start(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  // The handlers and the listener thread keep this pointer. It stays valid because only ownership
  // moves into the FakeProvider, while the Impl stays where it is on the heap.
  Impl* raw = impl.get();
  httplib::Server& server = raw->server;
  server.new_task_queue = [] { return new test_http::ThreadPerConnection; };
  // A connection stays open for as many requests as its client sends.
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let two
  // servers share a set port instead of the second one failing.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const auto plain = [raw](const httplib::Request& in, httplib::Response& out) { raw->serve(in, out, nullptr); };
  const auto reading = [raw](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& reader) {
    raw->serve(in, out, &reader);
  };
  server.Get(".*", plain).Post(".*", reading).Put(".*", reading).Patch(".*", reading).Delete(".*", plain).Options(".*", plain);

  if (port == 0) {
    // The system picks a free port, which is known before the thread starts, so url() is right
    // once start returns.
    const int bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1:0");
    raw->port = static_cast<std::uint16_t>(bound);
  } else if (server.bind_to_port("127.0.0.1", port)) {
    raw->port = port;
  } else {
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
  }
  raw->listener = std::thread([raw] { raw->server.listen_after_bind(); });
  // A stop before the loop runs would be lost, and the destructor would wait for ever.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<FakeProvider>(new FakeProvider(std::move(impl)));
}

FakeProvider::FakeProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeProvider::~FakeProvider() {
  {
    // Set under the mutex, so that a handler between its check of stopping and its sleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  impl_->gate.close();
  impl_->server.stop();
  impl_->listener.join();
}

std::uint16_t FakeProvider::port() const { return impl_->port; }

std::string FakeProvider::url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port(), path); }

void FakeProvider::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->latency = latency;
}

void FakeProvider::push_faults(std::initializer_list<Fault> faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // New faults queue behind those not yet used; each goes to one request that has no set answer
  // and no batch reply.
  impl_->faults.insert(impl_->faults.end(), faults.begin(), faults.end());
}

void FakeProvider::set_charges(std::optional<Charges> charges) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->charges = charges;
}

void FakeProvider::set_glossary_switches(GlossarySwitches switches) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Batches and direct answers keep a copy each. This one must be made first, as the next line
  // moves the value away.
  impl_->batch_switches.glossary = switches;
  impl_->glossary_switches = std::move(switches);
}

void FakeProvider::set_retry_after(std::string value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->retry_after = std::move(value);
}

void FakeProvider::set_fault_shares(double rate_limited, double server_error, unsigned seed) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->rate_limited_share = rate_limited;
  impl_->server_error_share = server_error;
  // Seeding restarts the sequence, so the same seed and the same order of requests give the same
  // draws.
  impl_->random.seed(seed);
}

void FakeProvider::fault_passages(std::string needle, PassageFault fault, int times) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->passage_faults.rules.push_back({std::move(needle), fault, times});
}

void FakeProvider::fault_markup(std::string needle, MarkupFault fault, std::vector<std::string> tags, int times) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->passage_faults.markup.push_back({std::move(needle), fault, std::move(tags), times});
}

void FakeProvider::set_answer(std::string path, int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Replaces an earlier answer for the path. The path must carry no query, as serve cuts it off
  // before the lookup.
  impl_->answers[std::move(path)] = Reply{status, "application/json", {}, std::move(body)};
}

void FakeProvider::set_large_answer(std::string path, int status, LargeAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Reply reply{status, "application/json", std::move(answer.headers), std::move(answer.head)};
  // Small pieces are sent in blocks of about 64 KiB: a write per piece would make a large
  // answer slow enough on a loaded machine to meet the client's time limit first.
  const std::size_t per_block = answer.chunk.empty() ? 1 : std::max<std::size_t>(1, (64u << 10) / answer.chunk.size());
  // For a chunk of 100 bytes wanted 2000 times, per_block is 655: the block is repeated 3 times
  // (1965 chunks) and rest holds the other 35.
  for (std::size_t i = 0; i < std::min(per_block, answer.times); ++i) reply.repeated += answer.chunk;
  reply.repeat_count = answer.times / per_block;
  std::string rest;
  for (std::size_t i = 0; i < answer.times % per_block; ++i) rest += answer.chunk;
  // With fewer chunks than fill a block, rest already holds them all and the block is not needed.
  if (reply.repeat_count == 0) reply.repeated.clear();
  reply.tail = rest + answer.tail;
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
  // Counts the requests recorded since the start, not since this call, and gives false on timeout.
  // The mutex is released while waiting, so serve can go on recording.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace fake_provider
