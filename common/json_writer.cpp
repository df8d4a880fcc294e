/*
 * Appends JSON strings and member keys straight to a growing output text. append_key relies on
 * append_string, which repairs invalid UTF-8 before append_escaped sees it. Braces and values
 * other than strings are left to the caller.
 */
#include "common/json_writer.hpp"

#include "common/byte_scan.hpp"
#include "common/errors.hpp"
#include "common/utf8.hpp"

namespace util::json_text {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // `plain` is where the run not yet copied starts. For a"b the loop appends a, then the escaped
  // quote, and sets `plain` to 2; the tail b follows after the loop.
  std::size_t plain = 0;
  for (std::size_t i = util::find_json_special(text, 0); i < text.size(); i = util::find_json_special(text, plain)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  if (util::valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, util::utf8_lossy(text));
  }
  out += '"';
}

void append_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  append_string(out, key);
  out += ':';
}

}  // namespace util::json_text
