#pragma once
// A book kept as one long document cut into chapters at given blocks. Block indices
// count the blocks of every chapter of the book in reading order (as the assessment
// counts them). The chapters made are tarnoch000, tarnoch001, …: the text before the
// first cut is a chapter of its own (tarnoch000) when the first cut is not at block 0,
// so the ids are the same as the page's list of the cut gives them. Every other file of
// the book is carried over; links into the cut files follow their targets, and the
// contents (nav and NCX) list the new chapters.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/epub/book.hpp"

namespace engine::epub {

inline constexpr std::string_view kSplitIdPrefix = "tarnoch";
inline constexpr std::string_view kNoCutInBook = "no chapter boundary lies inside the book's text";
inline constexpr std::string_view kCutFileUnreadable = "{} cannot be cut: {}";

struct Cut {
  std::size_t block_index = 0;
  std::string title;  // the chapter's label in the contents; its first text when empty
};

struct SplitError {
  std::string text;
  // A file to be cut could not be read as a document: nothing was written.
  bool fragment_unreadable = false;
};

struct SplitResult {
  std::size_t chapters = 0;  // written
  bool front_part = false;   // tarnoch000 holds the text before the first cut
};

// "tarnoch" and the entry's index in three digits.
std::string split_chapter_id(std::size_t index);

// Writes the cut book to `out` (replaced whole once it is complete).
std::expected<SplitResult, SplitError> split_book(const util::ZipReader& zip, const Book& book,
                                                  std::vector<Cut> cuts, const std::filesystem::path& out);

}  // namespace engine::epub
