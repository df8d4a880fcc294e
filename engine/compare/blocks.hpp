#pragma once
// A chapter as the comparison view sees it: a list of blocks, each named by its machine
// text and the number of earlier blocks with the same text. The page computes the same
// list in the browser, so every rule here follows what its DOM does: the sanitiser's
// removals, the innermost elements of one selector, `textContent` trimmed as
// JavaScript's trim() trims.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/epub/xml.hpp"

namespace engine::compare {

struct Block {
  xmlNode* node = nullptr;
  std::string was;       // machine text, UTF-8
  int occurrence = 0;    // earlier blocks of the chapter with the same `was`
};

struct ChapterBlocks {
  epub::XmlDoc doc;
  std::vector<Block> blocks;
};

// The chapter file's text parsed and numbered; an unreadable chapter is an error.
std::expected<ChapterBlocks, std::string> chapter_blocks(std::string_view xhtml);

// How many blocks the chapter file's text holds; 0 when it cannot be read.
std::size_t block_count(std::string_view xhtml);

// The blocks of a parsed document, in document order, numbered.
std::vector<Block> blocks_of(xmlDoc* doc);

// JavaScript's String.prototype.trim on UTF-8 text.
std::string js_trim(std::string_view text);
// The length the page sees: UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

// An element the sanitiser removes with everything in it.
bool dropped_element(const xmlNode* node);

// Text content without what the sanitiser removes (its dropped elements, comments).
std::string visible_text_content(const xmlNode* node);

}  // namespace engine::compare
