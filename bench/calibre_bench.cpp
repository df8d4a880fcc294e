// The Calibre listing over the bare SQLite reads it needs. Makes a library of 5,000
// books (authors, series, tags, formats, descriptions, two custom columns) with
// Calibre's schema, then times, alternating, the listing against the same SQL stepped
// through the raw SQLite API with nothing built. Prints the ratio of the medians; exits
// 1 when it is above 2.
//   bench_calibre [rounds]     (default 30)

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/calibre/calibre.hpp"
#include "helpers/calibre_fixture.hpp"
#include "timing.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kBooks = 5'000;
constexpr double kLimit = 2.0;

// The reads the listing makes, stepped and summed.
constexpr const char* kReads[] = {
    "SELECT id, title, path, author_sort, timestamp, pubdate, series_index, has_cover FROM books",
    "SELECT l.book, a.name FROM books_authors_link l JOIN authors a ON a.id = l.author ORDER BY l.id",
    "SELECT l.book, s.name FROM books_series_link l JOIN series s ON s.id = l.series",
    "SELECT l.book, t.name FROM books_tags_link l JOIN tags t ON t.id = l.tag ORDER BY t.name COLLATE NOCASE",
    "SELECT book, text FROM comments",
    "SELECT book, format, uncompressed_size, name FROM data ORDER BY id",
    "SELECT id, label, name, datatype, normalized FROM custom_columns WHERE mark_for_delete = 0 ORDER BY id",
    "SELECT book, value FROM custom_column_1",
    "SELECT book, value FROM custom_column_2",
};

std::size_t bare(const fs::path& db) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::exit(2);
  std::size_t n = 0;
  for (const char* sql : kReads) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) n += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc, argv);
  const fs::path library = fs::temp_directory_path() / fmt::format("tarno-bench-calibre-{}", ::getpid());
  std::vector<testsupport::CalibreBook> books;
  for (int i = 0; i < kBooks; ++i) {
    testsupport::CalibreBook b(fmt::format("Title {}", i), {fmt::format("Author {}", i % 700)});
    if (i % 3 == 0) b.authors.push_back(fmt::format("Editor {}", i % 50));
    if (i % 4 == 0) b.series = fmt::format("Series {}", i % 300);
    b.tags = {fmt::format("Tag {}", i % 40), fmt::format("Genre {}", i % 6)};
    b.formats = {{"EPUB", 400000 + i}};
    if (i % 5 == 0) b.formats.push_back({"PDF", 900000 + i});
    b.comments = fmt::format("<p>The story of book {} in <em>three</em> parts.</p>", i);
    b.cover = i % 2 == 0;
    b.pages = 100 + i % 900;
    b.read = i % 7 == 0;
    books.push_back(std::move(b));
  }
  testsupport::make_calibre_library(library, books);
  const fs::path db = library / "metadata.db";
  volatile std::size_t sink = 0;
  std::size_t count = 0;
  // One buffer for every round, as a caller listing again would keep it.
  std::string reply;
  const auto medians = bench::alternating_medians(rounds, {
      [&](int) {
        reply.clear();
        engine::calibre::read_library(library, {}, reply);
      },
      [&](int) { sink = sink + bare(db); },
  });
  // The reply is checked once, outside the timing.
  count = nlohmann::json::parse(reply)["books"].size();
  fs::remove_all(library);
  if (count != kBooks) {
    std::fprintf(stderr, "bench_calibre: listed %zu books\n", count);
    return 2;
  }
  const double ratio = medians[0] / medians[1];
  std::printf("calibre-list: %.1f ms, bare reads %.1f ms, ratio %.2f\n", medians[0] / 1000, medians[1] / 1000, ratio);
  if (ratio > kLimit) {
    std::printf("above the limit of %.1f\n", kLimit);
    return 1;
  }
  return 0;
}
