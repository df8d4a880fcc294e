#pragma once
// A Calibre library made by code: metadata.db with Calibre's schema (tables, the views
// and triggers that call Calibre's own SQL functions, two custom columns) and the
// books given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace testsupport {

struct CalibreBook {
  CalibreBook(std::string t, std::vector<std::string> a, std::vector<std::pair<std::string, std::int64_t>> f = {})
      : title(std::move(t)), authors(std::move(a)), formats(std::move(f)) {}
  std::string title;
  std::vector<std::string> authors;
  std::string series;
  double series_index = 1.0;
  std::vector<std::pair<std::string, std::int64_t>> formats;  // format, size in bytes
  std::vector<std::string> tags;
  std::string comments;
  bool cover = false;
  std::optional<std::int64_t> pages;  // custom int column #pages
  std::optional<bool> read;           // custom bool column #read
  std::string added = "2024-01-01 10:00:00+00:00";
  std::string pubdate = "0101-01-01 00:00:00+00:00";
};

struct CalibreSchema {
  bool isbn_column = true;  // recent Calibre versions dropped books.isbn
};

// Writes <library>/metadata.db (and the book folders with their format files, when
// `files`); the book ids are 1, 2, ... in the order given.
void make_calibre_library(const std::filesystem::path& library, const std::vector<CalibreBook>& books,
                          CalibreSchema schema = {}, bool files = false);

// Registers stand-ins for the SQL functions Calibre's triggers call, so that a test can
// write to the library as Calibre would.
void register_calibre_functions(sqlite3* db);

}  // namespace testsupport
