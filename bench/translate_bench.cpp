// Throughput of a whole-book translation: the real, already started engine translates a 120-chapter
// book against the fake provider answering each request after 200 ms, 6 chapters at
// once. The ideal is ceil(120 / 6) × 200 ms; prints wall time ÷ ideal time and the
// engine's peak resident memory. A second run has the provider refuse 10 % of the
// requests with 429 (retry-after 1 s) and 5 % with 500, and prints its wall time ÷ the
// clean run's. Exits 1 when the ratio is above 1.15, the memory reaches 200 MB or the
// refused run takes more than 2.5 times the clean one.
//   bench_translate [chapters] [paragraphs per chapter]   (defaults 120 and 30; TARNO_SIDECAR picks the engine)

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
constexpr double kRatioLimit = 1.15;
constexpr double kMemoryLimitMb = 200;
constexpr double kRateLimitedShare = 0.10;
constexpr double kServerErrorShare = 0.05;
constexpr double kStormRatioLimit = 2.5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_translate: %s\n", what.c_str());
  std::exit(2);
}

struct Measured {
  double wall = 0;
  double rss = 0;
  std::size_t requests = 0;
};

Measured measure(int chapters, int paragraphs, bool refusals) {
  const fs::path scratch = fs::temp_directory_path() / fmt::format("tarno-bench-translate-{}-{}", ::getpid(), refusals ? "storm" : "clean");
  fs::create_directories(scratch / "data");
  const fs::path epub = scratch / "book.epub";
  const fs::path db = scratch / "data" / "state.db";
  testsupport::write_fixture_epub(epub, testsupport::numbered_book(chapters, paragraphs));

  auto fake = fake_provider::FakeProvider::start();
  if (!fake) die(fake.error());
  (*fake)->set_latency(kLatency);
  if (refusals) {
    (*fake)->set_retry_after("1");
    (*fake)->set_fault_shares(kRateLimitedShare, kServerErrorShare);
  }

  const nlohmann::ordered_json start = {{"cmd", "start"}, {"job_id", "bench-1"}, {"epub_path", epub.string()},
                                        {"target", "German"}, {"model", "gpt-5.4-mini"}, {"glossary_mode", "off"},
                                        {"polish_mode", "off"}, {"polish_intensity", "standard"},
                                        {"polish_custom_instructions", ""}, {"translate_custom_instructions", ""},
                                        {"output_path", (scratch / "out.epub").string()},
                                        {"chapter_concurrency", kConcurrency}};
  // The engine is long-lived: the page's work reaches one that has started. Timing
  // begins once it has its database ready.
  bench::EngineProcess engine("bench_translate", TARNO_ENGINE_BIN, db,
                              {"PATH=/usr/bin:/bin", "HOME=" + scratch.string(), "TARNO_STATE_DB=" + db.string(),
                               "OPENAI_API_KEY=sk-bench-key-0000000000000000",
                               "TARNO_TEST_OPENAI_BASE_URL=" + (*fake)->url("/v1")});
  const auto began = std::chrono::steady_clock::now();
  engine.send(start.dump());
  const std::string status = engine.wait_end("bench-1");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double rss = engine.peak_rss_mb();
  engine.shutdown();
  if (!std::getenv("TARNO_BENCH_KEEP")) fs::remove_all(scratch);
  if (!status.starts_with("complete")) die("the run did not complete: " + status);

  return {wall, rss, (*fake)->requests().size()};
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 120;
  const int paragraphs = argc > 2 ? std::atoi(argv[2]) : 30;
  const Measured clean = measure(chapters, paragraphs, false);
  const double rounds = static_cast<double>((chapters + kConcurrency - 1) / kConcurrency);
  const double ideal = rounds * std::chrono::duration<double>(kLatency).count();
  const double ratio = clean.wall / ideal;
  std::printf("chapters %d x %d paragraphs, %d at once, %lld ms per answer, %zu requests\n", chapters, paragraphs,
              kConcurrency, static_cast<long long>(kLatency.count()), clean.requests);
  std::printf("wall %.3f s / ideal %.3f s = %.3f (limit %.2f)\n", clean.wall, ideal, ratio, kRatioLimit);
  std::printf("engine peak RSS %.1f MB (limit %.0f MB)\n", clean.rss, kMemoryLimitMb);
  std::fflush(stdout);
  const Measured storm = measure(chapters, paragraphs, true);
  const double storm_ratio = storm.wall / clean.wall;
  std::printf("with %.0f %% 429 (retry-after 1 s) and %.0f %% 500: wall %.3f s / clean wall %.3f s = %.3f (limit %.2f), "
              "%zu requests\n",
              kRateLimitedShare * 100, kServerErrorShare * 100, storm.wall, clean.wall, storm_ratio, kStormRatioLimit,
              storm.requests);
  return ratio <= kRatioLimit && clean.rss >= 0 && clean.rss < kMemoryLimitMb && storm_ratio <= kStormRatioLimit ? 0 : 1;
}
