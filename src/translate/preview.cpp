/*
 * Serves the records and EPUBs that lie in a book's folder: it reads a preview for display,
 * removes it, reads the prompt record, and copies a finished EPUB out to the user. The first three
 * start from a book id and let book_folder find the folder; the copying half starts from a file
 * path. copy_preview takes its source as given, so is_own_output has to be asked before it.
 * Failures come back as text for the user, and no state is kept between calls.
 */
#include "translate/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_folder/book_folder.hpp"
#include "db/state_db.hpp"
#include "translate/output_policy.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "common/fd_io.hpp"

namespace translate {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

// None when the state database's path cannot be resolved; discard_preview and is_own_output then
// refuse.
std::optional<fs::path> data_folder() {
  const auto db = util::state_db_path();
  return db ? util::data_folder(*db) : std::nullopt;
}

// A summary that is no object, such as a JSON array, answers null like an absent member, so
// callers need no check of their own.
json member_or_null(const json& summary, std::string_view key) {
  if (!summary.is_object()) return nullptr;
  const auto it = summary.find(key);
  return it == summary.end() ? json(nullptr) : *it;
}

}  // namespace

// The summary is read first because it names the translated chapter's file. Both chapters must be
// readable: one without the other is an error, not a partial answer.
std::expected<json, std::string> get_preview_content(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParent);
  if (!folder) return std::unexpected(folder.error());
  const fs::path preview = *folder / book_files::kPreview;
  const fs::path summary_file = preview / book_files::kProductionSummary;
  std::error_code ec;
  // exists with an error code answers false on failure too, so a folder that cannot be searched is
  // also reported as not found.
  if (!fs::exists(summary_file, ec)) return std::unexpected(std::string(kSummaryNotFound));
  const auto text = book_folder::read_data_text(summary_file);
  if (!text) return std::unexpected(text.error().text);
  json summary;
  try {
    summary = json::parse(*text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const json sid = member_or_null(summary, "preview_chapter_sid");
  if (!sid.is_string()) return std::unexpected(std::string(kSidMissing));
  const std::string chapter_sid = sid.get<std::string>();
  if (!contract::valid_chapter_id(chapter_sid))
    return std::unexpected(fmt::format(fmt::runtime(kSidInvalid), util::debug_quoted(chapter_sid)));
  const auto original = book_folder::read_data_text(preview / book_files::kPreviewSourceChapter);
  if (!original) return std::unexpected(fmt::format(fmt::runtime(kSourceChapterFailed), original.error().text));
  const auto translated = book_folder::read_data_text(contract::translated_chapter_path(preview, chapter_sid));
  if (!translated)
    return std::unexpected(fmt::format(fmt::runtime(kChapterFailed), chapter_sid, translated.error().text));
  // The texts and the sid are known strings here; the other values keep the JSON type they have in
  // the summary, or are null. Three lose their prefix: preview_chapter_name,
  // preview_selection_reason and preview_word_count.
  return json{{"original_html", *original},
              {"translated_html", *translated},
              {"chapter_sid", chapter_sid},
              {"chapter_name", member_or_null(summary, "preview_chapter_name")},
              {"selection_reason", member_or_null(summary, "preview_selection_reason")},
              {"word_count", member_or_null(summary, "preview_word_count")},
              {"preview_chapter_tokens", member_or_null(summary, "preview_chapter_tokens")},
              {"total_book_words", member_or_null(summary, "total_book_words")},
              {"total_book_tokens", member_or_null(summary, "total_book_tokens")},
              {"cost_usd", member_or_null(summary, "cost_usd")},
              {"glossary_mode", member_or_null(summary, "glossary_mode")},
              {"preview_toggles", member_or_null(summary, "preview_toggles")},
              {"translation_cost_usd", member_or_null(summary, "translation_cost_usd")},
              {"one_time_cost_usd", member_or_null(summary, "one_time_cost_usd")}};
}

std::expected<void, std::string> discard_preview(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParent);
  if (!folder) return std::unexpected(folder.error());
  const fs::path preview = *folder / book_files::kPreview;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link named preview still counts as
  // present and is removed. With nothing there the call succeeds, and discarding twice is no
  // error.
  if (!fs::exists(fs::symlink_status(preview, ec))) return {};
  // A book folder that is a link out of the data folder holds nothing of ours to remove.
  if (const auto data = data_folder(); !data || !util::resolves_inside(*data, *folder))
    return std::unexpected(fmt::format(fmt::runtime(kNotInDataFolder), epub_id));
  // A link named preview is removed itself; what it points to is not the book's.
  fs::remove_all(preview, ec);
  // remove_all deletes entry by entry, so after an error part of the preview may already be gone.
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  return {};
}

std::expected<std::optional<std::string>, std::string> get_translate_prompt(const std::string& epub_id) {
  const auto folder = book_folder::folder_of(epub_id, db::kNoParentDirectory);
  if (!folder) return std::unexpected(folder.error());
  const auto text = book_folder::read_data_text(*folder / book_files::kTranslatePrompt);
  if (text) return std::optional<std::string>(*text);
  // A missing record is a normal answer, none; other read failures stay errors, so that a damaged
  // record is not taken for one still to be written.
  if (text.error().errnum == ENOENT) return std::optional<std::string>();
  return std::unexpected(fmt::format(fmt::runtime(kCannotReadPrompt), epub_id, text.error().text));
}

// Judges the file by its place below the data folder, without opening it. Without a data folder
// nothing qualifies.
bool is_own_output(const fs::path& src) {
  const auto data = data_folder();
  if (!data || data->empty()) return false;
  std::error_code ec;
  // This follows links and turns away folders, even one named "x.epub".
  if (!fs::is_regular_file(src, ec)) return false;
  // Both paths are made canonical before they are compared, so a link in the data folder is judged
  // by the file it leads to.
  fs::path file = fs::canonical(src, ec);
  if (ec) file = src;
  fs::path root = fs::canonical(*data, ec);
  if (ec) root = *data;
  if (!lies_inside(file, root) || file.extension() != ".epub") return false;
  // The relative path is split so that position counts: "bound/x.epub" gives two parts, "<book
  // id>/preview/x.epub" three.
  std::vector<std::string> parts;
  for (const auto& part : file.lexically_relative(root)) parts.push_back(part.string());
  if (parts.size() >= 2 && parts[0] == contract::data_files::kBound) return true;
  if (parts.empty() || !contract::valid_epub_id(parts[0])) return false;
  if (parts.size() >= 3 && parts[1] == book_files::kPreview) return true;
  // A polished file counts directly in the book folder, not deeper, and its name must contain the
  // marker.
  return parts.size() == 2 && parts[1].find(book_files::kPolishedMarker) != std::string::npos;
}

namespace {

// None for a file that cannot be opened or parsed, a missing member, a value that is no string, or
// one with nothing but blanks left.
std::optional<std::string> text_member(const fs::path& file, const char* key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The last argument turns exceptions off: broken JSON becomes a discarded value, which is no
  // object and ends in none below.
  const json j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string text = util::utf8_lossy(it->get<std::string>());
  // A file name: no folder separators, no control characters, no surrounding blanks.
  for (char& c : text)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  // " AC/DC\n" has become " AC DC " here; first is 1 and the last non-blank is 5, so 5 characters
  // remain: "AC DC".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string suggested_copy_name(const fs::path& src) {
  // A preview is named after its book, like the translation it samples.
  const fs::path folder = src.parent_path();
  if (folder.filename() == fs::path(book_files::kPreview)) {
    if (const auto title = text_member(folder.parent_path() / book_files::kMeta, "title")) {
      const auto target = text_member(folder / book_files::kProductionSummary, "target_language");
      // With the title "Emma" and the target "German" this gives "Emma (German preview).epub"; a
      // missing language just leaves its word out.
      return target ? fmt::format("{} ({} preview).epub", *title, *target) : fmt::format("{} (preview).epub", *title);
    }
  }
  // Reached for files outside a preview folder, and for a preview whose book has no usable title.
  // The name is empty when src ends in a separator.
  const std::string name = util::utf8_lossy(src.filename().native());
  return name.empty() ? std::string(kDefaultCopyName) : name;
}

std::string suggested_copy_path(const fs::path& src) {
  const std::string name = suggested_copy_name(src);
  const auto user = user_folders();
  if (!user) return name;
  std::error_code ec;
  // Downloads must exist as a folder at this moment; otherwise the name is offered in home, which
  // is not checked.
  if (user->downloads && fs::is_directory(*user->downloads, ec)) return (*user->downloads / name).string();
  return (user->home / name).string();
}

std::expected<void, std::string> copy_preview(const fs::path& src, const std::string& destination) {
  // The empty test has to come first, since front() on an empty string is undefined.
  if (destination.empty() || destination.front() != '/')
    return std::unexpected(fmt::format(fmt::runtime(kCannotWriteDestination), "not a local file path"));
  std::error_code ec;
  // An existing destination is replaced. When both paths are the same file, copy_file reports an
  // error.
  fs::copy_file(src, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), util::os_error_text(ec.value())));
  // The copy is the user's book, readable like a translated one; the private source's
  // mode does not follow it out of the data folder.
  fs::permissions(destination,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
  // The copy is already in place at this point; the error says that its mode could not be set.
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), util::os_error_text(ec.value())));
  return {};
}

}  // namespace translate
