// Overhead of the state-database commands the page polls most, over the bare
// SQLite work they do. Fills a state database with 10,000 jobs (3 running, 10
// interrupted, 50 provider batches), then times, alternating, each command against
// the same statements run through the raw SQLite API on a fresh read-only
// connection (rows stepped, columns fetched, nothing checked or built). Prints the
// ratio of the medians per command; exits 1 when one is above 3.
//   bench_state_db [calls]     (default 2000)

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/commands.hpp"
#include "db/statements.hpp"
#include "common/sqlite.hpp"
#include "common/state_schema.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kJobs = 10'000;
constexpr int kRunning = 3;
constexpr int kInterrupted = 10;
constexpr int kBatches = 50;
constexpr double kLimit = 3.0;

// The index appears in hex in both the first and last group, so ids are unique and repeatable: job
// 5000 is 00001388-0000-4000-8000-000000001388.
std::string job_id(int i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i); }
std::string book_id(int i) { return fmt::format("{:012x}", i); }

// Ends the process with 2, which keeps a broken setup apart from the 1 that reports a ratio over
// the limit.
void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "bench_state_db: %s\n", what.c_str());
  std::exit(2);
}

void fill(const fs::path& folder) {
  auto conn = util::sqlite::Connection::open_readwrite(folder / "state.db");
  must(conn.has_value(), conn ? "" : conn.error());
  must(conn->exec("PRAGMA journal_mode=WAL").has_value(), "WAL");
  must(util::create_state_schema(*conn).has_value(), "schema");
  // One transaction holds every insert, so the 10,050 rows share a single commit instead of paying
  // for one each.
  must(conn->exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < kJobs; ++i) {
    // The last rows are the live ones: 9997 to 9999 run, 9987 to 9996 are interrupted, and every
    // earlier row is failed when its index divides by 7, otherwise complete.
    const bool running = i >= kJobs - kRunning;
    const bool interrupted = !running && i >= kJobs - kRunning - kInterrupted;
    const char* status = running ? "running" : interrupted ? "interrupted" : (i % 7 == 0 ? "failed" : "complete");
    // Jobs are submitted a minute apart, so a higher index is also a later job; each one that is
    // not running finishes 600 s after its start.
    const double t = 1.7e9 + i * 60.0;
    // Doubled braces come out as single ones, leaving plain JSON in the text columns. Values that
    // may be NULL bring their own quotes, since quotes in the template would turn NULL into a
    // word.
    const std::string sql = fmt::format(
        "INSERT INTO job_state (job_id, status, phase, phase_label, epub_id, job_kind, target_language, model, "
        "provider, mode, cancelled, current_chapter, total_chapters, error, output_path, submitted_at, finished_at, "
        "updated_at, usage_by_model, glossary_cost_usd, cost_usd, extra) VALUES ('{}', '{}', '{}', '{}', '{}', "
        "'translate', 'de', 'claude-sonnet-4-6', 'anthropic', 'realtime', 0, {}, 24, {}, '/home/a/Books/{}.de.epub', "
        "{}, {}, {}, '{{\"claude-sonnet-4-6\":{{\"input\":120000,\"output\":98000}}}}', 0.12, {}, "
        R"('{{"journey":{{"glossary":true,"voice":true}},"phase_label_key":"phase.translating","chapters_done":{},)"
        R"("done_indices":[0,1,2,3,4,5,6,7,8,9,10,11],"chapter_labels":["One","Two","Three","Four"]}}'))",
        job_id(i), status, running ? "translating" : "done", running ? "Translating" : "Done", book_id(i), i % 24,
        i % 7 == 0 ? "'Error code: 529 - overloaded'" : "NULL", book_id(i), t,
        running ? std::string("NULL") : fmt::format("{}", t + 600), t + 600, 0.01 * (i % 300), i % 24);
    must(conn->exec(sql).has_value(), "insert job");
  }
  for (int b = 0; b < kBatches; ++b) {
    // The first backs a running job; the others are old finalized batches, most of them seen.
    const int owner = b == 0 ? kJobs - 1 : b * 150;
    // Batch 0 belongs to running job 9999. The others belong to jobs 150 to 7350, all below the
    // interrupted range, and those whose number divides by 5 stay unseen.
    const std::string sql = fmt::format(
        "INSERT INTO batch_state (epub_id, job_id, status, kind, provider, provider_batch_id, output_path, "
        "total_chapters, submitted_at, finalized_at, seen_at, updated_at, next_check_at, extra) VALUES "
        "('{}', '{}', '{}', NULL, 'openai', 'batch_{}', '/home/a/Books/{}.epub', 24, {}, {}, {}, {}, NULL, "
        R"('{{"model":"gpt-5","batch_progress":{{"total":30,"completed":{},"succeeded":{},"failed":0}}}}'))",
        book_id(owner), job_id(owner), b == 0 ? "polling" : "finalized", b, book_id(owner), 1.7e9 + b,
        b == 0 ? "NULL" : fmt::format("{}", 1.7e9 + b + 100), b % 5 == 0 ? "NULL" : "1.8e9", 1.7e9 + b, b % 30,
        b % 30);
    must(conn->exec(sql).has_value(), "insert batch");
  }
  must(conn->exec("COMMIT").has_value(), "commit");

  // Only the 13 running and interrupted jobs get a book folder with a meta.json beside the
  // database.
  for (int i = kJobs - kRunning - kInterrupted; i < kJobs; ++i) {
    fs::create_directories(folder / book_id(i));
    std::ofstream(folder / book_id(i) / "meta.json")
        << nlohmann::json{{"title", fmt::format("Book {}", i)}, {"author", "A. Writer"}, {"language", "en"},
                          {"chapters", 24}}
               .dump();
  }
}

// --- the bare work: the same statements through the raw API ---

struct Bare {
  sqlite3* db = nullptr;
  explicit Bare(const fs::path& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Uses the timeout constant of the shared SQLite wrapper, so the bare side is set up with the
    // same figure.
    sqlite3_busy_timeout(db, util::sqlite::kBusyTimeoutMs);
  }
  ~Bare() { sqlite3_close_v2(db); }

  // Steps every row and fetches every column as its own storage class.
  std::size_t run(std::string_view sql, const char* param = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    // Preparing happens inside every run, so the cost of compiling the SQL counts as part of the
    // bare work.
    sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so param must stay alive until
    // the statement is finalized below.
    if (param) sqlite3_bind_text(stmt, 1, param, -1, SQLITE_STATIC);
    // Folding each value into one sum gives the fetches a visible result: a row holding the
    // integer 3 and the text "done" adds 7. NULLs and blobs add nothing.
    std::size_t seen = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER: seen += static_cast<std::size_t>(sqlite3_column_int64(stmt, c)); break;
          case SQLITE_FLOAT: seen += static_cast<std::size_t>(sqlite3_column_double(stmt, c) > 0); break;
          case SQLITE_TEXT:
            sqlite3_column_text(stmt, c);
            seen += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
            break;
          default: break;
        }
      }
    }
    sqlite3_finalize(stmt);
    return seen;
  }
};

// The same table test in two forms: the name formatted into the SQL, or bound as ?1. Each bare
// function uses one of them.
constexpr std::string_view kLiteralTest = "SELECT 1 FROM sqlite_master WHERE type='table' AND name='{}'";
constexpr std::string_view kParamTest = "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1";

std::size_t bare_job_status(const fs::path& db, const std::string& id) {
  // The temporary connection lives until the end of this expression, so each call opens, queries
  // and closes its own.
  return Bare(db).run(db::sql::kJobStatus, id.c_str());
}

std::size_t bare_active_runs(const fs::path& db) {
  // All four statements share this one connection, so a call pays for opening it once.
  Bare bare(db);
  return bare.run(fmt::format(kLiteralTest, "job_state")) + bare.run(fmt::format(kLiteralTest, "batch_state")) +
         bare.run(db::sql::kInFlightBatches) + bare.run(db::sql::kActiveRuns);
}

std::size_t bare_interrupted_jobs(const fs::path& db) {
  Bare bare(db);
  return bare.run(kParamTest, "batch_state") + bare.run(kParamTest, "glossary_batch_state") +
         bare.run(db::sql::interrupted_jobs(true, true));
}

// A failed command ends the bench here, so a quick error never enters the timings as a fast
// answer.
std::size_t answered(const db::commands::Result& r) {
  must(r.has_value(), r ? "" : r.error());
  return r->size();
}

// Takes a copy because sorting reorders it. An even count averages the middle two: 1, 2, 3, 10
// gives 2.5, so one slow outlier barely matters.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double micros(F&& f) {
  // The steady clock cannot be set back during a measurement, and the double keeps fractions:
  // 1,500 ns is 1.5.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  // The process id keeps benches running at the same time in separate folders.
  const fs::path folder = fs::temp_directory_path() / fmt::format("tarno-bench-state-db-{}", ::getpid());
  fs::create_directories(folder);
  const fs::path state_db = folder / "state.db";
  // The database is filled before any command runs; the calls below pass no path, only the
  // environment variable set next names it.
  fill(folder);
  ::setenv("TARNO_STATE_DB", state_db.c_str(), 1);
  // Job 5000 is a completed one, far from the live rows at the end of the table.
  const std::string some_job = job_id(kJobs / 2);

  struct Pair {
    const char* command;
    std::function<void()> call, bare;
  };
  // Collects the results of both sides; the lambdas hold it by reference.
  std::size_t sink = 0;
  const Pair pairs[] = {
      {"list_active_runs", [&] { sink += answered(db::commands::list_active_runs()); },
       [&] { sink += bare_active_runs(state_db); }},
      {"get_job_status", [&] { sink += answered(db::commands::get_job_status(some_job)); },
       [&] { sink += bare_job_status(state_db, some_job); }},
      {"get_interrupted_jobs", [&] { sink += answered(db::commands::get_interrupted_jobs()); },
       [&] { sink += bare_interrupted_jobs(state_db); }},
  };

  std::printf("state database: %d jobs (%d running, %d interrupted), %d batches; %d calls each\n", kJobs, kRunning,
              kInterrupted, kBatches, calls);
  std::printf("bare = the same statements through the raw SQLite API on a fresh read-only connection\n");
  bool within = true;
  for (const Pair& p : pairs) {
    for (int i = 0; i < 100; ++i) {  // warm the page cache and the allocator
      p.call();
      p.bare();
    }
    std::vector<double> call_us, bare_us;
    // Command and bare run take turns within each pass, so a slow spell of the machine falls on
    // both medians.
    for (int i = 0; i < calls; ++i) {
      call_us.push_back(micros(p.call));
      bare_us.push_back(micros(p.bare));
    }
    const double ratio = median(call_us) / median(bare_us);
    // A ratio of exactly 3 still passes. One miss keeps this false, yet the loop goes on so that
    // every command gets its line.
    within = within && ratio <= kLimit;
    std::printf("%-22s median %8.1f us, bare %8.1f us, ratio %.2f\n", p.command, median(call_us), median(bare_us),
                ratio);
  }
  // With an error code, a failed cleanup does not throw and the verdict is still printed.
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("%s (limit %.0f)\n", within ? "all within the limit" : "OVER THE LIMIT", kLimit);
  // A sum of zero means nothing was read at all, so it exits 2 whatever the ratios say.
  return sink == 0 ? 2 : within ? 0 : 1;
}
