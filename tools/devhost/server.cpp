/*
 * Runs an httplib server on loopback and passes its requests to one handler. The handler may
 * answer from another thread, so serve() blocks the thread it runs on until the answer arrives
 * through a future. An exception thrown by the handler becomes a 500 reply instead. The socket is
 * bound first, then the caller is told the port, and only then are requests served.
 */
#include "server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "thread_per_connection.hpp"

namespace devhost {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

HttpRequest request_of(const httplib::Request& in) {
  HttpRequest out{in.method, in.target, {}};
  // HttpRequest::header compares names exactly, so they are stored in lower case.
  for (const auto& [name, value] : in.headers) out.headers.emplace_back(lower(name), value);
  return out;
}

void answer(httplib::Response& out, HttpResponse reply) {
  out.status = reply.status;
  for (auto& [name, value] : reply.headers) out.set_header(name, value);
  out.set_content(std::move(reply.body), reply.content_type);
}

// Hands the request to the handler and waits for its answer, which may come later
// from another thread.
void serve(const Handler& handler, const httplib::Request& in, httplib::Response& out) {
  // serve() keeps the promise alive while it waits, so dropping the callback unused does not end
  // the wait: the handler has to respond or throw.
  auto promise = std::make_shared<std::promise<HttpResponse>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::future<HttpResponse> reply = promise->get_future();
  handler(request_of(in), in.body, [promise, once](HttpResponse r) {
    // A second set_value would throw, so only the first answer gets through.
    if (!once->exchange(true)) promise->set_value(std::move(r));
  });
  answer(out, reply.get());
}

}  // namespace

std::expected<void, std::string> serve_forever(std::uint16_t port, Handler handler,
                                               const std::function<void(std::uint16_t)>& on_listening) {
  httplib::Server server;
  // A waiting poll holds its thread, so with a fixed pool enough polls could keep out the very
  // request that would release them.
  server.new_task_queue = [] { return new test_http::ThreadPerConnection; };
  // httplib refuses larger bodies with 413 before the handler runs.
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr error) {
    // Stays as the text for exceptions not derived from std::exception.
    std::string text = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    answer(out, {500, "text/plain", {}, std::move(text)});
  });
  // Every path of every method goes to the one handler, which answers what it does
  // not serve; HEAD takes GET's with the body left off.
  const auto all = [&handler](const httplib::Request& in, httplib::Response& out) { serve(handler, in, out); };
  server.Get(".*", all).Post(".*", all).Put(".*", all).Patch(".*", all).Delete(".*", all).Options(".*", all);

  if (port == 0) {
    const int bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1:0");
    port = static_cast<std::uint16_t>(bound);
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
  }
  on_listening(port);
  if (!server.listen_after_bind()) return std::unexpected("the server stopped");
  return {};
}

}  // namespace devhost
