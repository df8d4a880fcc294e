#pragma once
// Small surgery on a chapter's tree for the source edits: cutting a block in two at a
// character of its trimmed text, joining two blocks, lifting a block out of a quotation,
// and clearing what an operation leaves empty.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/epub/xml.hpp"

namespace engine::proof::dom {

void remove(xmlNode* node);
// Removes `node`'s ancestors below `stop` that hold no element and no text but blanks.
void prune_empty(xmlNode* node, const xmlNode* stop);

// Moves `node` and everything after it inside `top` into a copy of `top` (without its
// id) put right after `top`; answers the copy.
xmlNode* split_before(xmlNode* top, xmlNode* node);

// Cuts `block` after `offset` UTF-16 units of its trimmed text; the second part becomes
// the block's next sibling. False when the offset is not strictly inside the text.
bool split_block(xmlNode* block, std::size_t offset);

// The UTF-16 offset of the white space in `text` nearest `middle`; `middle` when none.
std::size_t break_near(std::string_view text, std::size_t middle);

// Joins `lower` onto `upper`: upper's trimmed text, then one space (none when upper ends
// in "-" and lower begins with a lower-case letter: the hyphen goes), then lower's.
void merge_blocks(xmlNode* upper, xmlNode* lower, bool hyphen_join);
// Whether `upper` and `lower` texts join across a hyphen.
bool joins_across_hyphen(std::string_view upper, std::string_view lower);

// The block's layout kind as the page reads it: quote, verse, listitem, caption, para.
std::string kind_of(const xmlNode* block);
// False when the block cannot take the kind.
bool set_kind(xmlNode* block, std::string_view kind);

}  // namespace engine::proof::dom
