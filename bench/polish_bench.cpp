// Throughput of a whole-book polish: the real, already started engine first translates a
// 60-chapter book against the fake provider at once, then polishes it with the reviewer on
// while every answer takes 200 ms, 6 chapters at once. Each chapter is three requests one
// after another (review, edit, review again), so the ideal is ceil(60 / 6) × 3 × 200 ms;
// prints wall time ÷ ideal time and the engine's peak resident memory. Exits 1 when the
// ratio is above 1.15 or the memory reaches 200 MB.
//   bench_polish [chapters] [paragraphs per chapter]   (defaults 60 and 30; TARNO_SIDECAR picks the engine)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_process.hpp"
#include "fake_provider.hpp"
#include "helpers/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kConcurrency = 6;
constexpr auto kLatency = 200ms;
constexpr int kRequestsPerChapter = 3;
constexpr double kRatioLimit = 1.15;
constexpr double kMemoryLimitMb = 200;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_polish: %s\n", what.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 60;
  const int paragraphs = argc > 2 ? std::atoi(argv[2]) : 30;
  const fs::path scratch = fs::temp_directory_path() / fmt::format("tarno-bench-polish-{}", ::getpid());
  fs::create_directories(scratch / "data");
  const fs::path epub = scratch / "book.epub";
  const fs::path db = scratch / "data" / "state.db";
  testsupport::write_fixture_epub(epub, testsupport::numbered_book(chapters, paragraphs));
  auto fake = fake_provider::FakeProvider::start();
  if (!fake) die(fake.error());

  bench::EngineProcess engine("bench_polish", TARNO_ENGINE_BIN, db,
                              {"PATH=/usr/bin:/bin", "HOME=" + scratch.string(), "TARNO_STATE_DB=" + db.string(),
                               "OPENAI_API_KEY=sk-bench-key-0000000000000000",
                               "TARNO_TEST_OPENAI_BASE_URL=" + (*fake)->url("/v1")});

  const nlohmann::ordered_json translate = {
      {"cmd", "start"}, {"job_id", "bench-translate"}, {"epub_path", epub.string()}, {"target", "German"},
      {"model", "gpt-5.4-mini"}, {"glossary_mode", "off"}, {"polish_mode", "off"}, {"polish_intensity", "standard"},
      {"polish_custom_instructions", ""}, {"translate_custom_instructions", ""}, {"chapter_concurrency", 8}};
  engine.send(translate.dump());
  if (const std::string status = engine.wait_end("bench-translate"); !status.starts_with("complete"))
    die("the translation did not complete: " + status);
  const std::string epub_id =
      engine.query_text("SELECT coalesce(epub_id, '') FROM job_state WHERE job_id = ?1", "bench-translate");

  (*fake)->set_latency(kLatency);
  const std::size_t before = (*fake)->requests().size();
  const nlohmann::ordered_json polish = {
      {"cmd", "start_polish"}, {"job_id", "bench-polish"}, {"epub_id", epub_id}, {"target_language", "German"},
      {"model", "gpt-5.4-mini"}, {"intensity", "standard"}, {"custom_instructions", ""},
      {"output_path", (scratch / "polished.epub").string()}, {"chapter_concurrency", kConcurrency}};
  const auto began = std::chrono::steady_clock::now();
  engine.send(polish.dump());
  const std::string status = engine.wait_end("bench-polish");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double rss = engine.peak_rss_mb();
  engine.shutdown();
  const std::size_t requests = (*fake)->requests().size() - before;
  if (!std::getenv("TARNO_BENCH_KEEP")) fs::remove_all(scratch);
  if (!status.starts_with("complete")) die("the polish did not complete: " + status);

  const double rounds = static_cast<double>((chapters + kConcurrency - 1) / kConcurrency) * kRequestsPerChapter;
  const double ideal = rounds * std::chrono::duration<double>(kLatency).count();
  const double ratio = wall / ideal;
  std::printf("polish of %d chapters x %d paragraphs, %d at once, %lld ms per answer, %zu requests\n", chapters,
              paragraphs, kConcurrency, static_cast<long long>(kLatency.count()), requests);
  std::printf("wall %.3f s / ideal %.3f s = %.3f (limit %.2f)\n", wall, ideal, ratio, kRatioLimit);
  std::printf("engine peak RSS %.1f MB (limit %.0f MB)\n", rss, kMemoryLimitMb);
  return ratio <= kRatioLimit && rss >= 0 && rss < kMemoryLimitMb ? 0 : 1;
}
