#pragma once
// A book kept as one long document: whether it is one, and where its chapters seem
// to begin. A boundary's block_index counts the blocks of every chapter of the book
// in reading order, so that a split at launch finds the same place.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/assess/scan.hpp"

namespace engine::assess {

struct Boundary {
  std::size_t block_index = 0;
  std::string title;
  std::string kind;  // "heading", "chapter", "number" or "caps"
  std::string anchor;
  std::size_t words = 0;
};

struct MonolithReport {
  bool is_monolith = false;
  std::vector<Boundary> boundaries;
  std::string confidence = "none";  // "high", "low" or "none"
  std::string reason;
  std::optional<std::string> reason_key;
  std::size_t reason_count = 0;                   // {{last}} or {{count}} of the reason
  std::string reason_param;                       // "last", "count" or ""
};

// Text chapters at most this many, and the largest one holding this many words, make
// a book one long document.
inline constexpr std::size_t kMonolithMaxChapters = 2;
inline constexpr std::size_t kMonolithMinWords = 8000;

MonolithReport detect_monolith(const std::vector<ScannedChapter>& chapters);

// The chapter number a heading or line names ("Chapter 12", "CHAPTER IV", "Kapitel
// drei", "7"); none when it names none.
std::optional<int> chapter_number(std::string_view text);

}  // namespace engine::assess
