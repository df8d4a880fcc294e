#pragma once
// The tier of the stored Google key: "paid", "free" or none, found by one tiny request
// for a model the free tier does not serve, and kept in the key store.

#include <optional>
#include <string>
#include <string_view>

namespace keychain {

inline constexpr std::string_view kTierPaid = "paid";
inline constexpr std::string_view kTierFree = "free";
inline constexpr std::string_view kTierProbePath = "/v1beta/models/gemini-3.1-pro-preview:generateContent";
// Members in byte order of their names.
inline constexpr std::string_view kTierProbeBody =
    R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":1}})";

// 2xx: "paid"; 429 whose body states a limit of zero: "free"; anything else none.
std::optional<std::string> probe_gemini_tier(std::string_view key);

// Whether the text holds "limit", optional blanks, ":" or "=", optional blanks and a
// lone "0" (not followed by a digit or ".").
bool quota_limit_is_zero(std::string_view text);

// The stored tier when it is "paid"; otherwise the stored key is probed and the answer
// stored (none removes it; no key removes it too). Store write failures are ignored.
std::optional<std::string> ensure_gemini_tier();

}  // namespace keychain
