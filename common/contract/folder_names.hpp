#pragma once
// Names of the entries of the data folder and of each book folder. The engine writes
// these files and the native core reads them (some the other way round): both take the
// names from here.

#include <filesystem>
#include <string_view>

namespace contract {

// Entries of the data folder, the folder that holds state.db.
namespace data_files {
inline constexpr std::string_view kStateDb = "state.db";
inline constexpr std::string_view kSidecarLog = "sidecar.log";  // the engine's own log
inline constexpr std::string_view kLogs = "logs";               // the core's captures of the engine's output
inline constexpr std::string_view kRatings = "ratings.json";
inline constexpr std::string_view kCalibration = "calibration";  // calibration/<epub_id>/*.json cost records
inline constexpr std::string_view kClippings = "clippings";
inline constexpr std::string_view kBound = "bound";  // books bound from a collection
}  // namespace data_files

// Entries of one book folder, <data folder>/<epub_id>.
namespace book_files {
inline constexpr std::string_view kMeta = "meta.json";
inline constexpr std::string_view kSource = "source.epub";
inline constexpr std::string_view kProductionSummary = "production_summary.json";
inline constexpr std::string_view kPolishSummary = "polish_summary.json";
inline constexpr std::string_view kGlossary = "glossary.json";
// How often each glossary name and term occurs in the book, and what a series
// carry-over took from the earlier book.
inline constexpr std::string_view kGlossaryOccurrences = "glossary_occurrences.json";
inline constexpr std::string_view kSeriesMerge = "series_merge.json";
// Held (flock) by an engine run while it rewrites the book's files.
inline constexpr std::string_view kBookLock = "book.lock";
inline constexpr std::string_view kTranslatePrompt = "translate_prompt.json";
inline constexpr std::string_view kPolishBlockCaps = "polish_block_caps.json";
inline constexpr std::string_view kRunFailure = "run_failure.json";
inline constexpr std::string_view kFidelity = "fidelity.json";
inline constexpr std::string_view kExchangeLog = "exchange_log.jsonl";
inline constexpr std::string_view kBatchRaw = "batch_raw";
// A batch run's plan and the answers collected so far: batch/<job_id>.json and
// batch/<job_id>.answers.json, read again when the run resumes.
inline constexpr std::string_view kBatchPlans = "batch";              // batch results, <name>.json each
inline constexpr std::string_view kCalibrationPrefix = "calibration_";  // calibration_<name>.json cost records
// Chapters: chapters/<sid>.xhtml translated, chapters/source/<sid>.xhtml as read.
inline constexpr std::string_view kChapters = "chapters";
inline constexpr std::string_view kSourceChapters = "source";
inline constexpr std::string_view kChapterExtension = ".xhtml";
// The preview of one chapter: preview/source_chapter.xhtml, preview/chapters/<sid>.xhtml,
// preview/production_summary.json and preview/preview.epub.
inline constexpr std::string_view kPreview = "preview";
inline constexpr std::string_view kPreviewSourceChapter = "source_chapter.xhtml";
inline constexpr std::string_view kPreviewEpub = "preview.epub";
// Polishing writes polish_chapters/<sid>.xhtml when a chapter is done, with
// <sid>.polish_diff.json beside it, or <sid>.failed.json when it fails.
inline constexpr std::string_view kPolishChapters = "polish_chapters";
inline constexpr std::string_view kPolishFailedSuffix = ".failed.json";
inline constexpr std::string_view kPolishDiffSuffix = ".polish_diff.json";
// Marks a polished output EPUB among the book's files.
inline constexpr std::string_view kPolishedMarker = "(Polished)";
}  // namespace book_files

// The folder of one book: the id, unchanged, inside the data folder. Check the id first.
std::filesystem::path book_folder(const std::filesystem::path& data_folder, std::string_view epub_id);

// <folder>/chapters/<sid>.xhtml and <folder>/chapters/source/<sid>.xhtml, in a book
// folder or in its preview folder. Check the sid first.
std::filesystem::path translated_chapter_path(const std::filesystem::path& folder, std::string_view sid);
std::filesystem::path source_chapter_path(const std::filesystem::path& folder, std::string_view sid);

}  // namespace contract
