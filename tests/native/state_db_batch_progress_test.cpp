/*
 * Checks how the progress of a job's batch is read from the state database, and how forgiving that
 * reading is at each level. Two JSON readers are tested alone first: they accept an object or an
 * array of set length and give nothing at all when a part doesn't fit. The row reader is then
 * tested on temporary databases, where it picks the newest row of a job and passes the JSON in its
 * extra column on as model, counts and health. Bad JSON only empties those fields, but a wrong
 * storage class or a missing column is an error.
 */
#include "db/batch_progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// ordered_json keeps the fields in the order they are written, where plain json would sort them by
// key and no longer match the expected texts. Nothing read shows as "null".
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v).dump() : "null";
}

// The four counts must be JSON integers: 10.0 and 1e1 parse as floating point and are refused, as
// is 9223372036854775808, one more than a signed 64-bit integer holds. Negative counts pass
// unchanged. Unknown keys in an object are ignored, but an array must have five or six places, so
// the fifth has to be there even when it is null.
TEST(StateDbBatchCounts, ObjectOrFiveToSixElementArray) {
  struct Case {
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"total": 10, "completed": 4, "succeeded": 3, "failed": 1})",
       R"({"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":null,"started":null})"},
      {R"({"failed": 1, "succeeded": 3, "completed": 4, "total": 10, "checked_at": 5, "started": true, "x": 1})",
       R"({"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":5.0,"started":true})"},
      {R"({"total": 10.0, "completed": 4, "succeeded": 3, "failed": 1})", "null"},
      {R"({"total": 1e1, "completed": 4, "succeeded": 3, "failed": 1})", "null"},
      {R"({"total": 9223372036854775808, "completed": 4, "succeeded": 3, "failed": 1})", "null"},
      {R"({"total": -1, "completed": -2, "succeeded": 0, "failed": 0})",
       R"({"total":-1,"completed":-2,"succeeded":0,"failed":0,"checked_at":null,"started":null})"},
      {R"({"total": 10, "completed": 4, "succeeded": 3})", "null"},
      {R"({"total": 10, "completed": 4, "succeeded": 3, "failed": null})", "null"},
      {R"({"total": 10, "completed": 4, "succeeded": 3, "failed": 1, "checked_at": "now"})", "null"},
      {R"({"total": 10, "completed": 4, "succeeded": 3, "failed": 1, "started": 1})", "null"},
      {"[10, 4, 3, 1]", "null"},
      {"[10, 4, 3, 1, null]",
       R"({"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":null,"started":null})"},
      {"[10, 4, 3, 1, 2.5, false]",
       R"({"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":2.5,"started":false})"},
      {"[10, 4, 3, 1, null, null, null]", "null"},
      {"[10, 4, 3, 1, null, \"yes\"]", "null"},
      {"\"10/4\"", "null"},
      {"10", "null"},
      {"null", "null"},
  };
  // One bad field discards the whole value, so no half-filled counts come back.
  for (const Case& c : cases)
    EXPECT_EQ(shown(db::read_batch_counts_lenient(json::parse(c.value))), c.expected) << c.value;
}

// state must be a string and come first in the array form; the other two may be null or left out.
// code takes integers only, so 529.0 is refused, while checked_at takes any number and turns 7
// into 7.0.
TEST(StateDbProviderHealth, StateRequiredObjectOrOneToThreeElementArray) {
  struct Case {
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"state": "overloaded", "code": 529, "checked_at": 1.5, "note": "x"})",
       R"({"state":"overloaded","code":529,"checked_at":1.5})"},
      {R"({"state": "ok"})", R"({"state":"ok","code":null,"checked_at":null})"},
      {R"({"code": 529})", "null"},
      {R"({"state": 1})", "null"},
      {R"({"state": "ok", "code": 529.0})", "null"},
      {R"({"state": "ok", "checked_at": "late"})", "null"},
      {R"(["overloaded"])", R"({"state":"overloaded","code":null,"checked_at":null})"},
      {R"(["overloaded", null, 7])", R"({"state":"overloaded","code":null,"checked_at":7.0})"},
      {"[]", "null"},
      {R"(["a", 1, 2, 3])", "null"},
      {R"("overloaded")", "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(db::read_provider_health_lenient(json::parse(c.value))), c.expected) << c.value;
}

// The fields of extra fail separately: a numeric model or a health object without state becomes
// absent, and the row is still returned. The same holds when extra is broken JSON, an array or
// NULL.
TEST(StateDbBatchProgress, ExtraNeverFailsTheRow) {
  struct Case {
    const char* extra;  // SQL value
    std::string model, counts, health;
  };
  const Case cases[] = {
      {R"('{"model": "gpt-x", "batch_progress": {"total": 10, "completed": 4, "succeeded": 3, "failed": 1}}')",
       R"("gpt-x")", R"({"total":10,"completed":4,"succeeded":3,"failed":1,"checked_at":null,"started":null})",
       "null"},
      {R"('{"model": 5, "provider_health": {"code": 529}}')", "null", "null", "null"},
      {"'not json'", "null", "null", "null"},
      {"'[1, 2]'", "null", "null", "null"},
      {"NULL", "null", "null", "null"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    // extra is pasted in as SQL, so each case brings its own quotes, and NULL can be a real NULL.
    fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, provider, extra) VALUES ('b', 'j', 'google', ") +
            c.extra + ")");
    auto got = db::read_batch_progress(fx.path(), "j");
    // Two layers: the outer says whether the query worked, the inner whether the job has a row.
    ASSERT_TRUE(got && *got) << c.extra;
    const auto& p = **got;
    EXPECT_EQ(p.provider, "google");  // passed on as stored
    EXPECT_EQ(shown(p.model), c.model) << c.extra;
    EXPECT_EQ(shown(p.counts), c.counts) << c.extra;
    EXPECT_EQ(shown(p.provider_health), c.health) << c.extra;
  }
}

// The latest updated_at wins and NULL sorts below any time, so a row at time 1 beats an untimed
// one. When times are equal or both missing, the row inserted last wins. Rows of another job don't
// count, however new they are.
TEST(StateDbBatchProgress, NewestRowOfTheJob) {
  struct Case {
    const char* rows;  // (epub_id, job_id, updated_at)
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"('old', 'j', 10), ('new', 'j', 20), ('other', 'k', 30)", "new"},
      {"('untimed', 'j', NULL), ('timed', 'j', 1)", "timed"},
      {"('first', 'j', NULL), ('second', 'j', NULL)", "second"},
      {"('tie1', 'j', 5), ('tie2', 'j', 5)", "tie2"},
      {"('other', 'k', 1)", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, updated_at) VALUES ") + c.rows);
    auto got = db::read_batch_progress(fx.path(), "j");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
  // A new database, separate from those of the loop, for the one case that asks for a different
  // id.
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec("INSERT INTO batch_state (epub_id, job_id) VALUES ('b', '')");
  auto empty_id = db::read_batch_progress(fx.path(), "");
  ASSERT_TRUE(empty_id && *empty_id);  // an empty id is matched like any other
}

TEST(StateDbBatchProgress, StorageClassesAndMissingPieces) {
  TempDir dir;
  // Asked before the fixture creates the file: no database means no progress, and the call still
  // succeeds.
  auto none = db::read_batch_progress(dir.path() / "state.db", "j");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  StateDbFixture fx(dir, StateDbFixture::Columns::Loose);
  // The time is stored as an integer here and must still be read as a number.
  fx.exec("INSERT INTO batch_state (epub_id, job_id, updated_at) VALUES ('b', 'j', 1000)");
  auto integer_time = db::read_batch_progress(fx.path(), "j");
  ASSERT_TRUE(integer_time && *integer_time);
  EXPECT_EQ((*integer_time)->updated_at, 1000.0);

  // These loose columns keep 3.0 as Real, where an INTEGER column would store it as 3. The reader
  // refuses it although it is a whole number.
  fx.exec("UPDATE batch_state SET total_chapters = 3.0");
  EXPECT_EQ(db::read_batch_progress(fx.path(), "j").error(),
            "Invalid column type Real at index: 5, name: total_chapters");
  // Setting total_chapters to NULL clears the error from the step before, so that the one for
  // epub_id can show. It also shows which column may be NULL and which may not.
  fx.exec("UPDATE batch_state SET total_chapters = NULL, epub_id = NULL");
  EXPECT_EQ(db::read_batch_progress(fx.path(), "j").error(), "Invalid column type Null at index: 0, name: epub_id");

  // A table that lacks a column is an error, unlike a table that is missing altogether, which the
  // last step reads as no progress.
  fx.exec("DROP TABLE batch_state; CREATE TABLE batch_state (epub_id, job_id)");
  EXPECT_EQ(db::read_batch_progress(fx.path(), "j").error(), "no such column: provider");
  fx.exec("DROP TABLE batch_state");
  auto no_table = db::read_batch_progress(fx.path(), "j");
  ASSERT_TRUE(no_table);
  EXPECT_FALSE(*no_table);
}

}  // namespace
