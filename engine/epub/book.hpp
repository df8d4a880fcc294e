#pragma once
// A source book as the translation sees it: its package and its chapters (the XHTML
// documents of the spine) with their ids, labels, blocks and default skip choice.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip.hpp"
#include "engine/epub/package.hpp"

namespace engine::epub {

using util::ZipReader;

inline constexpr std::string_view kBadChapter = "chapter {} cannot be read: {}";
inline constexpr std::string_view kNoChapters = "the book has no chapters in its reading order";

struct Chapter {
  std::string sid;   // 1–300 of [A-Za-z0-9_-], from the manifest id
  std::string path;  // archive entry
  std::string label;
  std::string source_xhtml;  // with its loose text wrapped into runs: what chapters/source/<sid>.xhtml holds
  std::size_t blocks = 0;
  std::size_t words = 0;
  std::size_t chars = 0;  // of the blocks' markup
  bool default_skip = false;
  std::string skip_reason;  // "boilerplate:…", "filename:…", "image-only", "no-text"
};

struct Book {
  Package package;
  std::vector<Chapter> chapters;
};

// `skip_boilerplate` false keeps covers, title pages, copyright and contents pages in
// by default; chapters without text are skipped either way.
std::expected<Book, std::string> read_book(const ZipReader& zip, bool skip_boilerplate = true);

}  // namespace engine::epub
