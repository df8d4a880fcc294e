#pragma once
// What the engine knows of its providers when it starts: keys, addresses and the own
// endpoint's settings, all read once from the environment.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/providers/custom_endpoint.hpp"
#include "engine/providers/provider.hpp"

namespace engine::providers {

inline constexpr std::string_view kKeyHasControlCharacters =
    "The key in {} contains control characters or line breaks; save it again in Settings.";

struct ProviderSettings {
  std::map<Provider, std::string> keys;          // usable keys (at least one character)
  std::map<Provider, std::string> key_problems;  // why a set key cannot be sent
  std::map<Provider, std::string> base_urls;     // the six built-in providers
  std::optional<CustomEndpoint> custom;
  std::optional<std::string> custom_problem;     // an own endpoint whose address is unusable
  std::vector<std::string> notes;                // for the log: test addresses that were refused

  std::chrono::seconds timeout{600};
  int retries = 3;
  // The first wait after a failure that named none, doubled with each further one: a
  // 500 is most often gone within a second, as the providers' own client libraries assume.
  std::chrono::milliseconds backoff_base{1000};
  std::chrono::milliseconds max_wait{120000};
  // Tests shrink every reply's time limit by this factor so that a hung reply is cut off
  // within seconds while keeping its fit to the request's size.
  double time_scale = 1.0;

  static ProviderSettings from_environment();
  static ProviderSettings from(const EnvLookup& env);

  // Every key value the environment carries, usable or not, for redaction.
  std::vector<std::string> secrets;
};

// An http address whose host resolves to this machine only: the only kind a test may put
// in place of a provider's own.
bool is_loopback_url(std::string_view url);

}  // namespace engine::providers
