// Overhead of the library list and the statistics over the bare reads they need.
// Makes a data folder of 1,000 books (meta.json, summaries, a glossary, polished
// files, cost records, batch results; a job row each, 100 provider batches; a
// ratings store), then times, alternating, each command against the same work done
// bare: the same directory walks, the same files read and parsed as JSON, the same
// SQL stepped through the raw SQLite API, nothing checked or built. Prints the ratio
// of the medians; exits 1 when one is above 2.
//   bench_library [rounds]     (default 30)

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"
#include "common/state_schema.hpp"
#include "db/library.hpp"
#include "db/statements.hpp"
#include "db/stats.hpp"
#include "timing.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kBooks = 1'000;
// The first kBatches books get a batch, so this must not exceed kBooks.
constexpr int kBatches = 100;
constexpr double kLimit = 2.0;

// Exit code 2 marks a benchmark that could not run, apart from 1 for a ratio above the limit.
void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "bench_library: %s\n", what.c_str());
  std::exit(2);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Twelve hex digits padded with zeros, so book 255 becomes 0000000000ff. The same id names the
// folder, the database rows and the ratings entry.
std::string book_id(int i) { return fmt::format("{:012x}", i); }

// Varies the books by the remainder of their index, so that the data is the same on every run and
// both sides of the comparison meet every mix of present and absent files. bare_library and
// bare_stats name these files literally, so a file renamed here must be renamed there too.
void fill(const fs::path& data) {
  auto conn = util::sqlite::Connection::open_readwrite(data / "state.db");
  must(conn.has_value(), conn ? "" : conn.error());
  must(conn->exec("PRAGMA journal_mode=WAL").has_value(), "WAL");
  must(util::create_state_schema(*conn).has_value(), "schema");
  // One transaction holds all the inserts up to the COMMIT after the loop; otherwise each row
  // would be a commit of its own and filling would be much slower.
  must(conn->exec("BEGIN").has_value(), "begin");
  json ratings = json::object();
  for (int i = 0; i < kBooks; ++i) {
    const std::string id = book_id(i);
    const fs::path book = data / id;
    // Books lie an hour apart: book 2 finishes 7,200 seconds after book 0.
    const double t = 1.7e9 + i * 3600.0;
    write(book / "meta.json", json{{"title", fmt::format("Book {}", i)}, {"author", "A. Writer"}, {"language", "English"},
                                   {"target_language", i % 3 ? "German" : "French"},
                                   {"uploaded_at", "2025-01-02T03:04:05Z"}, {"cover", "cover.jpg"}}
                                  .dump(2));
    const std::string output = (book / "Book (German).epub").string();
    write(output, "epub");
    // Books 0, 10, 20 and so on stay untranslated, 100 of the 1,000. They get a glossary cost
    // record in place of the production summary, which is the case bare_library's extra parse
    // covers.
    const bool translated = i % 10 != 0;
    if (translated) {
      write(book / "production_summary.json",
            json{{"model", i % 2 ? "gpt-5.4" : "claude-sonnet-4-6"}, {"model_label", "Label"}, {"mode", i % 4 ? "standard" : "batch"},
                 {"cost_usd", 0.1 * (i % 17)}, {"glossary_cost_usd", 0.01}, {"cost_estimate_usd", 1.0},
                 {"started_at", t - 600}, {"finished_at", t}, {"translatable_chapters", 20}, {"total_chapters", 22},
                 {"untranslated_blocks", i % 13 == 0 ? 3 : 0},
                 {"usage_by_model", {{"gpt-5.4", {{"prompt_tokens", 120000}, {"completion_tokens", 90000}}}}}}
                .dump(2));
    } else {
      write(book / "calibration_glossary_1.json", R"({"job_kind": "glossary", "total_cost_usd": 0.05})");
    }
    json glossary = {{"names", json::array()}, {"terms", json::array()}, {"extracted_by", {{"names", "gpt-5.4"}}}};
    for (int n = 0; n < 40; ++n) glossary["names"].push_back({{"source", fmt::format("Name{}", n)}, {"target", "X"}});
    write(book / "glossary.json", glossary.dump(2));
    if (i % 5 == 0) {
      write(book / "polish_summary.json", R"({"model": "gpt-5.4", "cost_usd": 0.2, "intensity": "light", "mode": "polish"})");
      write(book / "Book (Polished).epub", "epub");
    }
    for (int c = 0; c < 20; ++c) write(book / "chapters" / fmt::format("c{}.xhtml", c), "<p/>");
    // The test for 9 comes first, so book 99, divisible by both 9 and 11, is cancelled; book 22 is
    // failed and book 1 complete.
    const char* status = i % 9 == 0 ? "cancelled" : i % 11 == 0 ? "failed" : "complete";
    must(conn->exec(fmt::format("INSERT INTO job_state (job_id, epub_id, status, job_kind, output_path, target_language, "
                                "updated_at) VALUES ('job-{}', '{}', '{}', 'translate', '{}', 'German', {})",
                                i, id, status, output, t))
             .has_value(),
         "job row");
    if (i < kBatches) {
      json extra = {{"model", "gpt-5.4"}, {"custom_id_map", json::object()}, {"untranslated_blocks", 3},
                    {"batch_progress", {{"completed", 20}}}};
      json texts = json::object();
      for (int c = 0; c < 20; ++c) {
        extra["custom_id_map"][fmt::format("r{}", c)] = fmt::format("c{}", c);
        // Every third text is empty, from r0 to r18, which makes 7 of the 20 results blank.
        texts[fmt::format("r{}", c)] = c % 3 ? "text" : "";
      }
      write(book / "batch_raw" / "results.json", json{{"text_by_custom_id", texts}}.dump());
      // The batch row is dated one second after the same book's job row, so the two never tie on
      // updated_at.
      must(conn->exec(fmt::format("INSERT INTO batch_state (epub_id, status, provider, kind, provider_batch_id, "
                                  "output_path, extra, updated_at) VALUES ('{}', '{}', 'openai', 'translate', 'pb', "
                                  "'{}', '{}', {})",
                                  id, i % 2 ? "finalized" : "failed", output, extra.dump(), t + 1))
               .has_value(),
           "batch row");
    }
    // Ratings gather in one object keyed by book id, 250 entries in all, and are written once
    // after the loop.
    if (i % 4 == 0) ratings[id] = {{"translate", {{"rating", "good"}, {"rated_at", t}, {"model", "gpt-5.4"}}}};
  }
  must(conn->exec("COMMIT").has_value(), "commit");
  write(data / "ratings.json", ratings.dump(2));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file read and parsed, as both sides must do.
std::size_t parse(const fs::path& path) {
  // With exceptions off, a missing file reads as empty text and gives a discarded value, counted
  // as 0. The callers rely on this for books without a polish or production summary.
  const json v = json::parse(read_bytes(path), nullptr, false);
  return v.is_discarded() ? 0 : v.size();
}

// Opens a connection of its own, runs the two table checks and then the given query. The sum it
// returns has no meaning beyond keeping the reads in use.
std::size_t sql_rows(const fs::path& db, std::string_view sql) {
  sqlite3* conn = nullptr;
  must(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
  sqlite3_stmt* stmt = nullptr;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (auto q : {db::sql::kBatchTableExists, db::sql::kJobTableExists, sql}) {
    // The length is passed because a string_view need not end in a null byte.
    sqlite3_prepare_v2(conn, q.data(), static_cast<int>(q.size()), &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      // Asking for the byte count makes SQLite fetch each column, and turn numbers into text, so
      // the row is really read and not just stepped over.
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return rows + bytes;
}

// The walk of the data folder and of each book folder, with `per_book` for the files.
std::size_t walk(const fs::path& data, const std::function<std::size_t(const fs::path&)>& per_book) {
  std::size_t n = parse(data / "ratings.json");
  for (const auto& entry : fs::directory_iterator(data)) {
    // Passes over state.db and ratings.json, which are not folders, and any folder without
    // meta.json.
    if (!entry.is_directory() || !fs::exists(entry.path() / "meta.json")) continue;
    for (const auto& f : fs::directory_iterator(entry.path())) n += f.path().filename().native().size();
    n += per_book(entry.path());
  }
  return n;
}

std::size_t bare_library(const fs::path& data) {
  // Each query goes through a separate sql_rows call, so this side opens the database twice and
  // repeats the table checks.
  std::size_t n = sql_rows(data / "state.db", db::sql::kLibraryBatches) + sql_rows(data / "state.db", db::sql::kLibraryJobs);
  return n + walk(data, [](const fs::path& book) {
           std::size_t m = parse(book / "meta.json") + parse(book / "polish_summary.json");
           // The file is parsed whether or not it exists; the flag decides further down whether
           // the glossary cost record is read in its place.
           const bool summary = fs::exists(book / "production_summary.json");
           m += parse(book / "production_summary.json");
           m += fs::exists(book / "Book (German).epub") + fs::exists(book / "glossary.json");
           if (!summary) m += parse(book / "calibration_glossary_1.json");
           if (fs::exists(book / "batch_raw")) {
             for (const auto& f : fs::directory_iterator(book / "batch_raw")) m += parse(f.path());
           }
           return m;
         });
}

std::size_t bare_stats(const fs::path& data) {
  // No SQL here: the bare side of the statistics is the walk, the ratings and three JSON files a
  // book.
  return walk(data, [](const fs::path& book) {
    return parse(book / "production_summary.json") + parse(book / "meta.json") + parse(book / "polish_summary.json");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc, argv);
  const fs::path data = fs::temp_directory_path() / fmt::format("tarno-bench-library-{}", ::getpid());
  fs::create_directories(data);
  fill(data);
  const fs::path db = data / "state.db";
  // Volatile writes keep the compiler from dropping the bare reads, whose results nothing else
  // uses.
  volatile std::size_t sink = 0;
  std::size_t listed = 0;
  // The order of these four fixes the indexes below: 0 over 1 is the library ratio, 2 over 3 the
  // statistics ratio.
  const auto medians = bench::alternating_medians(rounds, {
      [&](int) {
        auto l = db::list_library(db);
        must(l.has_value(), l ? "" : l.error());
        listed = l->size();
      },
      [&](int) { sink = sink + bare_library(data); },
      [&](int) { sink = sink + db::compute_stats(db).size(); },
      [&](int) { sink = sink + bare_stats(data); },
  });
  fs::remove_all(data);
  // Checked after the folder is removed, so a wrong count does not leave it behind. A listing that
  // skipped books would look fast, hence the check before any ratio is printed.
  must(listed == kBooks, fmt::format("listed {} books", listed));
  const double lib_ratio = medians[0] / medians[1];
  const double stats_ratio = medians[2] / medians[3];
  std::printf("list_library: %.1f ms, bare reads %.1f ms, ratio %.2f\n", medians[0] / 1000, medians[1] / 1000, lib_ratio);
  std::printf("get_stats:    %.1f ms, bare reads %.1f ms, ratio %.2f\n", medians[2] / 1000, medians[3] / 1000,
              stats_ratio);
  // Either ratio alone fails the run; exactly 2.0 still passes.
  if (lib_ratio > kLimit || stats_ratio > kLimit) {
    std::printf("above the limit of %.1f\n", kLimit);
    return 1;
  }
  return 0;
}
