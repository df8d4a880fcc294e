#pragma once
// A book of the library, assessed through its book folder's source.epub: the last
// run's chapter choices, the chapters its glossary was built from and what the last
// translation left of each chapter.

#include <filesystem>
#include <optional>
#include <vector>

#include <map>
#include <string>

#include "engine/assess/scan.hpp"

namespace engine::assess {

// The book folder when `epub` is <data folder>/<book id>/source.epub.
std::optional<std::filesystem::path> library_book_folder(const std::filesystem::path& epub);

struct ChapterState {
  std::string prior_state;
  std::optional<std::size_t> unchanged_blocks;
  std::size_t total_blocks = 0;
};

struct LibraryFields {
  std::optional<std::map<std::string, bool>> chapter_overrides;  // chapter id -> included
  std::optional<std::vector<std::string>> glossary_scope;        // chapter ids
  // One per scanned chapter, in order; empty when the book was never translated.
  std::vector<ChapterState> chapter_states;
};

LibraryFields library_fields(const std::filesystem::path& folder, const std::vector<ScannedChapter>& chapters);

// The chapter states alone, from the blocks the book reader counted: what the
// comparison needs, without scanning every chapter again.
std::vector<ChapterState> chapter_states(const std::filesystem::path& folder, const std::vector<epub::Chapter>& chapters);

}  // namespace engine::assess
