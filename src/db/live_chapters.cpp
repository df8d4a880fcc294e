/*
 * Builds the two JSON views of a single chapter from files in the book folder. Both public
 * commands go through on_current, which finds the current state database, then through the
 * matching _at function and with_book, which checks the ids and derives the data and book folders.
 * File contents are read only through Confined, so a path that resolves outside the data folder is
 * answered like a missing file. Bad ids and an unresolvable database path are errors, while file
 * trouble ends in null or empty fields.
 */
#include "db/live_chapters.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/fd_io.hpp"
#include "common/sqlite.hpp"
#include "common/state_db_path.hpp"
#include "book_folder/book_folder.hpp"
#include "db/state_db.hpp"

namespace db {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The canonical data folder, against which every file is checked: a book folder,
// a chapters folder or a chapter file may be a link, but none may lead out of it.
struct Confined {
  fs::path root;

  // The file's real path when it is a regular file inside the root; none otherwise.
  std::optional<fs::path> file(const fs::path& path) const {
    // canonical resolves links and fails on a missing path, so the comparison below sees where the
    // file really lies.
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    auto r = real.begin();
    // Compares whole path components rather than text: with root /data, /data/b/x.html passes,
    // while /data2/x.html is refused although its text also begins with /data.
    for (auto d = root.begin(); d != root.end(); ++d, ++r) {
      if (r == real.end() || *r != *d) return std::nullopt;
    }
    return real;
  }

  std::optional<std::string> text(const fs::path& path) const {
    const auto real = file(path);
    if (!real) return std::nullopt;
    auto bytes = util::read_whole_file(*real);
    // A multi-byte character cut short by a write in progress is caught here too. By default
    // nlohmann's dump throws on invalid UTF-8, so such text must stay out of the JSON.
    if (!bytes || util::sqlite::utf8_error(*bytes)) return std::nullopt;
    return std::move(*bytes);
  }
};

// An empty data path stands for the working directory, because canonical fails on an empty path.
std::optional<Confined> confine(const fs::path& data) {
  std::error_code ec;
  fs::path root = fs::canonical(data.empty() ? fs::path(".") : data, ec);
  if (ec) return std::nullopt;
  return Confined{std::move(root)};
}

// Keeps the fraction: 1700000000 s and 500000000 ns give 1700000000.5. A failed stat or a time
// before 1970 gives null.
ojson modified_seconds(const fs::path& real) {
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return nullptr;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Looks at the entry itself without following it, so a link whose target is gone still counts as
// present.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The ids end up as path components in body, so both must pass before any path is built from them.
template <class F>
LiveResult with_book(const fs::path& state_db, const std::string& epub_id, const std::string& sid, F body) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  if (!contract::valid_chapter_id(sid)) return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterSid), sid));
  const auto data = util::data_folder(state_db);
  if (!data) return std::unexpected(std::string(kNoParent));
  return body(*data, contract::book_folder(*data, epub_id));
}

template <class F>
LiveResult on_current(const std::string& epub_id, const std::string& sid, F body) {
  // The ids are checked before the path is resolved, so a bad id never reaches a folder.
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  if (!contract::valid_chapter_id(sid)) return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterSid), sid));
  auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  return body(*db, epub_id, sid);
}

// With no data folder to confine to, nothing is readable and every entry is absent.
ojson polish_diff_in(const Confined* confined, const fs::path& folder, const std::string& sid) {
  const bool done = confined && entry_exists(folder / (sid + std::string(contract::book_files::kChapterExtension)));
  const bool failed = confined && entry_exists(folder / (sid + std::string(contract::book_files::kPolishFailedSuffix)));
  const auto text = confined ? confined->text(folder / (sid + std::string(contract::book_files::kPolishDiffSuffix))) : std::nullopt;
  // With exceptions off, half-written JSON parses to a discarded value, which is not an object, so
  // the empty changes and null name below stand.
  const ojson diff = text ? ojson::parse(*text, nullptr, false) : ojson();
  ojson changes = ojson::array();
  ojson name = nullptr;
  if (diff.is_object()) {
    if (auto it = diff.find("changes"); it != diff.end() && it->is_array()) changes = *it;
    if (auto it = diff.find("chapter_name"); it != diff.end() && it->is_string()) name = *it;
  }
  return ojson{{"changes", std::move(changes)}, {"chapter_name", std::move(name)}, {"done", done},
               {"failed", failed},               {"sid", sid}};
}

}  // namespace

LiveResult live_chapter_pair_at(const fs::path& state_db, const std::string& epub_id, const std::string& sid) {
  return with_book(state_db, epub_id, sid, [&sid](const fs::path& data, const fs::path& book) -> LiveResult {
    // All four keys are set up front, so the early return still gives the complete record.
    ojson out{{"sid", sid}, {"source_html", nullptr}, {"translated_html", nullptr}, {"translated_mtime", nullptr}};
    const auto confined = confine(data);
    if (!confined) return out;
    const std::string name = sid + std::string(contract::book_files::kChapterExtension);
    const fs::path chapters = book / std::string(contract::book_files::kChapters);
    if (auto source = confined->text(chapters / std::string(contract::book_files::kSourceChapters) / name))
      out["source_html"] = std::move(*source);
    const fs::path translated = chapters / name;
    if (auto text = confined->text(translated)) out["translated_html"] = std::move(*text);
    // Looked up apart from the text: a file that is not valid UTF-8 has a null translated_html but
    // still reports its time.
    if (auto real = confined->file(translated)) out["translated_mtime"] = modified_seconds(*real);
    return out;
  });
}

LiveResult live_polish_diff_at(const fs::path& state_db, const std::string& epub_id, const std::string& sid) {
  return with_book(state_db, epub_id, sid, [&sid](const fs::path& data, const fs::path& book) -> LiveResult {
    const auto confined = confine(data);
    return polish_diff_in(confined ? &*confined : nullptr, book / std::string(contract::book_files::kPolishChapters), sid);
  });
}

LiveResult get_live_chapter_pair(const std::string& epub_id, const std::string& sid) {
  return on_current(epub_id, sid, live_chapter_pair_at);
}
LiveResult get_live_polish_diff(const std::string& epub_id, const std::string& sid) {
  return on_current(epub_id, sid, live_polish_diff_at);
}

}  // namespace db
