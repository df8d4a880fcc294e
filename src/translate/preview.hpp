#pragma once
// The preview chapter's records in a book folder (written by the engine), the prompt
// record of a translation, and the copy of an EPUB the application made.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/contract/folder_names.hpp"

namespace translate {

inline constexpr std::string_view kSummaryNotFound = "preview/production_summary.json not found";
inline constexpr std::string_view kSidMissing = "preview_chapter_sid missing from summary";
// The sid becomes a file name: one that is no chapter id is refused before any read.
inline constexpr std::string_view kSidInvalid = "preview_chapter_sid is not a chapter id: {}";
inline constexpr std::string_view kSourceChapterFailed = "source_chapter.xhtml: {}";
inline constexpr std::string_view kChapterFailed = "chapters/{}.xhtml: {}";
inline constexpr std::string_view kCannotReadPrompt = "could not read translate prompt for {}: {}";
inline constexpr std::string_view kNotInDataFolder = "the book folder of {} leads outside the data folder";
inline constexpr std::string_view kNotOurs = "that file is not Tarno's to copy";
inline constexpr std::string_view kCannotWriteDestination = "that destination cannot be written to: {}";
inline constexpr std::string_view kCopyFailed = "could not save the copy: {}";
inline constexpr std::string_view kDefaultCopyName = contract::book_files::kPreviewEpub;

std::expected<nlohmann::ordered_json, std::string> get_preview_content(const std::string& epub_id);
std::expected<void, std::string> discard_preview(const std::string& epub_id);
// The text of translate_prompt.json; none until the engine has written it.
std::expected<std::optional<std::string>, std::string> get_translate_prompt(const std::string& epub_id);

// An .epub the application itself made, as a regular file inside the data folder: a
// book's preview/, a bound Collect book (bound/), or a polished file of a book.
// Never the state database, a store or any other file of the data folder.
bool is_own_output(const std::filesystem::path& src);
inline constexpr std::string_view kCopyDialogTitle = "Save a copy of the EPUB";
// The name the save dialog suggests: a preview's is its book's title and language.
std::string suggested_copy_name(const std::filesystem::path& src);
// That name in the usual save folder (Downloads, else home).
std::string suggested_copy_path(const std::filesystem::path& src);
// Copies `src` over `destination` (the save dialog's answer, a local path).
std::expected<void, std::string> copy_preview(const std::filesystem::path& src, const std::string& destination);

}  // namespace translate
