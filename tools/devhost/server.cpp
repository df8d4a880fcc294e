#include "server.hpp"

#include <atomic>
#include <memory>

#include <asio.hpp>
#include <fmt/format.h>

namespace devhost {
namespace {

using asio::ip::tcp;

HttpResponse plain_error(int status, std::string text) { return {status, "text/plain", {}, std::move(text)}; }

// Awaits the handler's answer, which may come from another thread.
asio::awaitable<HttpResponse> handle(const Handler& handler, const HttpRequest& request, std::string body) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
      [&handler, &request, executor](auto completion, std::string b) {
        auto shared = std::make_shared<decltype(completion)>(std::move(completion));
        auto work = std::make_shared<asio::executor_work_guard<decltype(executor)>>(executor);
        auto once = std::make_shared<std::atomic<bool>>(false);
        auto respond = [shared, work, executor, once](HttpResponse reply) {
          if (once->exchange(true)) return;
          asio::post(executor, [shared, work, reply = std::move(reply)]() mutable { (*shared)(std::move(reply)); });
        };
        try {
          handler(request, std::move(b), respond);
        } catch (const std::exception& e) {
          respond(plain_error(500, e.what()));
        }
      },
      asio::use_awaitable, std::move(body));
}

asio::awaitable<void> session(tcp::socket socket, const Handler& handler) {
  std::string buffer;
  try {
    for (;;) {
      const std::size_t head_end = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(buffer, kMaxHeadBytes), "\r\n\r\n", asio::use_awaitable);
      auto request = parse_request_head(std::string_view(buffer).substr(0, head_end - 4));
      buffer.erase(0, head_end);
      if (!request || request->content_length > kMaxBodyBytes) {
        const HttpResponse reply = request ? plain_error(413, "body too large") : plain_error(400, request.error());
        co_await asio::async_write(socket, asio::buffer(format_response(reply, false, false)), asio::use_awaitable);
        break;
      }
      if (buffer.size() < request->content_length) {
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(request->content_length - buffer.size()),
                                  asio::use_awaitable);
      }
      std::string body = buffer.substr(0, request->content_length);
      buffer.erase(0, request->content_length);

      const HttpResponse reply = co_await handle(handler, *request, std::move(body));
      const std::string bytes = format_response(reply, request->keep_alive, request->method == "HEAD");
      co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
      if (!request->keep_alive) break;
    }
  } catch (const std::exception&) {
    // The client went away or sent an oversized head; either way this connection is done.
  }
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Handler& handler) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), handler), asio::detached);
  }
}

}  // namespace

std::expected<void, std::string> serve_forever(std::uint16_t port, Handler handler,
                                               const std::function<void(std::uint16_t)>& on_listening) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));

  on_listening(acceptor.local_endpoint().port());
  asio::co_spawn(io, accept_loop(acceptor, handler), asio::detached);
  io.run();
  return {};
}

}  // namespace devhost
