#pragma once
// The page's flag store, which the engine reads too: its file in the application
// folder and the flags the engine heeds.

#include <string_view>

namespace util {

inline constexpr std::string_view kUiFlagsFile = "ui_flags.json";
// Target-language quotation marks in translated and polished text.
inline constexpr std::string_view kQuoteTypographyFlag = "quote_typography";

}  // namespace util
