/*
 * Picks a picture's media type from its name alone, never from its bytes, and builds the inline
 * URL from a type and the base64 of the bytes.
 */
#include "common/data_url.hpp"

#include <algorithm>
#include <utility>

namespace util {

std::string_view mime_for_image(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/cover" has its dot at 1 and its slash at
  // 3, so it has no ending.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "image/jpeg";
  std::string ext(name.substr(dot + 1));
  // tolower is undefined for negative values, hence the unsigned char.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"}, {"gif", "image/gif"},   {"svg", "image/svg+xml"}, {"webp", "image/webp"},
      {"bmp", "image/bmp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}};
  for (const auto& [ending, type] : kTypes) {
    if (ext == ending) return type;
  }
  return "image/jpeg";
}

std::string data_url(std::string_view media_type, std::string_view bytes) {
  std::string out = "data:";
  out += media_type;
  out += ";base64,";
  out += base64(bytes);
  return out;
}

}  // namespace util
