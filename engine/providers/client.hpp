#pragma once
// Sends one chat request to the provider of a model, in that provider's wire format,
// trying again after the failures worth it (a body that cannot be read is one: a reply
// cut off on the way). Each try may take as long as a reply of the request's size needs.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"
#include "engine/providers/provider.hpp"
#include "engine/providers/retry.hpp"
#include "engine/providers/settings.hpp"

namespace engine {
class StopToken;
}

namespace engine::providers {

// Told before each wait for another try.
struct RetryNotice {
  Provider provider;
  int failures = 0;          // consecutive failed tries so far
  std::string error_class;   // of the last failure
  double wait_seconds = 0;
  bool rate_limit = false;   // the provider limited us (429)
};
using RetryObserver = std::function<void(const RetryNotice&)>;
// Called after each wait, before the next try (a caller that gave up its place in a queue
// for the wait takes it again here); false gives up, as cancelled.
using RetryResume = std::function<bool()>;

class ProviderClient {
 public:
  explicit ProviderClient(ProviderSettings settings) : settings_(std::move(settings)) {}

  std::expected<ChatReply, ProviderError> chat(const ModelRoute& route, const ChatRequest& request,
                                               const StopToken& stop, const RetryObserver& observer = {},
                                               const RetryResume& resume = {}) const;

  // How long one try of `request` may wait for its reply: the time a reply of its size can
  // take at the slowest sensible pace, within the provider's longest wait.
  std::chrono::milliseconds reply_timeout(const ModelRoute& route, const ChatRequest& request) const;

  // Why a request for this provider cannot be sent at all (no key, a key that would
  // break its header, no own endpoint); none when it can.
  std::optional<ProviderError> unusable(Provider provider) const;

  const ProviderSettings& settings() const { return settings_; }

 private:
  ProviderSettings settings_;
};

// A client with the settings of the engine's environment (its notes logged), for a
// one-shot run that asks `provider`; the reason when that provider cannot be asked.
std::expected<ProviderClient, std::string> environment_client(Provider provider);

}  // namespace engine::providers
