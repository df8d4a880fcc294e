#pragma once
// The book's contents (the navigation document and the NCX) in the target language:
// a label that names a chapter's heading takes that heading's translation, the rest
// are translated on their own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/epub/book.hpp"

namespace engine::translate {

using Labels = std::map<std::string, std::string>;  // source label (white space made single) → translation

// Every label of the book's contents, once each, in order.
std::vector<std::string> toc_labels(const epub::Book& book, const util::ZipReader& zip);

// A model's answer for one label as the label: its visible text on one line, markup
// and references read as a chapter's are; empty when nothing visible is left.
std::string label_from_answer(std::string_view answer);

// Source heading → translated heading, for the headings of one chapter both versions hold.
void add_heading_translations(std::string_view source_xhtml, std::string_view translated_xhtml, Labels& labels);

// The contents document with its labels translated (those `labels` knows), its
// language set and an NCX's book identifier made `uid` (when given, as the package's
// must match it); none when it cannot be read.
std::optional<std::string> translated_toc(std::string_view text, bool ncx, const Labels& labels, std::string_view tag,
                                          std::string_view uid = {});

}  // namespace engine::translate
