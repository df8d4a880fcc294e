#pragma once
// The saved edits carried into a book: `rebuild-epub` writes a new EPUB of one pass's
// text with its edits in place (optionally each paragraph beside its source), and
// `export-bilingual` writes the two versions of a pairing side by side as one HTML file.
// Neither asks a model.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/compare/edits.hpp"
#include "engine/epub/xml.hpp"

namespace engine::compare {

inline constexpr std::string_view kNothingToBuild = "the book has no {} text to build from";
inline constexpr std::string_view kCannotWriteOutput = "cannot write {}: {}";

struct Applied {
  std::string xhtml;
  int applied = 0, stale = 0, unparsable = 0;
};

// The chapter text with its entries put into their blocks. An entry whose block is gone
// is stale; one whose HTML cannot become the block's content (not markup, or blocks
// inside) is unparsable; neither changes the text.
// The block's content replaced by `html`, cleaned as the page's sanitiser cleans it;
// false (nothing changed) when `html` is not markup or holds blocks.
bool replace_block_html(xmlDoc* doc, xmlNode* block, std::string_view html);

Applied apply_edits(std::string_view xhtml, const std::vector<EditEntry>& entries);

nlohmann::ordered_json rebuild_epub(const std::vector<std::string>& args);

}  // namespace engine::compare
