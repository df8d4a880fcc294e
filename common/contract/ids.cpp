/*
 * Tests ids against fixed ASCII ranges, whatever the locale, and words the refusal of a bad book
 * id.
 */
#include "common/contract/ids.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace contract {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
// Upper-case A to F fails, so an id has one spelling only.
bool lower_hex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool valid_epub_id(std::string_view id) { return id.size() == kEpubIdSize && std::ranges::all_of(id, lower_hex); }

bool chapter_id_char(char c) { return digit(c) || ascii_letter(c) || c == '_' || c == '-'; }

bool valid_chapter_id(std::string_view sid) {
  // all_of is true for an empty range, so the empty sid needs its own test.
  return !sid.empty() && sid.size() <= kMaxChapterIdSize && std::ranges::all_of(sid, chapter_id_char);
}

std::string invalid_epub_id(std::string_view shown) { return fmt::format(kInvalidEpubId, shown); }

}  // namespace contract
