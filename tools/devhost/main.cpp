// tarno-devhost --port N: serves the embedded page and the real command dispatcher
// over loopback HTTP so the page runs in a headless browser. Test-only; never installed.
// Prints "token <hex>" (for the tests' control requests), then "listening on <url>".
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "routes.hpp"
#include "server.hpp"

namespace {

std::optional<std::uint16_t> parse_port(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--port" || i + 1 >= argc) continue;
    const std::string_view text = argv[i + 1];
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = parse_port(argc, argv);
  if (!port) {
    fmt::print(stderr, "usage: tarno-devhost [--port N]\n");
    return 2;
  }
  const std::string token = devhost::random_token();
  devhost::Routes routes(config::content_security_policy(), token);
  auto handler = [&routes](const devhost::HttpRequest& request, std::string body, devhost::Respond respond) {
    routes.handle(request, std::move(body), respond);
  };
  const auto served = devhost::serve_forever(*port, handler, [&](std::uint16_t bound) {
    routes.set_port(bound);
    fmt::print("token {}\nlistening on http://127.0.0.1:{}/\n", token, bound);
    std::fflush(stdout);
  });
  if (!served) {
    fmt::print(stderr, "tarno-devhost: {}\n", served.error());
    return 1;
  }
  return 0;
}
