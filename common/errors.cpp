#include "common/errors.hpp"
#include "common/utf8.hpp"

#include <cstdint>
#include <fmt/format.h>

#include "common/byte_scan.hpp"

namespace util {

namespace {

struct Utf8Step {
  std::size_t len;  // bytes consumed: the whole character, or the maximal invalid subpart
  bool valid;
  char32_t code;
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// One step of a decoder that replaces maximal subparts, as the Unicode standard recommends.
Utf8Step next_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t code = 0;
  if (in(b0, 0xC2, 0xDF)) need = 1, code = b0 & 0x1Fu;
  else if (b0 == 0xE0) need = 2, lo = 0xA0, code = b0 & 0x0Fu;
  else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) need = 2, code = b0 & 0x0Fu;
  else if (b0 == 0xED) need = 2, hi = 0x9F, code = b0 & 0x0Fu;
  else if (b0 == 0xF0) need = 3, lo = 0x90, code = b0 & 0x07u;
  else if (in(b0, 0xF1, 0xF3)) need = 3, code = b0 & 0x07u;
  else if (b0 == 0xF4) need = 3, hi = 0x8F, code = b0 & 0x07u;
  else return {1, false, 0};
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {len, false, 0};
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (!in(b, lo, hi)) return {len, false, 0};
    code = (code << 6) | (b & 0x3Fu);
    ++len;
    lo = 0x80, hi = 0xBF;
  }
  return {len, true, code};
}

}  // namespace

std::string os_error_text(int errnum) {
  if (errnum == kNotRegularFile) return "not a regular file";
  if (errnum == kLeavesDataFolder) return "leads outside the data folder";
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    if (!step.valid) {
      for (std::size_t k = 0; k < step.len; ++k) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
    } else {
      switch (step.code) {
        case U'\0': out += "\\0"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        default:
          if (step.code < 0x20 || (step.code >= 0x7F && step.code <= 0x9F))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(step.code));
          else
            out.append(text.substr(i, step.len));
      }
    }
    i += step.len;
  }
  out += '"';
  return out;
}

bool valid_utf8(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while ((i = find_non_ascii(bytes, i)) < n) {
    // Text in other scripts mixes characters with a few ASCII bytes (spaces, markup):
    // those go one by one until a longer ASCII run is worth the word scan. The plain
    // two- and three-byte forms are taken here; next_utf8 judges every other lead byte.
    for (std::size_t ascii = 0; i < n && ascii < 8;) {
      if (b[i] < 0x80) {
        ++i, ++ascii;
        continue;
      }
      ascii = 0;
      if (in(b[i], 0xC2, 0xDF) && i + 1 < n && in(b[i + 1], 0x80, 0xBF)) {
        i += 2;
      } else if ((in(b[i], 0xE1, 0xEC) || in(b[i], 0xEE, 0xEF)) && i + 2 < n && in(b[i + 1], 0x80, 0xBF) &&
                 in(b[i + 2], 0x80, 0xBF)) {
        i += 3;
      } else {
        const Utf8Step step = next_utf8(bytes, i);
        if (!step.valid) return false;
        i += step.len;
      }
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t ascii_end = find_non_ascii(bytes, i);
    out.append(bytes.substr(i, ascii_end - i));
    i = ascii_end;
    if (i == bytes.size()) break;
    const Utf8Step step = next_utf8(bytes, i);
    if (step.valid) out.append(bytes.substr(i, step.len));
    else out += "\xEF\xBF\xBD";
    i += step.len;
  }
  return out;
}

}  // namespace util
