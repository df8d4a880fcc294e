#pragma once
// The finished EPUB: the source book with its translated chapters in place, the target
// language in its package and chapters, `mimetype` first and stored, every other entry
// carried over, so that manifest and spine stay as consistent as the source made them.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/epub/book.hpp"

namespace engine::translate {

enum class BilingualOrder { TranslationFirst, OriginalFirst };

struct OutputBook {
  const epub::Book* book = nullptr;
  const util::ZipReader* source = nullptr;
  std::map<std::string, std::string> chapters;  // archive path → translated XHTML
  std::string target_tag;                       // dc:language of the output
  std::optional<BilingualOrder> bilingual;      // each translated block beside its original
  std::optional<std::set<std::string>> spine_only;  // archive paths the reading order keeps (a preview)
  std::map<std::string, std::string> labels;    // contents labels → translations (toc.hpp)
};

std::expected<void, std::string> write_output_epub(const OutputBook& out, const std::filesystem::path& path);

// The translation's own unique identifier: the same for the same source book, target
// language and mode, so that a library files a second run as the same edition and never
// as the original. None when the source names no unique identifier.
std::optional<std::string> edition_identifier(const epub::Package& package, std::string_view tag, std::string_view mode);

// The package text with dc:language set to `tag`, the unique identifier replaced by
// `identifier` (when given; the source's kept as dc:source), and the reading order cut
// to `spine_only` when given.
std::expected<std::string, std::string> translated_package(const epub::Package& package, const std::string& tag,
                                                           const std::optional<std::set<std::string>>& spine_only,
                                                           const std::optional<std::string>& identifier = std::nullopt);

// The translated chapter with each block's original beside it, for a bilingual book.
std::expected<std::string, std::string> bilingual_chapter(std::string_view source_xhtml,
                                                          std::string_view translated_xhtml, BilingualOrder order,
                                                          std::string_view source_tag);

}  // namespace engine::translate
