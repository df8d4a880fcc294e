#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/state_db.hpp"
#include "helpers/engine_setup.hpp"
#include "common/sqlite.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::wait_for_status;
using json = nlohmann::json;

// The whole-row read of a job's status: every column in the storage class the native
// reader takes it in, required where it requires it.
std::optional<std::string> strict_row_read(const util::sqlite::Statement& stmt) {
  util::sqlite::RowReader r(stmt);
  (void)r.text(0);              // job_id
  for (int col : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 20, 23}) (void)r.optional_text(col);
  (void)r.integer(12);          // cancelled
  (void)r.optional_integer(13);  // current_chapter
  (void)r.optional_integer(14);  // total_chapters
  (void)r.optional_number(17);   // submitted_at
  (void)r.optional_number(18);   // finished_at
  (void)r.number(19);            // updated_at
  (void)r.optional_number(21);   // glossary_cost_usd
  (void)r.optional_number(22);   // cost_usd
  return r.error();
}

// `extra` keys the progress reader takes only as JSON integers.
const char* const kIntegerKeys[] = {"rescue_chapters_total", "rescue_blocks_total", "rescue_blocks_done",
                                    "rescue_failed", "chapter_concurrency", "polish_skipped_by_critic",
                                    "polish_triggered_by_critic", "critic_done", "critic_total",
                                    "preview_word_count", "chapters_done"};

TEST(NativeReaders, ReadTheRowsTheEngineWroteWithoutATypeError) {
  EngineSetup s;
  s.fake->set_latency(30s);
  auto with_id = [&](std::string job_id, std::string model) {
    json line = json::parse(testsupport::start_line(job_id, model, s.epub.string()));
    line["epub_id"] = "0123456789ab";
    return line.dump();
  };
  {
    EngineProcess engine(s.env());
    engine.send(with_id("failed-1", "no-such-model"));
    ASSERT_TRUE(wait_for_status(s.db, "failed-1", "failed", 5s));
    engine.send(with_id("cancelled-1", "claude-haiku-4-5-20251001"));
    ASSERT_TRUE(s.fake->wait_for_requests(1, 5s));
    engine.send(R"({"cmd":"cancel","job_id":"cancelled-1"})");
    ASSERT_TRUE(wait_for_status(s.db, "cancelled-1", "cancelled", 5s));
    engine.send(with_id("running-1", "gemini/gemini-3.1-flash-lite"));
    ASSERT_TRUE(s.fake->wait_for_requests(2, 5s));

    const auto stale = db::get_stale_running_job(s.db);
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(*stale, "0123456789ab");
    const auto batch = db::get_active_batch(s.db);
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_FALSE(*batch);
    const auto chain = db::get_active_glossary_chain(s.db);
    ASSERT_TRUE(chain) << chain.error();
    EXPECT_FALSE(*chain);

    auto conn = util::sqlite::Connection::open_readonly(s.db);
    auto stmt = conn->prepare(
        "SELECT job_id, status, phase, phase_label, epub_id, job_kind, target_language, model, mode, glossary_mode, "
        "provider, provider_batch_id, cancelled, current_chapter, total_chapters, error, output_path, submitted_at, "
        "finished_at, updated_at, usage_by_model, glossary_cost_usd, cost_usd, extra, "
        "typeof(submitted_at) || typeof(updated_at) || typeof(cost_usd) FROM job_state ORDER BY job_id");
    ASSERT_TRUE(stmt) << stmt.error();
    int rows = 0;
    while (*stmt->step()) {
      ++rows;
      const std::string id = *stmt->text(0);
      EXPECT_EQ(strict_row_read(*stmt), std::nullopt) << id;
      EXPECT_EQ(*stmt->text(24), "realrealreal") << id << ": times and money are REAL";
      const json extra = json::parse(*stmt->text(23));
      ASSERT_TRUE(extra.is_object()) << id;
      for (const char* key : kIntegerKeys) {
        if (extra.contains(key)) {
          EXPECT_TRUE(extra[key].is_number_integer()) << id << " " << key;
        }
      }
      EXPECT_TRUE(extra["journey"].is_object()) << id;
    }
    EXPECT_EQ(rows, 3);
    engine.kill();
    ASSERT_TRUE(engine.end_within(5s));
  }
  // What the native core does when the engine it started ends.
  const auto orphans = db::interrupt_orphaned_running_jobs(s.db);
  ASSERT_TRUE(orphans) << orphans.error();
  EXPECT_EQ(*orphans, 1);
  EXPECT_EQ(testsupport::read_job(s.db, "running-1")->status, "interrupted");
}

}  // namespace
