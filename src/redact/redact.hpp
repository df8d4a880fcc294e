#pragma once
// Redaction of free text before the page shows it or a report carries it: user names
// in home-folder paths, the stored provider keys, and text shaped like a key or an
// authorization value.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redact {

inline constexpr std::string_view kUser = "<USER>";
inline constexpr std::string_view kApiKey = "<API-KEY>";

// Stored keys shorter than this are not searched for: they would match ordinary words.
inline constexpr std::size_t kMinStoredKeyBytes = 8;

// `text` with home-folder user names, every value of `stored_keys` and key-shaped
// tokens replaced. Pure.
std::string redact_with(std::string_view text, std::span<const std::string> stored_keys);

// The stored provider keys that redaction searches for (none when the store cannot be
// read), for callers that redact many texts at once.
std::vector<std::string> stored_keys();

// The same with the keys of the key store (an unreadable store redacts without them).
// Never fails.
std::string redact_report(std::string_view text);

}  // namespace redact
