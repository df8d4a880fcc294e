#pragma once
// Small readings both feeds share.

#include <string_view>

namespace feeds {

// `text` without leading and trailing Unicode white space (ASCII blanks, NBSP, the
// ideographic space and the rest of the White_Space property).
std::string_view trim_unicode(std::string_view text);

// Only links that stay on https reach the page.
inline bool is_https_link(std::string_view text) { return text.starts_with("https://"); }

}  // namespace feeds
