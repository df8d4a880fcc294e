/*
 * Checks the two readers of glossary_batch_state: one reports the progress of a given job's chain,
 * the other finds the newest chain still in flight. The progress reader takes the newest row
 * whatever its status and decodes the JSON in extra leniently, while the active reader filters by
 * status and needs a job id. Each case seeds a fresh database and looks through two layers, a
 * result that may be an error and an optional that may be empty. For both readers a missing
 * database or table means "nothing found".
 */
#include "db/glossary_chain.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;

template <class T>
std::string shown(const std::optional<T>& v) {
  // ordered_json keeps keys in the order they were added, so the expected text can fix that order.
  // An empty optional prints as null, and a double of 2 as 2.0.
  return v ? nlohmann::ordered_json(*v).dump() : "null";
}

TEST(StateDbGlossaryChainProgress, ReadsTheExtraMembersLeniently) {
  struct Case {
    const char* extra;  // SQL value
    std::string stage_plan, counts, cost;
  };
  // Each member of extra is judged by itself. A stray 7 is dropped from the plan while its
  // neighbours stay, and an empty plan stays [] and does not become null. A member of the wrong
  // type, such as the cost "2" in quotes, turns null without an error, as does everything when
  // extra is no JSON object.
  const Case cases[] = {
      {R"('{"stage_plan": ["pass1a", 7, "terms"], "batch_progress": {"total": 4, "completed": 1, "succeeded": 1,)"
       R"( "failed": 0}, "chain_cost_usd": 0.5}')",
       R"(["pass1a","terms"])",
       R"({"total":4,"completed":1,"succeeded":1,"failed":0,"checked_at":null,"started":null})", "0.5"},
      {R"('{"stage_plan": [], "chain_cost_usd": 2}')", "[]", "null", "2.0"},
      {R"('{"stage_plan": "pass1a", "batch_progress": [4, 1], "chain_cost_usd": "2"}')", "null", "null", "null"},
      {"'not json'", "null", "null", "null"},
      {"'[]'", "null", "null", "null"},
      {"NULL", "null", "null", "null"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    // extra is pasted in as SQL, not bound, so a case can pass a bare NULL. JSON cases therefore
    // bring their own single quotes.
    fx.exec(std::string("INSERT INTO glossary_batch_state (epub_id, job_id, status, stage, stage_index, extra) "
                        "VALUES ('book', 'j', 'polling', 'terms', 2, ") +
            c.extra + ")");
    auto got = db::read_glossary_chain_progress(fx.path(), "j");
    // Both layers must hold before the double dereference below.
    ASSERT_TRUE(got && *got) << c.extra;
    const auto& p = **got;
    EXPECT_EQ(p.stage, "terms") << c.extra;  // the columns are read whatever extra holds
    EXPECT_EQ(p.stage_index, 2) << c.extra;
    EXPECT_EQ(shown(p.stage_plan), c.stage_plan) << c.extra;
    EXPECT_EQ(shown(p.counts), c.counts) << c.extra;
    EXPECT_EQ(shown(p.chain_cost_usd), c.cost) << c.extra;
  }
}

TEST(StateDbGlossaryChainProgress, NewestRowOfTheJobWhateverItsStatus) {
  struct Case {
    const char* rows;  // (epub_id, job_id, status, updated_at)
    std::optional<std::string> expected;
  };
  // Status plays no part: 'failed' at 20 beats 'polling' at 10. The row at 30 is newer still but
  // belongs to job 'k'.
  const Case cases[] = {
      {"('inflight', 'j', 'polling', 10), ('failed', 'j', 'failed', 20), ('other', 'k', 'polling', 30)", "failed"},
      {"('untimed', 'j', 'polling', NULL), ('timed', 'j', 'failed', 1)", "timed"},
      {"('tie1', 'j', 'polling', 3), ('tie2', 'j', 'polling', 3)", "tie2"},
      {"('other', 'k', 'polling', 1)", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO glossary_batch_state (epub_id, job_id, status, updated_at) VALUES ") + c.rows);
    auto got = db::read_glossary_chain_progress(fx.path(), "j");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
}

TEST(StateDbGlossaryChainProgress, MissingPiecesAndBadValues) {
  TempDir dir;
  auto no_db = db::read_glossary_chain_progress(dir.path() / "state.db", "j");
  ASSERT_TRUE(no_db);
  EXPECT_FALSE(*no_db);

  // The loose columns let the text '5' stay text. An integer column in SQLite would convert it to
  // the number 5 on insertion, and the error would not arise.
  StateDbFixture fx(dir, StateDbFixture::Columns::Loose);
  fx.exec("INSERT INTO glossary_batch_state (epub_id, job_id, stage_total) VALUES ('book', 'j', '5')");
  EXPECT_EQ(db::read_glossary_chain_progress(fx.path(), "j").error(),
            "Invalid column type Text at index: 4, name: stage_total");
  fx.exec("DROP TABLE glossary_batch_state");
  // The same file without its table is again "no chain", unlike the badly typed value above.
  auto no_table = db::read_glossary_chain_progress(fx.path(), "j");
  ASSERT_TRUE(no_table);
  EXPECT_FALSE(*no_table);
}

TEST(StateDbActiveGlossaryChain, NewestInFlightChainWithAJob) {
  struct Case {
    const char* rows;  // (epub_id, job_id, status, updated_at)
    std::optional<std::string> expected;
  };
  // A chain without a job is passed over even when newer: 'nojob' at 50 loses to 'job' at 1.
  // 'cancelling' does not count as in flight here, though it does for the batches of batch_state.
  const Case cases[] = {
      {"('old', 'j1', 'submitted', 10), ('new', 'j2', 'polling', 20)", "new"},
      {"('collect', 'j1', 'ready_to_collect', 1)", "collect"},
      {"('untimed', 'j1', 'polling', NULL), ('timed', 'j2', 'submitted', 5)", "timed"},
      {"('tie1', 'j1', 'polling', 5), ('tie2', 'j2', 'polling', 5)", "tie2"},
      {"('nojob', NULL, 'polling', 50), ('job', 'j2', 'polling', 1)", "job"},
      {"('nojob', NULL, 'submitted', 50)", std::nullopt},
      {"('failed', 'j1', 'failed', 1), ('cancelling', 'j2', 'cancelling', 2)", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO glossary_batch_state (epub_id, job_id, status, updated_at) VALUES ") + c.rows);
    auto got = db::get_active_glossary_chain(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
}

TEST(StateDbActiveGlossaryChain, AbsentTableOrDatabase) {
  TempDir dir;
  auto missing = db::get_active_glossary_chain(dir.path() / "absent.db");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  StateDbFixture fx(dir);
  // Only this table goes; the file still opens, so this covers a different path from the absent
  // database above.
  fx.exec("DROP TABLE glossary_batch_state");
  auto dropped = db::get_active_glossary_chain(fx.path());
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
}

}  // namespace
