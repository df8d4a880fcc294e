#pragma once
// A loopback HTTP server with one handler for every request, which may answer later
// (long polls, asynchronous commands).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "http_request.hpp"

namespace devhost {

// Answers one request through `respond`, exactly once, from any thread and at any later time.
using Respond = std::function<void(HttpResponse)>;
using Handler = std::function<void(const HttpRequest& request, std::string body, Respond respond)>;

// Binds 127.0.0.1:`port` (0 picks a free port), calls `on_listening` with the bound
// port, then serves until the process ends. Returns only when binding fails.
std::expected<void, std::string> serve_forever(std::uint16_t port, Handler handler,
                                               const std::function<void(std::uint16_t)>& on_listening);

}  // namespace devhost
