#pragma once
// Whether a typed key is accepted by its provider: one small request straight to the
// provider's API. Never reads or writes the key store.

#include <optional>
#include <string>
#include <string_view>

namespace keychain {

inline constexpr std::string_view kInvalidKey = "Invalid key";
inline constexpr std::string_view kNetworkError = "Network error: {}";
inline constexpr std::string_view kNetworkHttpError = "Network error: HTTP {}";
// The cheapest model, asked for one token: the only test that is billed.
inline constexpr std::string_view kAnthropicTestBody =
    R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"claude-haiku-4-5-20251001"})";

// None when the provider accepts the key; else "Invalid key", a network error, the
// unknown-provider text (nothing sent) or kControlCharacters (nothing sent).
std::optional<std::string> test_key(std::string_view provider, std::string_view key);

}  // namespace keychain
