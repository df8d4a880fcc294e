#pragma once
// A chapter's translatable blocks: the innermost block elements that hold text.
// Loose text beside block elements is wrapped in <span data-tarno-run="1"> first, so
// that every piece of the chapter's text belongs to exactly one block and source and
// translation keep the same block structure.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/epub/xml.hpp"

namespace engine::epub {

inline constexpr const char* kRunAttribute = "data-tarno-run";
inline constexpr const char* kUntranslatedAttribute = "data-morv-untranslated";

inline constexpr std::string_view kFragmentNotXml = "the passage is not well-formed markup";
inline constexpr std::string_view kFragmentHasBlocks = "the passage holds block elements";
inline constexpr std::string_view kFragmentEmpty = "the passage holds no text";

// Wraps loose text (once: a chapter segmented before keeps its runs) and answers
// the blocks in document order.
std::vector<xmlNode*> segment(xmlDoc* doc);

// The block's content as markup, without the block's own tags.
std::string inner_markup(xmlDoc* doc, xmlNode* block);
// The block's text with runs of white space made single blanks, trimmed.
std::string plain_text(const xmlNode* node);
// As plain_text, but only what a reader sees: nothing of script, style, head and the
// other elements that are never searched for text. Labels are taken this way.
std::string visible_text(const xmlNode* node);
std::size_t word_count(std::string_view text);

// Replaces the block's content with `markup` (no block elements, some text). Nothing
// else is checked: a model's answer goes through translate::conform before it is kept.
std::expected<void, std::string> replace_inner(xmlNode* block, std::string_view markup);

}  // namespace engine::epub
