#pragma once
// What the development host serves: the embedded page, the page's commands through
// the real dispatcher with a scripted window shell, channel traffic by long polling,
// and a few controls for the tests (dialog answers, what the shell was asked to do,
// window events). Everything but the page needs the per-run token.

#include <cstdint>
#include <memory>
#include <string>

#include "http_request.hpp"
#include "server.hpp"

namespace devhost {

inline constexpr std::string_view kIpcPrefix = "/__tarno/ipc/";
inline constexpr std::string_view kChannelsPath = "/__tarno/channels";
inline constexpr std::string_view kTestPrefix = "/__tarno/test/";
inline constexpr std::string_view kTokenHeader = "x-tarno-token";

class Routes {
 public:
  Routes(std::string csp, std::string token);
  ~Routes();

  // The page's origin, known once the port is bound.
  void set_port(std::uint16_t port);
  void handle(const HttpRequest& request, std::string body, const Respond& respond);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as hex.
std::string random_token();

}  // namespace devhost
