#pragma once
// Exact forms of texts that many error messages share.

#include <string>
#include <string_view>

namespace util {

// Refusals of the file readers that have no errno of their own; os_error_text words them.
inline constexpr int kNotRegularFile = -1001;    // a pipe, device or socket where a file was expected
inline constexpr int kLeavesDataFolder = -1002;  // a link inside the data folder that leads out of it

// "<strerror text> (os error N)", e.g. "No such file or directory (os error 2)"; the two
// refusals above as "not a regular file" and "leads outside the data folder".
std::string os_error_text(int errnum);

// A path or text in double quotes with backslash escapes (quotes, backslashes,
// control characters; bytes that are not UTF-8 as \xNN), as error texts show paths.
std::string debug_quoted(std::string_view text);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace util
