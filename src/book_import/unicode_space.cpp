/*
 * Strips white space from the ends of UTF-8 text by removing one whole character at a time until
 * none is left there.
 */
#include "book_import/unicode_space.hpp"

namespace book_import {

// The result counts bytes, not characters: 2 for U+00A0 and 3 for U+3000, so a trim never cuts a
// character in half.
std::size_t unicode_space_at(std::string_view s, bool back) {
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return 0;
  const char c = back ? s.back() : s.front();
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const std::string_view w : kMultiByte) {
    if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim_unicode_start(std::string_view s) {
  while (const auto n = unicode_space_at(s, false)) s.remove_prefix(n);
  return s;
}

std::string_view trim_unicode(std::string_view s) {
  s = trim_unicode_start(s);
  while (const auto n = unicode_space_at(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace book_import
