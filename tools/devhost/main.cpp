// tarno-devhost --port N: serves the embedded page over loopback HTTP so the page
// runs in a headless browser. Test-only; never installed.
#include <charconv>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "assets/assets.hpp"
#include "config/app_config.hpp"
#include "http_request.hpp"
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

devhost::HttpResponse serve_page(const devhost::HttpRequest& request, const std::string& csp) {
  if (request.method != "GET" && request.method != "HEAD") {
    return {405, "text/plain", {{"Allow", "GET, HEAD"}}, "method not allowed"};
  }
  // Served at the root of its own origin, so the request target is already the path.
  assets::Response page = assets::serve(assets::embedded(), request.target, "", csp);
  return {page.status, std::move(page.content_type), std::move(page.headers), std::move(page.body)};
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = parse_port(argc, argv);
  if (!port) {
    fmt::print(stderr, "usage: tarno-devhost [--port N]\n");
    return 2;
  }
  const std::string csp = config::content_security_policy();
  auto handler = [&csp](const devhost::HttpRequest& request, std::string_view) { return serve_page(request, csp); };
  const auto served = devhost::serve_forever(*port, handler, [](std::uint16_t bound) {
    fmt::print("listening on http://127.0.0.1:{}/\n", bound);
    std::fflush(stdout);
  });
  if (!served) {
    fmt::print(stderr, "tarno-devhost: {}\n", served.error());
    return 1;
  }
  return 0;
}
