#pragma once
// Writing JSON text directly, for replies too large to be worth building as a document
// first: the text is what leaves the process.

#include <string>
#include <string_view>

namespace util::json_text {

// `text` as a JSON string, quotes included; each invalid UTF-8 sequence becomes U+FFFD,
// so the output stays one valid document whatever the bytes.
void append_string(std::string& out, std::string_view text);

// A member's key and colon, after a comma unless it is the object's first.
void append_key(std::string& out, std::string_view key, bool first = false);

}  // namespace util::json_text
