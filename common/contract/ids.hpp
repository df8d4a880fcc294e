#pragma once
// The two ids that become file names in the data folder. Both programs check them
// with these functions before any path is built from one.

#include <cstddef>
#include <string>
#include <string_view>

namespace contract {

// A book id names its folder: exactly 12 characters of 0-9 and a-f.
bool valid_epub_id(std::string_view id);
inline constexpr std::size_t kEpubIdSize = 12;

// A chapter id (sid) names the chapter's files: 1 to 300 ASCII letters, digits, "_"
// or "-", so one id is always one safe file name.
bool valid_chapter_id(std::string_view sid);
inline constexpr std::size_t kMaxChapterIdSize = 300;
// One character a chapter id may hold.
bool chapter_id_char(char c);

// The answer to a book id that breaks the rule; the caller decides how the id is shown
// (as sent, or quoted).
inline constexpr std::string_view kInvalidEpubId = "invalid epub_id: {}";
std::string invalid_epub_id(std::string_view shown);

}  // namespace contract
