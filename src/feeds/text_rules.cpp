/*
 * Trims white space from both ends of UTF-8 text, one whole character at a time.
 */
#include "feeds/text_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace feeds {

namespace {

// The multi-byte members of White_Space, in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  for (auto s : kWideSpaces)
    if (text.starts_with(s)) return s.size();
  return 0;
}

// Whole sequences are compared, because NBSP (C2 A0) shares its last byte with "à" (C3 A0).
std::size_t space_at_back(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  for (auto s : kWideSpaces)
    if (text.ends_with(s)) return s.size();
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

}  // namespace feeds
