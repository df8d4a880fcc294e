/*
 * Builds a book's details, loads its cover as a data URL and deletes its folder. The functions
 * ending in _at take a database path and get the book's folder from resolve; the shorter ones go
 * through on_current, which finds the current path first. Details and cover read only files, while
 * deletion first asks the database whether the book is busy. A null result means there was nothing
 * to show or nothing more to report; failures come back as text.
 */
#include "db/book_records.hpp"


#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/sqlite.hpp"
#include "common/state_db_path.hpp"
#include "book_folder/book_folder.hpp"
#include "db/detail.hpp"
#include "db/state_db.hpp"
#include "common/data_url.hpp"

namespace db {
using ojson = nlohmann::ordered_json;

namespace {

// The id becomes part of a path that delete_book_at removes recursively, so it must be validated
// before the folder is built.
std::expected<fs::path, std::string> resolve(const fs::path& state_db, const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto data = util::data_folder(state_db);
  if (!data) return std::unexpected(std::string(kNoParent));
  return contract::book_folder(*data, epub_id);
}

// The body is one of the _at functions. An invalid id is reported before the database path is
// looked up; resolve repeats the check for direct callers of those functions.
template <class F>
BookResult on_current(const std::string& epub_id, F body) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  return body(*db, epub_id);
}

// json keeps object keys sorted, so a record reaches the page with its keys in alphabetical order,
// not in file order.
ojson whole(const std::optional<json>& v) { return v ? ojson::parse(v->dump()) : ojson(nullptr); }

// Type and content both count: {} under voice_profile is false, and so is a filled array where an
// object is expected.
bool non_empty(const json& v, std::string_view key, json::value_t type) {
  if (!v.is_object()) return false;
  const auto it = v.find(key);
  return it != v.end() && it->type() == type && !it->empty();
}

ojson glossary_info(const json& g) {
  // Indexing a const json with a missing key is undefined, hence the contains test. Without the
  // member, by is null.
  const json by = g.is_object() && g.contains("extracted_by") ? g["extracted_by"] : json();
  const bool voice = non_empty(g, "voice_profile", json::value_t::object) ||
                     non_empty(g, "character_voices", json::value_t::array) ||
                     non_empty(g, "style_examples", json::value_t::array);
  // The second key is a fallback: with "terms" present but no "names", extract_model comes from
  // "terms".
  auto first_string = [&by](std::string_view a, std::string_view b) {
    if (auto s = book_folder::string_member(by, a)) return s;
    return book_folder::string_member(by, b);
  };
  // voice_style_model stays null unless the glossary really holds voice material, even if
  // extracted_by names a model for it.
  return ojson{{"extract_model", or_null(first_string("names", "terms"))},
               {"voice_style", voice},
               {"voice_style_model", voice ? or_null(first_string("voice_profile", "character_voices")) : ojson()}};
}

std::string mime_of(const fs::path& file) {
  std::string ext = file.extension().string();
  // extension() includes the leading dot, so ".PNG" becomes "PNG" here and "png" below. The
  // unsigned char parameter matters because tolower is undefined for negative values.
  if (!ext.empty()) ext.erase(0, 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  // Every other extension, and a name without one, is labelled JPEG.
  return "image/jpeg";
}

// A running job row or a batch in flight for the book. A database that cannot be
// opened (none yet) has no running job.
std::expected<bool, std::string> book_is_running(const fs::path& state_db, const std::string& epub_id) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return false;
  for (const auto* sql : {"SELECT 1 FROM job_state WHERE epub_id = ?1 AND status = 'running' LIMIT 1",
                          "SELECT 1 FROM batch_state WHERE epub_id = ?1 AND status IN ('submitted', 'polling', "
                          "'ready_to_finalize', 'cancelling') LIMIT 1"}) {
    auto stmt = conn->prepare(sql);
    if (!stmt) {
      // A table not created yet cannot hold a running row, so the loop moves on to the next query.
      // The test relies on SQLite's message wording; any other prepare error is returned, which
      // makes deletion stop.
      if (stmt.error().find("no such table") != std::string::npos) continue;
      return std::unexpected(stmt.error());
    }
    if (auto b = stmt->bind(1, epub_id); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) return true;
  }
  return false;
}

}  // namespace

BookResult get_book_details_at(const fs::path& state_db, const std::string& epub_id) {
  auto folder = resolve(state_db, epub_id);
  if (!folder) return std::unexpected(folder.error());
  // Without a usable meta file an empty object takes its place, so title, author and language
  // become null and the other records are still answered.
  const json meta = book_folder::read_json_file(*folder, contract::book_files::kMeta).value_or(json::object());
  const auto glossary = book_folder::read_json_file(*folder, contract::book_files::kGlossary);
  return ojson{
      {"epub_id", epub_id},
      {"title", or_null(book_folder::string_member(meta, "title"))},
      {"author", or_null(book_folder::string_member(meta, "author"))},
      {"language", or_null(book_folder::string_member(meta, "language"))},
      {"translate", whole(book_folder::read_json_file(*folder, contract::book_files::kProductionSummary))},
      {"polish", whole(book_folder::read_json_file(*folder, contract::book_files::kPolishSummary))},
      {"glossary", glossary ? glossary_info(*glossary) : ojson()},
      {"polish_versions", book_folder::polished_file_names(*folder)},
      {"polish_cap_log", whole(book_folder::read_json_object(*folder, contract::book_files::kPolishBlockCaps, true))},
      {"run_failure", whole(book_folder::read_json_file(*folder, contract::book_files::kRunFailure))},
      {"fidelity", whole(book_folder::read_json_file(*folder, contract::book_files::kFidelity))},
  };
}

BookResult get_book_cover_at(const fs::path& state_db, const std::string& epub_id) {
  auto folder = resolve(state_db, epub_id);
  if (!folder) return std::unexpected(folder.error());
  const auto meta = book_folder::read_meta_lenient(*folder);
  if (!meta) return ojson(nullptr);
  // Only a relative name that stays inside the book folder, and not too large.
  const auto file = book_folder::meta_cover_path(*folder, *meta);
  if (!file) return ojson(nullptr);
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  // The size is tested before reading so that an oversized file is not loaded. A file whose size
  // cannot be read gives null, while a failed read further down is an error.
  if (ec || size > kMaxCoverBytes) return ojson(nullptr);
  auto bytes = util::read_file_inside(*folder, *file);
  if (!bytes) return std::unexpected(util::os_error_text(bytes.error()));
  // Tested again on the bytes actually read, since the file may have grown in between.
  if (bytes->size() > kMaxCoverBytes) return ojson(nullptr);
  // The type comes from the cover's file name, not its content. Base64 adds a third: a cover at
  // the limit of 8388608 bytes becomes 11184812 characters.
  return ojson(fmt::format("data:{};base64,{}", mime_of(fs::path(*meta->cover)), util::base64(*bytes)));
}

BookResult delete_book_at(const fs::path& state_db, const std::string& epub_id) {
  auto folder = resolve(state_db, epub_id);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present. An absent
  // folder answers null, which makes repeating a delete harmless.
  if (!fs::exists(fs::symlink_status(*folder, ec))) return ojson(nullptr);
  auto running = book_is_running(state_db, epub_id);
  if (!running) return std::unexpected(running.error());
  if (*running) return std::unexpected(std::string(kBookIsRunning));
  // On a symbolic link remove_all deletes the link and not its target. After an error part of the
  // folder may already be gone.
  fs::remove_all(*folder, ec);
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  return ojson(nullptr);
}

BookResult get_book_details(const std::string& epub_id) { return on_current(epub_id, get_book_details_at); }
BookResult get_book_cover(const std::string& epub_id) { return on_current(epub_id, get_book_cover_at); }
BookResult delete_book(const std::string& epub_id) { return on_current(epub_id, delete_book_at); }

}  // namespace db
