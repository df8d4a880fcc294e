#pragma once
// The polish records of a book folder the page reads (the one-chapter preview, the
// prompt record) and the engine's measure of a book before a polish.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace polish {

inline constexpr std::string_view kPreviewSummaryNotFound = "polish_preview/production_summary.json not found";
inline constexpr std::string_view kSidMissing = "preview_chapter_sid missing from summary";
inline constexpr std::string_view kTranslatedChapterFailed = "translated_chapter.xhtml: {}";
inline constexpr std::string_view kPolishedChapterFailed = "{}.xhtml: {}";
inline constexpr std::string_view kCannotReadPrompt = "could not read polish prompt for {}: {}";
inline constexpr std::string_view kAssessSubcommand = "assess-polish";

// The translated and the polished chapter of the preview with the summary's figures,
// keys in alphabetical order.
std::expected<nlohmann::ordered_json, std::string> get_polish_preview_content(const std::string& epub_id);
// The text of polish_prompt.json; none until a polish run has written it.
std::expected<std::optional<std::string>, std::string> get_polish_prompt(const std::string& epub_id);
// The engine's one-shot measure of the book's translated chapters, answered unchanged.
std::expected<nlohmann::ordered_json, std::string> assess_polishable_book(const std::string& epub_id);

}  // namespace polish
