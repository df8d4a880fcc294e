#pragma once
// What the assessment measures in each chapter of a book: its blocks with their text
// and kind, the text no block holds, note references and table or code blocks.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/epub/book.hpp"

namespace engine::assess {

struct ScannedBlock {
  std::string text;  // white space collapsed
  std::string tag;   // local name of the block element
  std::string id;    // its id attribute, "" when none
  std::size_t words = 0;
  int heading_level = 0;  // 1-6 for h1-h6, else 0
  bool nonprose = false;  // inside a table, pre or code
};

enum class Section { front, body, back };

struct ScannedChapter {
  const epub::Chapter* chapter = nullptr;
  std::vector<ScannedBlock> blocks;
  std::size_t first_block = 0;  // index of its first block among all blocks of the book
  std::size_t text_bytes = 0;     // all text of the body (scripts and styles left out)
  std::size_t unreachable_bytes = 0;  // text that belongs to no block
  std::size_t note_refs = 0;
  std::size_t nonprose_bytes = 0;
  Section section = Section::body;
  std::optional<std::string> part;  // the part heading a body chapter follows
  std::string preview;
};

// Every chapter of `book`, in reading order, with sections and parts assigned.
std::vector<ScannedChapter> scan_book(const epub::Book& book);

// The skip reason of a chapter (or its label) reduced to the word that classifies it
// ("copyright", "about the author"…), "" when none.
std::string matter_word(const epub::Chapter& chapter);

}  // namespace engine::assess
