/*
 * Answers three questions about one book: what its polish preview holds, which prompt record it
 * has and how the engine measures its chapters. Each function first resolves the book's folder
 * with folder_of and returns that error as it is. The preview and the prompt are read from files
 * in that folder, while the measure starts a one-shot engine run. The two JSON answers pass
 * through a key-sorted json value before they become ordered_json.
 */
#include "polish/readers.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "book_folder/book_folder.hpp"
#include "common/state_db_path.hpp"
#include "db/state_db.hpp"
#include "sidecar/oneshot.hpp"

namespace polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// A key the summary lacks becomes null, so the reply has the same members for every preview.
json member_or_null(const json& summary, const char* key) {
  const auto it = summary.find(key);
  return it == summary.end() ? json(nullptr) : *it;
}

}  // namespace

std::expected<ordered_json, std::string> get_polish_preview_content(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParent);
  if (!folder) return std::unexpected(folder.error());
  const fs::path preview = *folder / book_files::kPolishPreview;
  const fs::path summary_file = preview / book_files::kProductionSummary;
  struct stat st {};
  // Looked up before reading so that an absent summary gets its own message; a later read failure
  // returns the reader's text.
  if (::stat(summary_file.c_str(), &st) != 0) return std::unexpected(std::string(kPreviewSummaryNotFound));
  const auto text = book_folder::read_data_text(summary_file);
  if (!text) return std::unexpected(text.error().text);
  json summary;
  try {
    // Malformed JSON ends the call with the parser's message.
    summary = json::parse(*text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A summary that is valid JSON but no object has no id either and ends in the same answer.
  const json sid = summary.is_object() ? member_or_null(summary, "preview_chapter_sid") : json(nullptr);
  // The id becomes a file name: one that is no chapter id is as good as none.
  if (!sid.is_string() || !contract::valid_chapter_id(sid.get<std::string>()))
    return std::unexpected(std::string(kSidMissing));
  const std::string chapter = sid.get<std::string>();
  if (!summary.is_object()) summary = json::object();
  const auto translated = book_folder::read_data_text(preview / "translated_chapter.xhtml");
  if (!translated) return std::unexpected(fmt::format(fmt::runtime(kTranslatedChapterFailed), translated.error().text));
  // The polished chapter's file is named by its id, the translated one above has a fixed name.
  // Both are needed: if either cannot be read, the whole preview is refused.
  const auto polished = book_folder::read_data_text(preview / (chapter + std::string(book_files::kChapterExtension)));
  if (!polished) return std::unexpected(fmt::format(fmt::runtime(kPolishedChapterFailed), chapter, polished.error().text));
  // nlohmann::json keeps its members in key order.
  const json reply = {{"translated_html", *translated},
                      {"polished_html", *polished},
                      {"chapter_name", member_or_null(summary, "preview_chapter_name")},
                      {"chapter_sid", chapter},
                      {"selection_reason", member_or_null(summary, "preview_selection_reason")},
                      {"word_count", member_or_null(summary, "preview_word_count")},
                      {"preview_chapter_tokens", member_or_null(summary, "preview_chapter_tokens")},
                      {"total_book_words", member_or_null(summary, "total_book_words")},
                      {"total_book_tokens", member_or_null(summary, "total_book_tokens")},
                      {"cost_usd", member_or_null(summary, "cost_usd")},
                      {"translation_cost_usd", member_or_null(summary, "translation_cost_usd")},
                      {"one_time_cost_usd", member_or_null(summary, "one_time_cost_usd")}};
  // The sorted order carries over, so the page sees chapter_name first and word_count last.
  return ordered_json(reply);
}

std::expected<std::optional<std::string>, std::string> get_polish_prompt(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParentDirectory);
  if (!folder) return std::unexpected(folder.error());
  const auto text = book_folder::read_data_text(*folder / book_files::kPolishPrompt);
  if (!text) {
    // No file is a success without a value; other read errors are failures. Callers must tell the
    // two levels apart: the outer one for errors, the inner one for absence.
    if (text.error().errnum == ENOENT) return std::optional<std::string>();
    return std::unexpected(fmt::format(fmt::runtime(kCannotReadPrompt), epub_id, text.error().text));
  }
  // Handed on as text, without being parsed.
  return std::optional<std::string>(*text);
}

std::expected<ordered_json, std::string> assess_polishable_book(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParentDirectory);
  if (!folder) return std::unexpected(folder.error());
  const fs::path chapters = *folder / book_files::kChapters;
  auto reply = sidecar::run_oneshot(kAssessSubcommand, {util::utf8_lossy(chapters.native())}, false);
  // An engine failure goes back as it is; the line below may only dereference a real reply.
  if (!reply) return reply;
  // The page gets the reply with its members in key order, as every one-shot answer.
  return ordered_json(json(*reply));
}

}  // namespace polish
