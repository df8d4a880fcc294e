// The library and the statistics read what the engine really wrote for a book it
// translated: the native readers against the engine's own records and rows.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "db/library.hpp"
#include "db/stats.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Two views of one run are compared: what the library and statistics readers return, and the job
// row and summary the engine left behind.
TEST(LibraryOfEngineBooks, ATranslatedBookIsListedWithTheEnginesStatusCostsAndOutput) {
  testsupport::EngineSetup s;
  testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(4, 2));
  const fs::path output = s.dir.path() / "out" / "book (German).epub";
  fs::create_directories(output.parent_path());
  {
    // The inner scope ends the engine before the library is read, so the checks see its final
    // records and no write is still under way.
    testsupport::EngineProcess engine(s.env());
    json line = json::parse(testsupport::start_line("job-1", "gpt-5.4-mini", s.epub.string()));
    line["output_path"] = output.string();
    // With an estimate on the command, the statistics below are expected to count this book among
    // the estimate errors.
    line["cost_estimate_usd"] = 0.01;
    engine.send(line.dump());
    const auto row = testsupport::wait_for_status(s.db, "job-1", "complete", 20s);
    ASSERT_TRUE(row) << testsupport::read_job(s.db, "job-1")->error.value_or("no error");
    engine.send(R"({"cmd":"shutdown"})");
    engine.end_within(5s);
  }
  const auto row = testsupport::read_job(s.db, "job-1");

  auto entries = db::list_library(s.db);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  const db::LibraryEntry& e = entries->front();
  // The entry's id is also the name of the book's folder under the data directory.
  std::ifstream in(s.data / e.epub_id / "production_summary.json");
  const json summary = json::parse(in);
  // The library has a word of its own: the job row says "complete", the entry "completed".
  EXPECT_EQ(e.status, "completed");
  EXPECT_FALSE(e.recoverable);
  EXPECT_EQ(e.title, "The Test Book");
  EXPECT_EQ(e.language, "English");
  EXPECT_TRUE(e.uploaded_at);
  EXPECT_EQ(e.output_path, output.string());
  EXPECT_EQ(e.target_language, "German");
  EXPECT_EQ(e.translate_model, "gpt-5.4-mini");
  ASSERT_TRUE(e.translate_cost_usd);
  EXPECT_GT(*e.translate_cost_usd, 0);
  EXPECT_DOUBLE_EQ(*e.translate_cost_usd, *row->cost_usd);
  EXPECT_EQ(e.untranslated_blocks, 0);
  EXPECT_EQ(e.updated_at, *row->updated_at);
  EXPECT_FALSE(e.reusable_chapters) << "nothing to recover";

  const auto stats = db::compute_stats(s.db);
  EXPECT_EQ(stats["books_translated"], 1);
  EXPECT_EQ(stats["total_chapters"], 4) << "the chapters the engine translated";
  EXPECT_EQ(stats["total_chapters"], summary["translatable_chapters"]);
  EXPECT_DOUBLE_EQ(stats["total_cost_usd"].get<double>(), *row->cost_usd);
  // One book was run, so each grouping has its entry at index 0.
  EXPECT_EQ(stats["by_model"][0]["key"], "gpt-5.4-mini");
  EXPECT_EQ(stats["by_provider"][0]["key"], "openai");
  EXPECT_EQ(stats["by_mode"][0]["key"], "standard");
  EXPECT_EQ(stats["by_language"][0]["key"], "German");
  EXPECT_EQ(stats["estimate_error_by_model"][0]["books"], 1);
  EXPECT_GT(stats["total_prompt_tokens"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(stats["time_by_mode"][0]["books"], 1);
  // Checked above zero first, as two zeros would also pass the comparison that follows.
  EXPECT_GT(stats["total_cache_savings_usd"].get<double>(), 0);
  EXPECT_EQ(stats["total_cache_savings_usd"], summary["cache_savings_usd"]);
}

}  // namespace
