/*
 * Builds a Calibre library on disk from a list of book descriptions. It creates the database from
 * the schema text, then writes each book's row, its links to authors, series and tags, its formats
 * and its custom column values inside one transaction. Shared names get one row each, remembered
 * in a map per table, so later books link to the same id. The SQL functions must be registered on
 * a connection before it inserts a book, because the insert trigger calls them. A failing
 * statement throws, which ends the build.
 */
#include "helpers/calibre_fixture.hpp"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Calibre's own schema, as its metadata.db carries it (abridged to the tables, views
// and triggers that matter to a reader).
constexpr const char* kSchema = R"sql(
CREATE TABLE authors ( id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT COLLATE NOCASE,
  link TEXT NOT NULL DEFAULT "", UNIQUE(name));
CREATE TABLE books ( id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT 'Unknown' COLLATE NOCASE,
  sort TEXT COLLATE NOCASE, timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, pubdate TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  series_index REAL NOT NULL DEFAULT 1.0, author_sort TEXT COLLATE NOCASE, {isbn}lccn TEXT DEFAULT "" COLLATE NOCASE,
  path TEXT NOT NULL DEFAULT "", flags INTEGER NOT NULL DEFAULT 1, uuid TEXT, has_cover BOOL DEFAULT 0,
  last_modified TIMESTAMP NOT NULL DEFAULT "2000-01-01 00:00:00+00:00");
CREATE TABLE books_authors_link ( id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL,
  UNIQUE(book, author));
CREATE TABLE books_series_link ( id INTEGER PRIMARY KEY, book INTEGER NOT NULL, series INTEGER NOT NULL, UNIQUE(book));
CREATE TABLE books_tags_link ( id INTEGER PRIMARY KEY, book INTEGER NOT NULL, tag INTEGER NOT NULL, UNIQUE(book, tag));
CREATE TABLE comments ( id INTEGER PRIMARY KEY, book INTEGER NOT NULL, text TEXT NOT NULL COLLATE NOCASE, UNIQUE(book));
CREATE TABLE data ( id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL COLLATE NOCASE,
  uncompressed_size INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(book, format));
CREATE TABLE series ( id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT COLLATE NOCASE,
  link TEXT NOT NULL DEFAULT '', UNIQUE (name));
CREATE TABLE tags ( id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, link TEXT NOT NULL DEFAULT '',
  UNIQUE (name));
CREATE TABLE preferences(id INTEGER PRIMARY KEY, key TEXT NOT NULL, val TEXT NOT NULL, UNIQUE(key));
CREATE TABLE library_id ( id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, UNIQUE(uuid));
CREATE TABLE custom_columns ( id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL, name TEXT NOT NULL,
  datatype TEXT NOT NULL, mark_for_delete BOOL DEFAULT 0 NOT NULL, editable BOOL DEFAULT 1 NOT NULL,
  display TEXT DEFAULT "{{}}" NOT NULL, is_multiple BOOL DEFAULT 0 NOT NULL, normalized BOOL NOT NULL, UNIQUE(label));
CREATE TABLE custom_column_1 ( id INTEGER PRIMARY KEY AUTOINCREMENT, book INTEGER, value INTEGER NOT NULL, UNIQUE(book));
CREATE TABLE custom_column_2 ( id INTEGER PRIMARY KEY AUTOINCREMENT, book INTEGER, value BOOL NOT NULL DEFAULT 0,
  UNIQUE(book));
CREATE TABLE custom_column_3 ( id INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT NOT NULL COLLATE NOCASE, link TEXT NOT NULL DEFAULT "", UNIQUE(value));
CREATE TABLE books_custom_column_3_link( id INTEGER PRIMARY KEY AUTOINCREMENT, book INTEGER NOT NULL,
  value INTEGER NOT NULL, UNIQUE(book, value));
INSERT INTO custom_columns (id, label, name, datatype, normalized) VALUES
  (1, 'pages', 'Pages', 'int', 0), (2, 'read', 'Read', 'bool', 0), (3, 'shelf', 'Shelf', 'text', 1),
  (4, 'gone', 'Gone', 'int', 0);
UPDATE custom_columns SET mark_for_delete = 1 WHERE id = 4;
CREATE VIEW meta AS SELECT id, title,
  (SELECT sortconcat(bal.id, name) FROM books_authors_link AS bal JOIN authors ON(author = authors.id)
   WHERE book = books.id) authors,
  (SELECT concat(name) FROM tags WHERE tags.id IN (SELECT tag from books_tags_link WHERE book=books.id)) tags,
  timestamp, series_index, sort, author_sort, path FROM books;
CREATE VIEW tag_browser_tags AS SELECT id, name, (SELECT COUNT(id) FROM books_tags_link WHERE tag=tags.id) count,
  (SELECT AVG(ratings.rating) FROM books_tags_link AS tl, books_ratings_link AS bl, ratings
   WHERE tl.tag=tags.id AND bl.book=tl.book AND ratings.id = bl.rating AND ratings.rating <> 0) avg_rating,
  name AS sort FROM tags;
CREATE TRIGGER books_insert_trg AFTER INSERT ON books
  BEGIN UPDATE books SET sort=title_sort(NEW.title),uuid=uuid4() WHERE id=NEW.id; END;
CREATE TRIGGER books_update_trg AFTER UPDATE ON books
  BEGIN UPDATE books SET sort=title_sort(NEW.title) WHERE id=NEW.id AND OLD.title <> NEW.title; END;
CREATE TRIGGER books_delete_trg AFTER DELETE ON books
  BEGIN DELETE FROM books_authors_link WHERE book=OLD.id; DELETE FROM books_tags_link WHERE book=OLD.id;
  DELETE FROM data WHERE book=OLD.id; DELETE FROM comments WHERE book=OLD.id; END;
PRAGMA user_version=25;
)sql";

// Takes the message from the connection's last error, so it has to run right after the call that
// returned rc. ROW and DONE pass because they report progress, not failure.
void check(int rc, sqlite3* db, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
  }
}

// Runs one or several statements separated by semicolons, which lets the whole schema go through
// in a single call. The SQL itself becomes the prefix of the error text.
void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql); }

// Makes an SQL string literal by doubling each single quote: It's becomes 'It''s'. Text values are
// pasted into the statements, so each has to pass through here.
std::string q(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Returns the row id for a name, inserting the row the first time the name is seen. The map
// compares exact bytes while the name columns are unique without regard to case, so Main and main
// in one table would make the second insert throw. The column argument is there for
// custom_column_3, which keeps its text in value.
std::int64_t id_of(std::map<std::string, std::int64_t>& ids, sqlite3* db, const std::string& table,
                   const std::string& name, const std::string& column = "name") {
  if (const auto it = ids.find(name); it != ids.end()) return it->second;
  exec(db, fmt::format("INSERT INTO {} ({}) VALUES ({})", table, column, q(name)));
  return ids[name] = sqlite3_last_insert_rowid(db);
}

// Returns its argument unchanged, with NULL turned into an empty string, so a title's sort value
// equals the title. SQLITE_TRANSIENT makes SQLite copy the text, which need not outlive the call.
void text_result(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = sqlite3_value_text(argv[0]);
  sqlite3_result_text(ctx, t ? reinterpret_cast<const char*>(t) : "", -1, SQLITE_TRANSIENT);
}

// Gives predictable ids: the first call yields 00000000-0000-4000-8000-000000000001. The counter
// is shared by the whole process, so a second library continues the numbering and a test should
// not count on a particular value. The formatted string is a temporary, hence the copy by
// SQLITE_TRANSIENT.
void uuid_result(sqlite3_context* ctx, int, sqlite3_value**) {
  static int n = 0;
  sqlite3_result_text(ctx, fmt::format("00000000-0000-4000-8000-{:012}", ++n).c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

// SQLite keeps functions per connection, so a test that opens the library itself has to call this
// on its own handle before it adds a book or changes a title.
void register_calibre_functions(sqlite3* db) {
  sqlite3_create_function(db, "title_sort", 1, SQLITE_UTF8, nullptr, &text_result, nullptr, nullptr);
  sqlite3_create_function(db, "uuid4", 0, SQLITE_UTF8, nullptr, &uuid_result, nullptr, nullptr);
}

void make_calibre_library(const fs::path& library, const std::vector<CalibreBook>& books, CalibreSchema schema,
                          bool files) {
  fs::create_directories(library);
  sqlite3* db = nullptr;
  // Opening creates the database when there is none. A library that already holds these tables
  // makes the first CREATE TABLE throw.
  check(sqlite3_open((library / "metadata.db").c_str(), &db), db, "open");
  register_calibre_functions(db);
  // The schema is a format string: {isbn} receives either a whole column definition with its
  // trailing comma or nothing, and {{}} comes out as {}. Other literal braces added to it must be
  // doubled too. Views can name functions not registered here, since SQLite resolves them only on
  // use.
  exec(db, fmt::format(fmt::runtime(kSchema),
                       fmt::arg("isbn", schema.isbn_column ? "isbn TEXT DEFAULT \"\" COLLATE NOCASE, " : "")));
  // Without an explicit transaction SQLite would commit after every single insert.
  exec(db, "BEGIN");
  std::map<std::string, std::int64_t> authors, series, tags, shelves;
  std::int64_t id = 0;
  for (const auto& b : books) {
    ++id;
    const std::string first = b.authors.empty() ? "Unknown" : b.authors.front();
    // A book titled Dunes by Ann as the third in the list gets Ann/Dunes (3).
    const std::string path = fmt::format("{}/{} ({})", first, b.title, id);
    std::string author_sort;
    for (const auto& a : b.authors) author_sort += (author_sort.empty() ? "" : " & ") + a;
    // The columns sort and uuid are left out because books_insert_trg fills them in.
    exec(db, fmt::format("INSERT INTO books (id, title, timestamp, pubdate, series_index, author_sort, path, has_cover) "
                         "VALUES ({}, {}, {}, {}, {}, {}, {}, {})",
                         id, q(b.title), q(b.added), q(b.pubdate), b.series_index, q(author_sort), q(path),
                         b.cover ? 1 : 0));
    // The inner id_of call runs while the arguments are built, so the author row exists before the
    // link to it. Naming an author twice in one book breaks UNIQUE(book, author) and throws; tags
    // behave the same way.
    for (const auto& a : b.authors) {
      exec(db, fmt::format("INSERT INTO books_authors_link (book, author) VALUES ({}, {})", id,
                           id_of(authors, db, "authors", a)));
    }
    if (!b.series.empty()) {
      exec(db, fmt::format("INSERT INTO books_series_link (book, series) VALUES ({}, {})", id,
                           id_of(series, db, "series", b.series)));
    }
    for (const auto& t : b.tags) {
      exec(db, fmt::format("INSERT INTO books_tags_link (book, tag) VALUES ({}, {})", id, id_of(tags, db, "tags", t)));
    }
    if (!b.comments.empty()) exec(db, fmt::format("INSERT INTO comments (book, text) VALUES ({}, {})", id, q(b.comments)));
    const std::string stem = fmt::format("{} - {}", b.title, first);
    for (const auto& [format, size] : b.formats) {
      // The size is the one the caller gave, unrelated to the one-byte file written below. The
      // name is stored without an extension.
      exec(db, fmt::format("INSERT INTO data (book, format, uncompressed_size, name) VALUES ({}, {}, {}, {})", id,
                           q(format), size, q(stem)));
      if (files) {
        std::string ext = format;
        // The extension is the format in lower case, so EPUB gives .epub. The cast to unsigned
        // char keeps tolower defined for bytes above 127.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fs::create_directories(library / path);
        std::ofstream(library / path / (stem + "." + ext)) << "x";
      }
    }
    // An unset optional writes no row, so read has three states: no row, 0 and 1.
    if (b.pages) exec(db, fmt::format("INSERT INTO custom_column_1 (book, value) VALUES ({}, {})", id, *b.pages));
    if (b.read) exec(db, fmt::format("INSERT INTO custom_column_2 (book, value) VALUES ({}, {})", id, *b.read ? 1 : 0));
    // Every book shares the one shelf value Main, linked through a separate table as the column is
    // declared normalized.
    exec(db, fmt::format("INSERT INTO books_custom_column_3_link (book, value) VALUES ({}, {})", id,
                         id_of(shelves, db, "custom_column_3", "Main", "value")));
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace testsupport
