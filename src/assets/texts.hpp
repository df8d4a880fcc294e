#pragma once
// Texts and names the scheme's answers carry.

#include <string>
#include <string_view>

namespace assets {

inline constexpr std::string_view kCspHeader = "Content-Security-Policy";
inline constexpr std::string_view kNotFoundType = "text/plain";
inline constexpr int kNotFoundStatus = 500;

// Tokens a page may carry in place of a nonce; each occurrence gets a fresh one.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TARNO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARNO_STYLE_NONCE__";

inline std::string asset_not_found(std::string_view path) { return "asset not found: " + std::string(path); }

}  // namespace assets
