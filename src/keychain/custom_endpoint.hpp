#pragma once
// The user's own OpenAI-compatible endpoint: its address, mode and eight tunings in the
// key store (canonical texts, the ones the engine reads from TARNO_CUSTOM_*), and the
// test that lists its models.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace keychain {

inline constexpr std::string_view kSavedKeyOtherAddress =
    "Enter the API key to test a different address \u2014 the saved key is only ever sent to the endpoint it was "
    "saved for.";
inline constexpr std::string_view kCouldNotReach = "Could not reach {}: {}";
inline constexpr std::string_view kServerRejectedKey = "The server rejected the API key.";
inline constexpr std::string_view kNotAModelList =
    "The server answered, but not with an OpenAI-style model list. Check that the address points at the API root "
    "(usually ending in /v1).";
inline constexpr std::string_view kServerAnsweredHttp =
    "The server answered HTTP {} at {}. If this is an OpenAI-compatible server, check that the address ends in /v1.";
// A user name and password in the address would be stored, handed to the engine and
// shown in error texts; the address is never quoted back.
inline constexpr std::string_view kAddressHasCredentials =
    "The address contains a user name or password. Remove them and put the API key in its own field.";
// The rest of what makes an address unusable, each said plainly; the address is not
// quoted back (it may hold the line break that is the fault).
inline constexpr std::string_view kAddressNotUsable = "This is not a usable http or https address.";
inline constexpr std::string_view kAddressNotHttp = "Only http:// and https:// addresses can be used.";
inline constexpr std::string_view kAddressHasControl =
    "The address contains a line break or another control character.";
// Whatever follows a "#" never reaches the server, /models and /chat/completions included.
inline constexpr std::string_view kAddressHasFragment =
    "The address contains a \u201c#\u201d part. Remove it and everything after it.";
// Plain http carries the key only to this computer, as the engine sends it.
inline constexpr std::string_view kKeyNotInClear =
    "The API key is sent only over https or to an address on this computer; {} is neither.";

struct CustomEndpointConfig {
  std::string base_url;
  std::string mode;
  std::string timeout_s;
  std::string parallel;
  std::string max_blocks;
  std::string retries;
  std::string min_wait_s;
  std::string stream;
  std::string max_tokens;
  std::string reasoning;
};
void to_json(nlohmann::ordered_json& j, const CustomEndpointConfig& c);

// What the page sends to save; an absent optional counts as the empty text.
struct CustomEndpointInput {
  std::string base_url;
  std::string mode;
  std::optional<std::string> timeout_s{};
  std::optional<std::string> parallel{};
  std::optional<std::string> max_blocks{};
  std::optional<std::string> retries{};
  std::optional<std::string> min_wait_s{};
  std::optional<std::string> stream{};
  std::optional<std::string> max_tokens{};
  std::optional<std::string> reasoning{};
};

// The stored texts as they are (hand edits included); an unreadable store reads empty.
CustomEndpointConfig get_custom_endpoint();

// A blank address removes the ten entries and the endpoint's key; otherwise the address
// (trimmed, refused unless it is a usable http or https address), the mode and the
// tunings, clamped to canonical decimal texts.
std::expected<void, std::string> save_custom_endpoint(const CustomEndpointInput& input);

// Whether the address carries a user name or password before its host.
bool has_credentials(std::string_view address);

// Trimmed, trailing "/" removed, ASCII letters lower-cased; a blank saved address is
// never the same.
bool same_endpoint(std::string_view saved, std::string_view given);

// The model ids the endpoint lists. An empty key means the saved key, which is only
// sent to the saved address; any key goes over plain http only to this computer.
std::expected<std::vector<std::string>, std::string> test_custom_endpoint(std::string_view base_url,
                                                                         std::string_view api_key);

}  // namespace keychain
