/*
 * Lists the books of the data folder that have a source, a chapter file and a production summary.
 * get_polishable_books finds the folder and calls scan_polishable_books, which filters the
 * entries, builds each record from two JSON files and the chapter files, and sorts the records by
 * a text key; to_json then shapes each one for the reply. A metadata or summary file that gives no
 * object leaves the fields at their defaults and does not drop the book.
 */
#include "polish/books.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "book_folder/book_folder.hpp"
#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "db/state_db.hpp"

namespace polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Exactly twelve characters, digits or lowercase a to f: "0a1b2c3d4e5f" passes, the same name with
// a capital A does not. This keeps other folders out of the list.
bool book_id_name(std::string_view name) {
  return name.size() == 12 &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Follows links, so a dangling one counts as absent, and so does a path that cannot be looked up
// for another reason, such as a denied permission. The kind of the entry is not checked.
bool stat_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_xhtml(const fs::path& name) { return name.extension() == book_files::kChapterExtension; }

bool has_xhtml_chapter(const fs::path& chapters) {
  std::error_code ec;
  fs::directory_iterator it(chapters, ec);
  if (ec) return false;
  // A failed increment makes the iterator the end one, so an error during the listing leaves the
  // loop and the answer is false.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (is_xhtml(it->path().filename())) return true;
  }
  return false;
}

// Adds up file sizes, so total_chapter_chars is a count of bytes with the markup included: files
// of 1200 and 800 bytes give 2000. If the listing breaks off, the sum so far is returned.
std::uint64_t xhtml_bytes(const fs::path& chapters) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(chapters, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_xhtml(it->path().filename())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// The callers search these values by key, which needs an object, so no value, an array or a number
// becomes an empty object.
json object_or_empty(const std::optional<json>& read) { return read && read->is_object() ? *read : json::object(); }

// nlohmann tells signed from unsigned storage, so a signed value is accepted as well when it is
// not negative. 7 passes; -7, 7.0 and "7" do not.
bool unsigned_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// A cover named as one plain file of the folder; anything else could lead out of it.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// The key is compared as text. Without an upload time the source's modification time in whole
// seconds stands in; a time before 1970 or a failed lookup gives an empty key, which sorts last.
std::string sort_key(const PolishableBook& book, const fs::path& folder) {
  if (book.uploaded_at) return *book.uploaded_at;
  struct stat st {};
  if (::stat((folder / book_files::kSource).c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
    return std::to_string(st.st_mtim.tv_sec);
  return {};
}

PolishableBook record_of(const std::string& id, const fs::path& folder) {
  const json meta = object_or_empty(book_folder::read_json_file(folder, book_files::kMeta));
  const json summary = object_or_empty(book_folder::read_json_file(folder, book_files::kProductionSummary));
  using book_folder::bool_member;
  using book_folder::number_member;
  using book_folder::string_member;
  PolishableBook b;
  b.epub_id = id;
  b.title = string_member(meta, "title").value_or(id);
  b.author = string_member(meta, "author").value_or("");
  // has_cover only says that the metadata names a cover; cover_path stays empty when that name is
  // not a plain file name.
  if (const auto cover = string_member(meta, "cover")) {
    b.has_cover = true;
    if (plain_file_name(*cover)) b.cover_path = util::utf8_lossy((folder / *cover).native());
  }
  b.polish_output_exists = book_folder::scan_polish_outputs(folder).count > 0;
  b.uploaded_at = string_member(meta, "uploaded_at");
  b.target_language = string_member(meta, "target_language");
  b.chapter_count = static_cast<std::uint32_t>(translatable_chapters(summary));
  // An absent member falls back to total_chapters, while one that is present but no valid count
  // leaves 0.
  if (!summary.contains("translatable_chapters")) {
    const auto total = summary.find("total_chapters");
    b.chapter_count = total != summary.end() && unsigned_integer(*total) ? static_cast<std::uint32_t>(total->get<std::uint64_t>()) : 0;
  }
  b.total_chapter_chars = xhtml_bytes(folder / book_files::kChapters);
  b.kind = string_member(summary, "kind");
  b.model = string_member(summary, "model");
  b.model_label = string_member(summary, "model_label");
  b.mode = string_member(summary, "mode");
  b.mode_label = string_member(summary, "mode_label");
  b.glossary_mode = string_member(summary, "glossary_mode");
  b.glossary_label = string_member(summary, "glossary_label");
  b.started_at = number_member(summary, "started_at");
  b.finished_at = number_member(summary, "finished_at");
  b.cost_usd = number_member(summary, "cost_usd");
  b.translate_temperature = number_member(summary, "translate_temperature");
  b.include_colophon = bool_member(summary, "include_colophon");
  b.bilingual = bool_member(summary, "bilingual");
  return b;
}

template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

void to_json(ordered_json& j, const PolishableBook& b) {
  j = ordered_json{{"epub_id", b.epub_id},
                   {"title", b.title},
                   {"author", b.author},
                   {"has_cover", b.has_cover},
                   {"cover_path", or_null(b.cover_path)},
                   {"polish_output_exists", b.polish_output_exists},
                   {"uploaded_at", or_null(b.uploaded_at)},
                   {"target_language", or_null(b.target_language)},
                   {"chapter_count", b.chapter_count},
                   {"total_chapter_chars", b.total_chapter_chars},
                   {"kind", or_null(b.kind)},
                   {"model", or_null(b.model)},
                   {"model_label", or_null(b.model_label)},
                   {"mode", or_null(b.mode)},
                   {"mode_label", or_null(b.mode_label)},
                   {"glossary_mode", or_null(b.glossary_mode)},
                   {"glossary_label", or_null(b.glossary_label)},
                   {"started_at", or_null(b.started_at)},
                   {"finished_at", or_null(b.finished_at)},
                   {"cost_usd", or_null(b.cost_usd)},
                   {"translate_temperature", or_null(b.translate_temperature)},
                   {"include_colophon", or_null(b.include_colophon)},
                   {"bilingual", or_null(b.bilingual)}};
}

// Capped by the total when that is valid: 30 translatable of 25 chapters gives 25. A missing,
// negative or fractional count gives 0.
std::uint64_t translatable_chapters(const json& summary) {
  if (!summary.is_object()) return 0;
  const auto translatable = summary.find("translatable_chapters");
  if (translatable == summary.end() || !unsigned_integer(*translatable)) return 0;
  std::uint64_t n = translatable->get<std::uint64_t>();
  const auto total = summary.find("total_chapters");
  if (total != summary.end() && unsigned_integer(*total)) n = std::min(n, total->get<std::uint64_t>());
  return n;
}

std::expected<std::vector<PolishableBook>, std::string> scan_polishable_books(const fs::path& data_folder) {
  // A data folder that does not exist yet means no books, not an error.
  if (!stat_ok(data_folder)) return std::vector<PolishableBook>{};
  std::error_code ec;
  fs::directory_iterator it(data_folder, ec);
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  std::vector<std::pair<std::string, PolishableBook>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(util::os_error_text(ec.value()));
    const std::string name = util::utf8_lossy(it->path().filename().native());
    if (!book_id_name(name)) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link named like a book id is skipped even if it
    // leads to a folder.
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec || type != fs::file_type::directory) continue;
    const fs::path folder = it->path();
    if (!stat_ok(folder / book_files::kSource)) continue;
    if (!has_xhtml_chapter(folder / book_files::kChapters)) continue;
    if (!stat_ok(folder / book_files::kProductionSummary)) continue;
    PolishableBook book = record_of(name, folder);
    std::string key = sort_key(book, folder);
    found.emplace_back(std::move(key), std::move(book));
  }
  // The failed increment that ends the loop is reported here; without this check a broken listing
  // would pass for a short one.
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  // Descending by key; equal keys keep the order of the listing.
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return b.first < a.first; });
  std::vector<PolishableBook> out;
  for (auto& [key, book] : found) out.push_back(std::move(book));
  return out;
}

std::expected<ordered_json, std::string> get_polishable_books() {
  const auto state_db = util::state_db_path();
  const auto data = state_db ? util::data_folder(*state_db) : std::nullopt;
  if (!data) return std::unexpected(std::string(db::kNoParentDirectory));
  auto books = scan_polishable_books(*data);
  if (!books) return std::unexpected(std::move(books.error()));
  ordered_json out = ordered_json::array();
  for (const PolishableBook& b : *books) out.push_back(b);
  return out;
}

}  // namespace polish
