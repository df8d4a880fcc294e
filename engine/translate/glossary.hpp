#pragma once
// A book's glossary.json as the translation prompt carries it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/epub/book.hpp"

namespace engine::translate {

struct GlossaryUse {
  std::string prompt_section;  // the lines the system prompt carries
  bool voice_profile = false;  // the author's voice went with it
  std::size_t entries = 0;
};

// Every entry of the file, however often it occurs. None when the file is missing,
// unreadable, not a glossary or holds nothing to send.
std::optional<GlossaryUse> load_glossary(const std::filesystem::path& file);

// Only what occurs often enough in `book_texts` (and what the user wrote). None when
// there is no file or nothing to send; an error when the file cannot be read.
std::expected<std::optional<GlossaryUse>, std::string> load_glossary(const std::filesystem::path& file,
                                                                     const std::vector<std::string>& book_texts);

// Each chapter's text as plain paragraphs, one per chapter of the book (empty without
// text), for counting and for the glossary's model.
std::vector<std::string> book_texts(const epub::Book& book);

}  // namespace engine::translate
