/*
 * Lists the books of a Calibre library as a JSON reply, reading its SQLite database without
 * writing to it. The listing collects rows from several tables into one record per book, joined by
 * book id, then sorts and writes them as text. Read errors are gathered along the way and checked
 * once before any output, so a failed listing leaves the caller's text untouched. One entry point
 * appends a reply for a given library to a string; the other parses arguments, picks a library
 * from Calibre's own settings when none is named, and also reports which libraries are known. Both
 * leave the closing brace of the reply to themselves.
 */
#include "engine/calibre/calibre.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/fd_io.hpp"
#include "common/json_writer.hpp"
#include "common/paths.hpp"
#include "common/sqlite.hpp"
#include "common/state_db_path.hpp"

namespace engine::calibre {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using util::sqlite::Connection;
namespace json_text = util::json_text;

namespace {

// A variable that is set but empty counts as unset, so the caller falls through to its next
// choice.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// Uses the error_code form, so a path that cannot be examined gives false instead of an exception.
bool holds_database(const fs::path& library) {
  std::error_code ec;
  return fs::is_regular_file(library / kMetadataDb, ec);
}

// Returns JSON null both for an unreadable file and for invalid JSON, so callers need only test
// is_object.
nlohmann::json read_json(const fs::path& file) {
  const auto text = util::read_whole_file(file);
  if (!text) return nullptr;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

std::string lower_ascii(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// For two blanks, "Dune" and a newline, the first kept index is 2 and the last is 5, so 5 - 2 + 1
// = 4 characters are copied. Text made only of blanks gives an empty string.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Matches a Calibre book with the application's books: title and first author,
// without case or surrounding blanks.
std::string match_key(std::string_view title, std::string_view authors) {
  // With a single author find returns npos and substr keeps the whole text; "First Author & Second
  // Author" gives "First Author".
  const auto first = authors.substr(0, authors.find(" & "));
  // The separator is a control character unlikely in real titles, so a title ending and an author
  // beginning cannot easily run together into another book's key.
  return lower_ascii(trimmed(title)) + '\x1f' + lower_ascii(trimmed(first));
}

// Translations of each book already in the application's library: book folders whose
// meta.json names it and that hold a finished translation's summary.
std::unordered_map<std::string, int> translations_by_key(const fs::path& data) {
  std::unordered_map<std::string, int> counts;
  // An empty path means no data folder is known, and every book then counts zero translations.
  if (data.empty()) return counts;
  std::error_code ec;
  fs::directory_iterator it(data, ec);
  if (ec) return counts;
  // The error_code forms keep an unreadable folder from throwing; the counts gathered so far are
  // returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path book = it->path();
    // Folders without the summary hold no finished translation and are passed over before their
    // metadata is read.
    if (!fs::is_regular_file(book / contract::book_files::kProductionSummary, ec)) continue;
    const auto meta = read_json(book / contract::book_files::kMeta);
    if (!meta.is_object()) continue;
    const auto title = meta.value("title", std::string());
    const auto author = meta.value("author", std::string());
    // Counts folders, so two finished folders with the same title and first author give 2 for that
    // key.
    if (!title.empty()) ++counts[match_key(title, author)];
  }
  return counts;
}

// Wraps a connection it does not own, which must outlive it. The error field lets a caller run
// many queries in a row and check once at the end.
struct Query {
  explicit Query(Connection& c) : db(c) {}
  Connection& db;
  std::optional<std::string> error;

  // Views do not count as tables here. A query that fails reads as false and does not set error,
  // so the caller must tell a missing table from an unreadable file by itself.
  bool has_table(std::string_view name) {
    auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    if (!stmt || !stmt->bind(1, name)) return false;
    auto row = stmt->step();
    return row && *row;
  }

  std::set<std::string> columns(std::string_view table) {
    std::set<std::string> out;
    auto stmt = db.prepare(fmt::format("PRAGMA table_info(\"{}\")", table));
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (auto name = stmt->text(1)) out.insert(*name);
    }
    return out;
  }

  // Steps through `sql`, handing each row to `each`; the first failure is kept.
  template <class F>
  void rows(const std::string& sql, F each) {
    // A failure ends this query but not later ones, and only the first message is kept, since
    // later errors often follow from it.
    auto stmt = db.prepare(sql);
    if (!stmt) {
      if (!error) error = stmt.error();
      return;
    }
    while (true) {
      auto row = stmt->step();
      if (!row) {
        if (!error) error = row.error();
        return;
      }
      if (!*row) return;
      // The callback gets the live statement standing on the current row, so it must copy what it
      // needs before the next step.
      each(*stmt);
    }
  }
};

// A column's value as text whatever its storage class; empty for NULL. Bytes that are
// not UTF-8 are kept: the reply's writer turns them into U+FFFD.
std::string any_text(const util::sqlite::Statement& s, int col) {
  // SQLite lets a column hold values of differing types, so a title stored as a number still
  // yields text. Blobs and NULL give an empty string.
  switch (s.type(col)) {
    case SQLITE_TEXT: return std::string(s.text_bytes(col));
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      if (auto n = s.optional_number(col); n && *n) return fmt::format("{}", **n);
      return {};
    default: return {};
  }
}

// Empty for NULL or an unreadable value, which lets callers tell "no value" from zero.
std::optional<double> any_number(const util::sqlite::Statement& s, int col) {
  if (auto n = s.optional_number(col); n && *n) return **n;
  return std::nullopt;
}

// One file of a book. The format is held in upper case, and name is the file name without its
// extension.
struct Format {
  std::string format;
  std::string name;
  std::int64_t size = 0;
};

// Filled in steps: the books table gives the basic fields, later queries add authors, series,
// tags, comments, formats and custom values, and the sort keys are computed last.
struct Book {
  std::int64_t id = 0;
  std::string title;
  std::string author_sort;
  // Lower-cased copies used only for sorting, made once so that comparisons need not convert text
  // again.
  std::string author_key, title_key;
  std::string path;
  std::string added;
  std::string pubdate;
  std::optional<double> series_index;
  bool has_cover = false;
  std::vector<std::string> authors;
  std::string series;
  std::vector<std::string> tags;
  std::string comments;
  std::vector<Format> formats;
  // Values of flag and number columns by label; a column with no value for the book is absent.
  ojson custom = ojson::object();
};

// The separator is added only once out holds text, so an empty first part leaves no leading
// separator.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// What follows "ok" in a reply: its other members as JSON text, each after a comma.
struct Listing {
  // False by default, so a failure needs to fill in only its members.
  bool ok = false;
  std::string members;
};

Listing failure(std::string_view reason, std::string_view error) {
  Listing out;
  json_text::append_key(out.members, "reason");
  json_text::append_string(out.members, reason);
  json_text::append_key(out.members, "error");
  json_text::append_string(out.members, error);
  return out;
}

void append_integer(std::string& out, std::int64_t n) {
  // The longest 64-bit value takes 20 characters with its sign, so 24 are enough and to_chars
  // cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

void append_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json_text::append_string(out, items[i]);
  }
  out += ']';
}

// The file the application would open: an EPUB, else a PDF.
const Format* chosen_format(const std::vector<Format>& formats) {
  // The preference is the outer loop, so an EPUB wins even when a PDF comes first in the list. The
  // comparison expects upper case. The result points into the vector and is null when neither
  // format is there.
  for (const char* wanted : {"EPUB", "PDF"}) {
    for (const auto& f : formats) {
      if (f.format == wanted) return &f;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<fs::path> config_folder() {
  if (auto dir = env_path("CALIBRE_CONFIG_DIRECTORY")) return dir;
  if (auto xdg = env_path("XDG_CONFIG_HOME")) return *xdg / "calibre";
  if (auto home = util::home_folder()) return *home / ".config" / "calibre";
  return std::nullopt;
}

std::vector<KnownLibrary> known_libraries(const std::optional<fs::path>& config, const std::optional<fs::path>& home) {
  // The order carries meaning, since run opens the first library that exists: the configured one,
  // then those used most, then the default folder.
  std::vector<fs::path> paths;
  const auto add = [&paths](const std::string& p) {
    if (p.empty()) return;
    fs::path path = fs::path(p).lexically_normal();
    // A trailing slash survives lexically_normal and leaves no file name, so "/books/lib/" is cut
    // to "/books/lib" and matches the form without the slash. The root folder stays itself.
    if (path.has_filename() == false && path.has_parent_path()) path = path.parent_path();
    // A repeated path keeps its first, higher place.
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(path);
  };
  if (config) {
    const auto global = read_json(*config / "global.py.json");
    if (global.is_object() && global.contains("library_path") && global["library_path"].is_string()) {
      add(global["library_path"].get<std::string>());
    }
    const auto gui = read_json(*config / "gui.json");
    if (gui.is_object() && gui.contains("library_usage_stats") && gui["library_usage_stats"].is_object()) {
      std::vector<std::pair<double, std::string>> used;
      for (const auto& [path, count] : gui["library_usage_stats"].items()) {
        // A count that is not a number becomes 0, which keeps the path in the list but behind
        // those with real use.
        used.emplace_back(count.is_number() ? count.get<double>() : 0.0, path);
      }
      // Highest count first. Equal counts stay in path order, because the parsed object iterates
      // by key and the sort is stable.
      std::ranges::stable_sort(used, [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [count, path] : used) add(path);
    }
  }
  if (home) add((*home / kDefaultLibraryName).string());
  std::vector<KnownLibrary> out;
  for (auto& p : paths) {
    // Must be worked out before the next line moves the path away.
    const bool exists = holds_database(p);
    out.push_back({std::move(p), exists});
  }
  return out;
}

namespace {

// On success appends the members after "ok" to `out`; on failure leaves `out` alone and
// returns the failure's members.
Listing list(const fs::path& library, const fs::path& data_folder, std::string& out) {
  // Runs in three phases: check that the file is a usable library, read the tables into books,
  // then sort and write. Nothing touches out until the reads have succeeded.
  const fs::path file = library / kMetadataDb;
  if (!holds_database(library)) {
    return failure(kNotADatabase, fmt::format("no {} in {}", kMetadataDb, library.string()));
  }
  // Read-only: the library is never written and never held locked beyond a read.
  // Only base tables are read: Calibre's views and triggers call SQL functions that
  // only Calibre registers.
  auto db = Connection::open_readonly(file);
  if (!db) return failure(kNotADatabase, db.error());
  Query q(*db);
  if (!q.has_table("books")) {
    // A false has_table may also mean that the file cannot be read as a database, since SQLite
    // looks at its content only on first use. The probe brings out that error; if it succeeds, the
    // books table is truly absent.
    if (auto probe = db->exec("SELECT count(*) FROM sqlite_master"); !probe) return failure(kNotADatabase, probe.error());
    return failure(kNotADatabase, fmt::format("{} holds no books table", file.string()));
  }
  const auto cols = q.columns("books");
  // Without these three columns no entry can be built, so their absence fails the listing. Other
  // columns are optional.
  for (const char* needed : {"id", "title", "path"}) {
    if (!cols.contains(needed)) {
      return failure(kSchemaTooNew, fmt::format("the books table has no column {}", needed));
    }
  }
  // A missing column is selected as the literal NULL, which keeps the result positions fixed:
  // without series_index, column 6 is still there and reads as no value.
  const auto col = [&cols](const char* name) { return cols.contains(name) ? std::string(name) : std::string("NULL"); };

  std::vector<Book> books;
  // Book ids run from 1 with few gaps: a book's place is looked up by its id directly.
  std::vector<std::size_t> index;
  // Marks ids in the lookup table that belong to no book.
  constexpr std::size_t kNoBook = static_cast<std::size_t>(-1);
  // The positions read below follow this select list, so a column added here must go at the end or
  // shift the numbers.
  q.rows(fmt::format("SELECT id, title, path, {}, {}, {}, {}, {} FROM books", col("author_sort"), col("timestamp"),
                     col("pubdate"), col("series_index"), col("has_cover")),
         [&](const util::sqlite::Statement& s) {
           Book b;
           b.id = s.integer(0).value_or(0);
           b.title = any_text(s, 1);
           b.path = any_text(s, 2);
           b.author_sort = any_text(s, 3);
           b.added = any_text(s, 4);
           b.pubdate = any_text(s, 5);
           b.series_index = any_number(s, 6);
           b.has_cover = any_number(s, 7).value_or(0) != 0;
           books.push_back(std::move(b));
         });
  std::int64_t top = 0;
  for (const auto& b : books) top = std::max(top, b.id);
  // A library whose ids are far sparser than its books falls back to a map.
  std::unordered_map<std::int64_t, std::size_t> sparse;
  // With 1000 books the limit is 4 * 1000 + 1024 = 5024: a highest id of 5024 uses the vector,
  // 5025 the map. This keeps one huge id from demanding a huge vector.
  if (top <= static_cast<std::int64_t>(4 * books.size() + 1024)) {
    // The extra slot makes the highest id a valid index and keeps the vector non-empty even for an
    // empty library, which is how each_book knows it is the one in use.
    index.assign(static_cast<std::size_t>(std::max<std::int64_t>(top, 0)) + 1, kNoBook);
    for (std::size_t i = 0; i < books.size(); ++i) {
      if (books[i].id >= 0) index[static_cast<std::size_t>(books[i].id)] = i;
    }
  } else {
    for (std::size_t i = 0; i < books.size(); ++i) sparse.emplace(books[i].id, i);
  }
  // Calls f with the book of that id, or not at all if there is none, so link rows left over from
  // removed books are ignored. The lookup stores positions, so books must not grow or be reordered
  // from here on.
  const auto each_book = [&](std::int64_t id, auto&& f) {
    if (!index.empty()) {
      if (id >= 0 && static_cast<std::size_t>(id) < index.size() && index[static_cast<std::size_t>(id)] != kNoBook) {
        f(books[index[static_cast<std::size_t>(id)]]);
      }
    } else if (const auto it = sparse.find(id); it != sparse.end()) {
      f(books[it->second]);
    }
  };

  // A library lacking these tables lists books without authors rather than failing. Link order is
  // kept because the first author is part of the key that matches translations.
  if (q.has_table("books_authors_link") && q.has_table("authors")) {
    q.rows("SELECT l.book, a.name FROM books_authors_link l JOIN authors a ON a.id = l.author ORDER BY l.id",
           [&](const auto& s) { each_book(s.integer(0).value_or(0), [&](Book& b) { b.authors.push_back(any_text(s, 1)); }); });
  }
  if (q.has_table("books_series_link") && q.has_table("series")) {
    // A plain assignment: if a book had several series rows, the last one read would stay.
    q.rows("SELECT l.book, s.name FROM books_series_link l JOIN series s ON s.id = l.series",
           [&](const auto& s) { each_book(s.integer(0).value_or(0), [&](Book& b) { b.series = any_text(s, 1); }); });
  }
  if (q.has_table("books_tags_link") && q.has_table("tags")) {
    q.rows("SELECT l.book, t.name FROM books_tags_link l JOIN tags t ON t.id = l.tag ORDER BY t.name COLLATE NOCASE",
           [&](const auto& s) { each_book(s.integer(0).value_or(0), [&](Book& b) { b.tags.push_back(any_text(s, 1)); }); });
  }
  if (q.has_table("comments")) {
    q.rows("SELECT book, text FROM comments",
           [&](const auto& s) { each_book(s.integer(0).value_or(0), [&](Book& b) { b.comments = any_text(s, 1); }); });
  }
  if (q.has_table("data")) {
    q.rows("SELECT book, format, uncompressed_size, name FROM data ORDER BY id", [&](const auto& s) {
      each_book(s.integer(0).value_or(0), [&](Book& b) {
        std::string format = any_text(s, 1);
        // Upper case here is what chosen_format compares against.
        std::ranges::transform(format, format.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        b.formats.push_back({std::move(format), any_text(s, 3), static_cast<std::int64_t>(any_number(s, 2).value_or(0))});
      });
    });
  }

  ojson columns = ojson::array();
  // Describes every live custom column for the reply, but reads values only for flags and plain
  // numbers.
  if (q.has_table("custom_columns")) {
    const auto cc = q.columns("custom_columns");
    // Both checks allow for tables without these columns: nothing is filtered out, and every
    // custom column is taken as not normalized.
    const std::string live = cc.contains("mark_for_delete") ? " WHERE mark_for_delete = 0" : "";
    const std::string normalized = cc.contains("normalized") ? "normalized" : "0";
    struct Column {
      std::int64_t id;
      std::string label, datatype;
      bool normalized;
    };
    // Collected first, so that the value tables are queried after the column query has finished.
    std::vector<Column> own;
    q.rows(fmt::format("SELECT id, label, name, datatype, {} FROM custom_columns{} ORDER BY id", normalized, live),
           [&](const auto& s) {
             Column c{s.integer(0).value_or(0), any_text(s, 1), any_text(s, 3), any_number(s, 4).value_or(0) != 0};
             columns.push_back(ojson{{"label", c.label}, {"name", any_text(s, 2)}, {"datatype", c.datatype}});
             own.push_back(std::move(c));
           });
    // Flags and numbers are the values the browser filters and sorts by; each lives in
    // its own table, custom_column_<id>, one row per book.
    for (const auto& c : own) {
      const bool flag = c.datatype == "bool";
      // Text, dates and other types are listed among the columns but carry no values in the books.
      if (c.normalized || !(flag || c.datatype == "int" || c.datatype == "float")) continue;
      const std::string table = fmt::format("custom_column_{}", c.id);
      if (!q.has_table(table)) continue;
      q.rows(fmt::format("SELECT book, value FROM \"{}\"", table), [&](const auto& s) {
        const auto value = any_number(s, 1);
        // A NULL leaves the label out of the book's custom object instead of writing a false or a
        // zero.
        if (!value) return;
        each_book(s.integer(0).value_or(0), [&](Book& b) {
          if (flag) {
            b.custom[c.label] = *value != 0;
          } else if (c.datatype == "int") {
            // The number was read as a double; the cast makes it appear as 3 and not 3.0 in the
            // reply.
            b.custom[c.label] = static_cast<std::int64_t>(*value);
          } else {
            b.custom[c.label] = *value;
          }
        });
      });
    }
  }
  // The one check for all queries above. It must stay ahead of the first append to out, because a
  // failure promises to leave that text alone.
  if (q.error) return failure(kNotADatabase, *q.error);

  // By author, as Calibre lists them, then by title.
  for (auto& b : books) {
    // Must run before the key is made, or books without a sort name would all gather at the front
    // under an empty key.
    if (b.author_sort.empty()) b.author_sort = joined(b.authors, " & ");
    b.author_key = lower_ascii(b.author_sort);
    b.title_key = lower_ascii(b.title);
  }
  // Indices are sorted, not the books: a book is a dozen strings and lists to move.
  std::vector<std::size_t> order(books.size());
  // Starts as 0, 1, 2 and so on; after sorting, order[0] is the position of the first book to
  // write.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&books](std::size_t x, std::size_t y) {
    const Book& a = books[x];
    const Book& b = books[y];
    // The id settles equal authors and titles, so the listing comes out the same on each read even
    // though the sort is not stable.
    return std::tie(a.author_key, a.title_key, a.id) < std::tie(b.author_key, b.title_key, b.id);
  });

  const auto translations = translations_by_key(data_folder);
  // Five thousand books make a reply of a few megabytes: it is written as text in one
  // pass rather than built as a document, which would cost more than the reads.
  out.reserve(out.size() + books.size() * 640);
  json_text::append_key(out, "books");
  out += '[';
  std::string root = library.string();
  // Ensures exactly one slash is added after the library path, since the book's relative path
  // follows directly.
  if (!root.empty() && root.back() != '/') root += '/';
  // Declared outside the loop so that its buffer is reused from book to book.
  std::string path;
  for (const std::size_t at : order) {
    const Book& b = books[at];
    // An opening bracket as last character means this is the first book; later ones follow a
    // closing brace and need a comma.
    if (out.back() != '[') out += ',';
    const std::string authors = joined(b.authors, " & ");
    const Format* chosen = chosen_format(b.formats);
    // Authors are joined with " & " because match_key splits on it. With no translations known,
    // the key is not built at all.
    const auto count = translations.empty() ? translations.end() : translations.find(match_key(b.title, authors));
    // Writes a file of this book as a full path: "/lib/" with path "A/B" and "cover.jpg" gives
    // "/lib/A/B/cover.jpg".
    const auto folder = [&](std::string_view file) {
      path.assign(root).append(b.path).append("/").append(file);
      json_text::append_string(out, path);
    };
    out += '{';
    // The true marks the object's first member, which takes no comma before it.
    json_text::append_key(out, "id", true);
    append_integer(out, b.id);
    json_text::append_key(out, "title");
    json_text::append_string(out, b.title);
    json_text::append_key(out, "authors");
    json_text::append_string(out, authors);
    json_text::append_key(out, "series");
    json_text::append_string(out, b.series);
    json_text::append_key(out, "series_index");
    // An index is written only together with a series; otherwise it is null, even if the books
    // table holds a number.
    out += !b.series.empty() && b.series_index ? ojson(*b.series_index).dump() : std::string("null");
    json_text::append_key(out, "tags");
    append_strings(out, b.tags);
    json_text::append_key(out, "custom");
    // The replace handler turns invalid UTF-8 into U+FFFD; with the default one, dump would throw.
    out += b.custom.dump(-1, ' ', false, ojson::error_handler_t::replace);
    json_text::append_key(out, "added");
    json_text::append_string(out, b.added);
    json_text::append_key(out, "pubdate");
    json_text::append_string(out, b.pubdate);
    json_text::append_key(out, "cover_path");
    if (b.has_cover) {
      folder("cover.jpg");
    } else {
      // A missing cover is an empty string, while a missing book file below is null.
      out += "\"\"";
    }
    json_text::append_key(out, "file_path");
    if (chosen) {
      // The stored name lacks an extension, so the format supplies it in lower case: EPUB becomes
      // ".epub".
      folder(chosen->name + "." + lower_ascii(chosen->format));
    } else {
      out += "null";
    }
    json_text::append_key(out, "formats");
    out += '[';
    for (std::size_t i = 0; i < b.formats.size(); ++i) {
      if (i > 0) out += ',';
      json_text::append_string(out, b.formats[i].format);
    }
    out += ']';
    json_text::append_key(out, "chosen_format");
    json_text::append_string(out, chosen ? std::string_view(chosen->format) : std::string_view());
    json_text::append_key(out, "size");
    // The size belongs to the chosen file alone, not to all formats together, and is 0 when none
    // was chosen.
    append_integer(out, chosen ? chosen->size : 0);
    json_text::append_key(out, "comments");
    json_text::append_string(out, b.comments);
    json_text::append_key(out, "translations_count");
    append_integer(out, count == translations.end() ? 0 : count->second);
    out += '}';
  }
  out += ']';
  json_text::append_key(out, "custom_columns");
  out += columns.dump(-1, ' ', false, ojson::error_handler_t::replace);
  // The reply object is still open at this point; the caller adds the final brace.
  return {true, {}};
}

// The reply after "ok": the members `list` wrote, or in their place a failure's.
void close_reply(std::string& out, std::size_t start, const Listing& listed) {
  if (!listed.ok) {
    // Cuts back to where this reply began, removing its opening with "ok" true while keeping text
    // the caller had before it.
    out.resize(start);
    out += R"({"ok":false)";
    out += listed.members;
  }
}

}  // namespace

void read_library(const fs::path& library, const fs::path& data_folder, std::string& out) {
  // The string may already hold other text, so the start is remembered for a possible rewrite.
  const std::size_t start = out.size();
  out += R"({"ok":true)";
  // As an argument, list runs to its end before close_reply starts, so its members are in out by
  // then.
  close_reply(out, start, list(library, data_folder, out));
  out += '}';
}

std::string run(const std::vector<std::string>& args) {
  std::optional<fs::path> wanted;
  // The first argument is skipped. A --library with no value after it falls into the error branch,
  // and if the option is repeated the last value counts.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) {
      wanted = fs::path(args[++i]);
    } else {
      return ojson{{"ok", false}, {"error", fmt::format("unknown argument {}", args[i])}}.dump(
          -1, ' ', false, ojson::error_handler_t::replace);
    }
  }
  const auto config = config_folder();
  const auto home = util::home_folder();
  const auto libraries = known_libraries(config, home ? std::optional<fs::path>(*home) : std::nullopt);
  ojson known = ojson::array();
  // Libraries that no longer exist are reported too, with exists false.
  for (const auto& l : libraries) known.push_back(ojson{{"path", l.path.string()}, {"exists", l.exists}});

  fs::path library;
  if (wanted) {
    // A library named by argument is taken without a check here, since list reports a bad one
    // itself. Otherwise the first existing library in known order is opened.
    library = *wanted;
  } else if (const auto first = std::ranges::find_if(libraries, &KnownLibrary::exists); first != libraries.end()) {
    library = first->path;
  }
  // What follows "ok" whether the listing succeeds or not.
  std::string named;
  json_text::append_key(named, "libraries");
  named += known.dump(-1, ' ', false, ojson::error_handler_t::replace);
  json_text::append_key(named, "library");
  json_text::append_string(named, library.string());

  std::string out = R"({"ok":true)" + named;
  Listing listed;
  // With nothing to open, the presence of the settings folder decides the reason: Calibre set up
  // but without a library, or no sign of Calibre at all.
  if (library.empty()) {
    std::error_code ec;
    const bool installed = config && fs::is_directory(*config, ec);
    listed = installed ? failure(kNoLibrary, "Calibre names no library that exists")
                       : failure(kNoCalibre, "no Calibre settings and no Calibre library were found");
  } else {
    fs::path data;
    // If the data folder cannot be found the path stays empty and the translation counts are zero,
    // but the books are still listed.
    if (const auto db = util::state_db_path()) data = util::data_folder(*db).value_or(fs::path());
    listed = list(library, data, out);
  }
  // The reply is rebuilt from its parts, since "ok" comes first and was already written as true.
  if (!listed.ok) out = R"({"ok":false)" + named + listed.members;
  out += '}';
  return out;
}

}  // namespace engine::calibre
