#pragma once
// Texts a translation run writes into its row and records.

#include <string_view>

namespace engine::translate::texts {

inline constexpr std::string_view kTranslatingChapters = "Translating chapters…";
inline constexpr std::string_view kTranslatingNamed = "Translating {}…";
inline constexpr std::string_view kBuildingOutput = "Building output…";
inline constexpr std::string_view kPreviewChapter = "Preview chapter: {}";
inline constexpr std::string_view kBuildingPreview = "Building preview EPUB…";
inline constexpr std::string_view kCouldNotParseEpub = "Could not parse EPUB: {}";
inline constexpr std::string_view kCannotCutChapters = "The book could not be cut into the chosen chapters: {}";
// The skip reason of the text before the first chosen chapter.
inline constexpr std::string_view kFrontMatter = "front matter";
inline constexpr std::string_view kNoTextContent = "No text content found in this EPUB: it has no chapter with text to translate.";
inline constexpr std::string_view kUnknownTarget = "Unknown target language: {}";
inline constexpr std::string_view kCannotWriteOutput = "Could not write the translated EPUB: {}";
inline constexpr std::string_view kCannotRegister = "Could not set up the book's folder: {}";
inline constexpr std::string_view kInvalidChapterChoice = "invalid chapter sid: {}";
// What the run record says when "auto" found no glossary to use.
inline constexpr std::string_view kNoGlossaryNote =
    "The book has no glossary yet (no glossary.json), so this run translated without one.";

}  // namespace engine::translate::texts
