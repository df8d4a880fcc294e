#pragma once
// Chapters of a book kept as one long document: where they begin, as a model reads the
// book's short lines ("detect-chapters"), and the book cut there, in its conversion
// folder ("resplit") or when a translation starts (the launch's boundaries).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/epub/split.hpp"

namespace engine::chapters {

inline constexpr std::string_view kDetectUsage = "detect-chapters needs the path of an EPUB file and --model <id>";
inline constexpr std::string_view kResplitUsage = "resplit needs a conversion folder and a boundaries file";
inline constexpr std::string_view kCannotReadBook = "cannot read the book: {}";
inline constexpr std::string_view kUnknownModel = "unknown model: {}";
inline constexpr std::string_view kNoLines = "the book has no short lines where a chapter could begin";
inline constexpr std::string_view kUnreadableAnswer = "the model's answer names no chapters: {}";
inline constexpr std::string_view kBadBoundaries = "the boundaries cannot be read: {}";
inline constexpr std::string_view kBookBusy = "another run is changing this book";
inline constexpr std::string_view kFragmentUnreadable = "fragment_unreadable";
// The caller of the model log's entries for this request.
inline constexpr std::string_view kDetectCaller = "chapter_detect";
// The first line of what the model is shown; the lines follow as "[[L<block>]] text".
inline constexpr std::string_view kLinesHeading = "Short lines of the book, each after its number:";

// Boundaries as the page sends them: {"boundaries": [{block_index, title, kind, anchor}, …]}
// or the list alone; anything else is refused with the reason.
std::expected<std::vector<epub::Cut>, std::string> read_boundaries(const nlohmann::json& value);

// The model's answer read as chapter starts among the lines it was shown: their block
// indices in book order, each once, with titles.
std::vector<epub::Cut> read_detection_answer(std::string_view answer, const std::vector<std::size_t>& offered);

// The subcommands: `args` with the subcommand first.
nlohmann::ordered_json detect_chapters(const std::vector<std::string>& args);
nlohmann::ordered_json resplit(const std::vector<std::string>& args);

}  // namespace engine::chapters
