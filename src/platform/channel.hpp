#pragma once
// The native end of a page Channel: numbered messages to one handler on the page.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {

class Shell;

// How a Channel object travels inside the page's argument object: {"__TARNO_CHANNEL__": id}.
inline constexpr std::string_view kChannelKey = "__TARNO_CHANNEL__";

// Copies share one channel. Messages are numbered from 0 in the order `send` is
// entered; the page hands them to its handler in that order, whichever thread sent
// them and whatever order they arrive in. Safe to use from any thread.
class Channel {
 public:
  // A channel that delivers nothing (used where no shell is present).
  Channel();
  // Channel `id` of the page shown as `page` by `shell`.
  Channel(std::uint64_t id, std::uint64_t page, std::weak_ptr<Shell> shell);

  std::uint64_t id() const;
  bool ended() const;

  // False once the channel has ended.
  bool send(const nlohmann::ordered_json& message) const;
  bool send_text(std::string json) const;
  // No message follows; the page's channel ends after the ones already sent.
  void end() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
