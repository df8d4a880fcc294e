/*
 * Runs the state database commands as their callers see them: no path argument, the database found
 * through TARNO_STATE_DB, and an answer that is either JSON or an error text. A table pairs
 * command names with ready-made calls, and the tests look calls up by name and compare the dumped
 * text, so key order and number format count too. The ids in that table must match the rows seeded
 * in the large record test. That test shares one database across its cases, so its writers change
 * what later readers answer.
 */
#include "db/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using db::commands::Result;
using testsupport::ScopedEnv;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// Comparing dumped text rather than JSON values makes the order of keys, and 50.0 as against 50,
// part of what is checked.
std::string shown(const Result& r) { return r ? r->dump() : "error: " + r.error(); }

// The call is stored, not its result, so each test can set up its database and environment first.
struct Command {
  const char* name;
  std::function<Result()> call;
};

// The arguments are fixed here and tied to seeded rows: 'job-run', 'job-batch', 'job-gloss' and
// 'job-int' are job ids, while mark_batch_seen takes the book id 'dddddddddddd'. Changing one
// means changing the seed as well.
const Command kCommands[] = {
    {"get_job_status", [] { return db::commands::get_job_status("job-run"); }},
    {"get_recent_job_id", [] { return db::commands::get_recent_job_id(); }},
    {"list_active_runs", [] { return db::commands::list_active_runs(); }},
    {"get_batch_progress", [] { return db::commands::get_batch_progress("job-batch"); }},
    {"get_active_batch_job", [] { return db::commands::get_active_batch_job(); }},
    {"get_finalized_batches", [] { return db::commands::get_finalized_batches(); }},
    {"mark_batch_seen", [] { return db::commands::mark_batch_seen("dddddddddddd"); }},
    {"get_glossary_chain_progress", [] { return db::commands::get_glossary_chain_progress("job-gloss"); }},
    {"get_active_glossary_chain", [] { return db::commands::get_active_glossary_chain(); }},
    {"get_interrupted_jobs", [] { return db::commands::get_interrupted_jobs(); }},
    {"dismiss_interrupted_job", [] { return db::commands::dismiss_interrupted_job("job-int"); }},
};

// Throws on an unknown name, so a misspelt case fails the test instead of being skipped. The
// reference stays valid because the table lives as long as the program.
const Command& command(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return c;
  throw std::logic_error("no such command");
}

TEST(StateDbCommands, WithoutAStateDatabase) {
  struct Case {
    const char* command;
    std::string expected;  // "<path>" stands for the database path
  };
  // Lookups of something current or in progress answer null or an empty list when there is no
  // database. get_job_status and get_finalized_batches report the failed opening instead.
  const Case cases[] = {
      {"get_job_status", "error: unable to open database file: <path>"},
      {"get_recent_job_id", "null"},
      {"list_active_runs", "[]"},
      {"get_batch_progress", "null"},
      {"get_active_batch_job", "null"},
      {"get_finalized_batches", "error: unable to open database file: <path>"},
      // The read-write opening creates an empty database, in which there is no table.
      {"mark_batch_seen", "error: no such table: batch_state"},
      {"get_glossary_chain_progress", "null"},
      {"get_active_glossary_chain", "null"},
      {"get_interrupted_jobs", "[]"},
      {"dismiss_interrupted_job", "error: no such table: job_state"},
  };
  for (const Case& c : cases) {
    // Each case needs its own folder: a writer leaves an empty state.db behind, and a later reader
    // would then meet a database without tables instead of no database.
    TempDir dir;
    const std::string path = (dir.path() / "state.db").string();
    ScopedEnv env("TARNO_STATE_DB", path);
    std::string expected = c.expected;
    // 6 is the length of "<path>". Cases without the marker are compared as written.
    if (auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(shown(command(c.command).call()), expected) << c.command;
  }
}

TEST(StateDbCommands, PathWithoutParentFailsTheReadersOfBookFiles) {
  ScopedEnv env("TARNO_STATE_DB", "");
  // Both commands add book titles, which are read from the folder holding the database, so a path
  // without a parent leaves them nowhere to look.
  for (const char* name : {"list_active_runs", "get_interrupted_jobs"})
    EXPECT_EQ(shown(command(name).call()), "error: state_db_path has no parent directory") << name;
}

// Two databases with different newest jobs show that the path is not remembered: a path cached at
// the first call would answer "in-a" twice.
TEST(StateDbCommands, ResolveThePathAtEveryCall) {
  TempDir a, b;
  StateDbFixture fa(a), fb(b);
  fa.exec("INSERT INTO job_state (job_id, updated_at) VALUES ('in-a', 1)");
  fb.exec("INSERT INTO job_state (job_id, updated_at) VALUES ('in-b', 1)");
  {
    // The inner block ends this setting before the second one begins, so the two never overlap.
    ScopedEnv env("TARNO_STATE_DB", fa.path().string());
    EXPECT_EQ(shown(db::commands::get_recent_job_id()), R"("in-a")");
  }
  ScopedEnv env("TARNO_STATE_DB", fb.path().string());
  EXPECT_EQ(shown(db::commands::get_recent_job_id()), R"("in-b")");
}

TEST(StateDbCommands, AnswerRecordsWithEveryKeyInOrder) {
  TempDir dir;
  StateDbFixture fx(dir);
  // Each reader has a row to find. 'job-run' is the most recent job, at 200.25 against 150 for
  // 'job-int'. 'job-batch' is in flight, and 'job-old' is finalized with no seen_at, so it is
  // listed until its book is marked seen.
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status, phase, phase_label, epub_id, job_kind, target_language, model, cancelled,
      current_chapter, total_chapters, error, output_path, submitted_at, finished_at, updated_at, usage_by_model,
      glossary_cost_usd, cost_usd, extra) VALUES
      ('job-run', 'running', 'translating', 'Translating', 'aaaaaaaaaaaa', 'translate', 'de', 'claude-x', 0, 3, 8,
       NULL, NULL, 100.5, NULL, 200.25, '{"m":1}', 0.5, 1.25,
       '{"journey": {"glossary": true}, "chapters_done": 4, "phase_label_key": "phase.translating"}'),
      ('job-int', 'interrupted', NULL, 'Polishing', 'bbbbbbbbbbbb', 'polish', 'fr', NULL, 0, 2, 9,
       'boom', NULL, NULL, NULL, 150, NULL, NULL, NULL, NULL);
    INSERT INTO batch_state (epub_id, job_id, status, kind, provider, provider_batch_id, output_path,
      last_check_error, last_provider_status, total_chapters, submitted_at, finalized_at, seen_at, updated_at,
      next_check_at, extra) VALUES
      ('cccccccccccc', 'job-batch', 'polling', NULL, 'openai', 'pb-1', '/out/c.epub', NULL, 'in_progress', 12, 50,
       NULL, NULL, 60, 70,
       '{"model":"gpt-x","batch_progress":[10,4,3,1,null],"provider_health":{"state":"overloaded","code":529}}'),
      ('dddddddddddd', 'job-old', 'finalized', 'polish', 'google', 'pb-0', '/out/d.epub', NULL, NULL, 5, 10,
       80, NULL, 81, NULL, NULL);
    INSERT INTO glossary_batch_state (epub_id, job_id, status, stage, stage_index, stage_total, provider, model,
      request_count, submitted_at, next_check_at, last_provider_status, last_check_error, updated_at, extra) VALUES
      ('eeeeeeeeeeee', 'job-gloss', 'ready_to_collect', 'terms', 2, 3, 'anthropic', 'claude-y', 40, 90, 95, 'ended',
       NULL, 96, '{"stage_plan":["pass1a",7,"terms"],"chain_cost_usd":2,
                   "batch_progress":{"total":4,"completed":1,"succeeded":1,"failed":0}}');
  )sql");
  fx.write_meta("aaaaaaaaaaaa", R"({"title": "Der Prozess"})");
  // A title that is not a string must come out as null in get_interrupted_jobs, without failing
  // the whole list.
  fx.write_meta("bbbbbbbbbbbb", R"({"title": 42})");
  ScopedEnv env("TARNO_STATE_DB", fx.path().string());

  struct Case {
    const char* command;
    std::string expected;
  };
  // The percent of 50.0 comes from chapters_done in extra, 4 of 8; current_chapter 3 would give
  // 37.5. The batch's progress array [10,4,3,1,null] is read by position as total, completed,
  // succeeded, failed and checked_at, and the absent started becomes null. In the glossary chain
  // the number 7 is dropped from stage_plan, and the cost 2 is shown as 2.0. get_job_status, by
  // contrast, hands extra and usage_by_model over as undecoded strings, hence the escaped quotes.
  const Case cases[] = {
      {"get_job_status",
       R"({"job_id":"job-run","status":"running","phase":"translating","phase_label":"Translating",)"
       R"("epub_id":"aaaaaaaaaaaa","job_kind":"translate","target_language":"de","model":"claude-x","cancelled":0,)"
       R"("current_chapter":3,"total_chapters":8,"error":null,"output_path":null,"submitted_at":100.5,)"
       R"("finished_at":null,"updated_at":200.25,"usage_by_model":"{\"m\":1}","glossary_cost_usd":0.5,)"
       R"("cost_usd":1.25,"extra":"{\"journey\": {\"glossary\": true}, \"chapters_done\": 4, )"
       R"(\"phase_label_key\": \"phase.translating\"}"})"},
      {"get_recent_job_id", R"("job-run")"},
      {"list_active_runs",
       R"([{"job_id":"job-run","epub_id":"aaaaaaaaaaaa","title":"Der Prozess","job_kind":"translate","batch":false,)"
       R"("phase":"translating","phase_label":"Translating","phase_label_key":"phase.translating",)"
       R"("current_chapter":3,"total_chapters":8,"percent":50.0,"cost_usd":1.25,"started_at":100.5,)"
       R"("target_language":"de","model":"claude-x"}])"},
      {"get_batch_progress",
       R"({"epub_id":"cccccccccccc","provider":"openai","kind":null,"model":"gpt-x","provider_batch_id":"pb-1",)"
       R"("status":"polling","last_provider_status":"in_progress","last_check_error":null,"total_chapters":12,)"
       R"("updated_at":60.0,"next_check_at":70.0,)"
       R"("counts":{"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":null,"started":null},)"
       R"("provider_health":{"state":"overloaded","code":529,"checked_at":null}})"},
      {"get_active_batch_job",
       R"({"epub_id":"cccccccccccc","job_id":"job-batch","provider":"openai","submitted_at":50.0,)"
       R"("output_path":"/out/c.epub","kind":null})"},
      {"get_finalized_batches",
       R"([{"epub_id":"dddddddddddd","job_id":"job-old","output_path":"/out/d.epub","finalized_at":80.0,)"
       R"("provider":"google"}])"},
      {"get_glossary_chain_progress",
       R"({"epub_id":"eeeeeeeeeeee","status":"ready_to_collect","stage":"terms","stage_index":2,"stage_total":3,)"
       R"("stage_plan":["pass1a","terms"],"provider":"anthropic","model":"claude-y","request_count":40,)"
       R"("submitted_at":90.0,"next_check_at":95.0,"last_provider_status":"ended","last_check_error":null,)"
       R"("updated_at":96.0,"counts":{"total":4,"completed":1,"succeeded":1,"failed":0,"checked_at":null,)"
       R"("started":null},"chain_cost_usd":2.0})"},
      {"get_active_glossary_chain",
       R"({"epub_id":"eeeeeeeeeeee","job_id":"job-gloss","provider":"anthropic","submitted_at":90.0,)"
       R"("stage":"terms"})"},
      {"get_interrupted_jobs",
       R"([{"job_id":"job-int","epub_id":"bbbbbbbbbbbb","job_kind":"polish","target_language":"fr",)"
       R"("phase_label":"Polishing","current_chapter":2,"total_chapters":9,"updated_at":150.0,"title":null,)"
       R"("error":"boom"}])"},
      // The writers answer null; their effect shows in the readers after them.
      {"mark_batch_seen", "null"},
      {"get_finalized_batches", "[]"},
      {"dismiss_interrupted_job", "null"},
      {"get_interrupted_jobs", "[]"},
  };
  // All cases run in order on the one database. Moving a writer ahead of the first reading of its
  // rows would empty that answer.
  for (const Case& c : cases) EXPECT_EQ(shown(command(c.command).call()), c.expected) << c.command;
}

}  // namespace
