// A bug report over a 20 MB engine log with its three rotations against the log-tail
// step alone (the budgeted read of the newest lines and their redaction): the report
// adds the job, the book's records, the two formats' text and the redaction of the
// rest, and must stay within twice the tail step. Times both, alternating; prints the
// ratio of the medians; exits 1 when it is above 2.
//   bench_bug_report [rounds]     (default 30)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bug_report/report.hpp"
#include "common/sqlite.hpp"
#include "common/state_schema.hpp"
#include "redact/redact.hpp"
#include "timing.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr double kLimit = 2.0;
constexpr std::size_t kLogBytes = 20u * 1024 * 1024;
constexpr std::size_t kRotationBytes = 1024 * 1024;

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "bench_bug_report: %s\n", what.c_str());
  std::exit(2);
}

// Lines as the engine writes them, with a path and a key-shaped token now and then.
void write_log(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < bytes; ++i) {
    std::string line = fmt::format("2026-12-18T11:{:02}:{:02}Z [engine] chapter {} of 240 translated in 4.{} s, {} tokens",
                                   i / 60 % 60, i % 60, i % 240, i % 10, 1000 + i % 5000);
    if (i % 50 == 0) line += " output /home/alice/Books/Out.epub";
    if (i % 97 == 0) line += " Authorization: Bearer sk-proj-" + std::string(40, 'x');
    line += '\n';
    out << line;
    written += line.size();
  }
}


}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc, argv);
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarno-bench-bug-report-{}", ::getpid());
  const fs::path data = dir / "data";
  const std::string book = "0123456789ab";
  fs::create_directories(data / book);
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  ::setenv("TARNO_STATE_DB", (data / "state.db").c_str(), 1);
  {
    auto conn = util::sqlite::Connection::open_readwrite(data / "state.db");
    must(conn.has_value(), conn ? "" : conn.error());
    must(util::create_state_schema(*conn).has_value(), "schema");
    must(conn->exec(fmt::format("INSERT INTO job_state (job_id, epub_id, status, error, model, cost_usd, updated_at) "
                                "VALUES ('j', '{}', 'failed', 'HTTP 401 at /home/alice/x', 'gpt-5.4', 1.25, 1)",
                                book))
             .has_value(),
         "job row");
  }
  std::ofstream(data / book / "meta.json") << R"({"title": "T", "author": "A", "filename": "f.epub"})";
  std::ofstream(data / book / "batch_metadata.json") << R"({"output_path": "/home/alice/o.epub", "state": "done"})";
  write_log(data / "sidecar.log", kLogBytes);
  for (int g = 1; g <= bug_report::kLogRotations; ++g) write_log(data / fmt::format("sidecar.log.{}", g), kRotationBytes);

  const json app_state{{"target_language", "German"}, {"zoom_scale", 1}};
  volatile std::size_t sink = 0;
  const auto medians = bench::alternating_medians(rounds, {
      [&](int r) {
        auto text = bug_report::get_bug_report("j", app_state, r % 2 ? "plaintext" : "markdown");
        must(text.has_value(), text ? "" : text.error());
        sink = sink + text->size();
      },
      [&](int) { sink = sink + redact::redact_report(bug_report::read_log_tail(data)).size(); },
  });
  fs::remove_all(dir);
  const double ratio = medians[0] / medians[1];
  std::printf("get_bug_report: %.2f ms, log tail step alone %.2f ms, ratio %.2f\n", medians[0] / 1000, medians[1] / 1000,
              ratio);
  if (ratio > kLimit) {
    std::printf("above the limit of %.1f\n", kLimit);
    return 1;
  }
  return 0;
}
