#pragma once
// The findings of an assessment and the verdict they add up to.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/assess/monolith.hpp"
#include "engine/assess/scan.hpp"

namespace engine::assess {

// Thresholds of the findings.
inline constexpr std::size_t kLargeChapterBytes = 100 * 1024;
inline constexpr std::size_t kPieceBytes = 30 * 1024;
inline constexpr double kNonproseShare = 0.30;
inline constexpr std::size_t kManyNotesCount = 150;
inline constexpr std::size_t kUnreachableChapterBytes = 200;
inline constexpr int kUnreachablePassPct = 2;
inline constexpr int kUnreachableRefusePct = 50;

struct BookFacts {
  const std::vector<ScannedChapter>* chapters = nullptr;
  const MonolithReport* monolith = nullptr;
  bool fixed_layout = false;
};

// Signals in the order the page lists them; the verdict is "red" with any red
// signal, "yellow" with any other, else "green".
nlohmann::ordered_json findings(const BookFacts& facts);
std::string verdict_of(const nlohmann::ordered_json& signals);

}  // namespace engine::assess
