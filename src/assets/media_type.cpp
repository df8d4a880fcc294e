#include "assets/media_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace assets {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The HTML signatures of the WHATWG sniffing rules: leading white space, a known
// opening, then a blank or '>'.
bool looks_like_html(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const auto start = body.find_first_not_of("\t\n\f\r ");
  if (start == std::string_view::npos) return false;
  body.remove_prefix(start);
  static constexpr std::array<std::string_view, 17> kOpenings{
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--"};
  for (const std::string_view opening : kOpenings) {
    if (starts_with_nocase(body, opening) && body.size() > opening.size() &&
        (body[opening.size()] == ' ' || body[opening.size()] == '>')) {
      return true;
    }
  }
  return false;
}

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

constexpr std::array<Extension, 8> kExtensions{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".htm", "text/html"},
}};

// Scripts, styles, pictures and fonts are what their names say: they may well begin
// with a comment that the HTML signatures would take for a page.
constexpr std::array<std::string_view, 5> kNeverSniffed{".js", ".css", ".svg", ".png", ".woff2"};

}  // namespace

std::string_view media_type(std::string_view key, std::string_view body) {
  const bool sniffed = std::ranges::none_of(kNeverSniffed, [&](std::string_view s) { return key.ends_with(s); });
  if (sniffed && looks_like_html(body)) return "text/html";
  if (sniffed && body.starts_with("wOF2")) return "font/woff2";
  for (const auto& [suffix, type] : kExtensions) {
    if (key.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace assets
