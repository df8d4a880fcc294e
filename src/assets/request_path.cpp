/*
 * Turns a request's URI into a relative asset path, and such a path into an absolute key.
 * request_path cuts and strips the raw URI first, then decodes its percent escapes to bytes, then
 * repairs those bytes to UTF-8. The order matters: an escaped '?' or '#' (%3F, %23) is still plain
 * text when the cut is made, so it becomes part of the path instead of ending it.
 */
#include "assets/request_path.hpp"

#include <cstdint>
#include <optional>

namespace assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = hex_value(text[i + 1]);
      const auto lo = hex_value(text[i + 2]);
      if (hi && lo) {
        // "%C3" gives 12 * 16 + 3 = 195. The result is a raw byte that may be part of a longer
        // sequence, so it is judged only once the whole text is decoded.
        out += static_cast<char>(*hi * 16 + *lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as Unicode recommends.
std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    // Stays 0 for a byte that cannot lead a sequence (80..C1, F5..FF); that one byte is then
    // replaced by itself.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, lo = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2, hi = lead == 0xED ? 0x9F : 0xBF;
    else if (lead == 0xF0) need = 3, lo = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    else if (lead == 0xF4) need = 3, hi = 0x8F;
    std::size_t len = 1;
    while (len <= need && i + len < bytes.size()) {
      const auto b = static_cast<std::uint8_t>(bytes[i + len]);
      const bool ok = len == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++len;
    }
    if (need > 0 && len == need + 1) out.append(bytes.substr(i, len));
    else out += kReplacement;
    // The byte that broke a sequence is not consumed: E2 82 41 gives one U+FFFD with len 2, then
    // 'A'.
    i += len;
  }
  return out;
}

}  // namespace

std::string request_path(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!origin.empty() && uri.starts_with(origin)) uri.remove_prefix(origin.size());
  if (uri.ends_with('/')) uri.remove_suffix(1);
  std::string path = to_utf8_lossy(percent_decode(uri));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string key_for(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

}  // namespace assets
