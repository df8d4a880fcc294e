/*
 * Checks the SQLite wrapper by its visible results: values read back, exact error texts, rows left
 * after a transaction. The reading test stores an SQL expression, steps to the row, reads it with
 * a chosen getter and flattens value or error into one string, so a single table can cover getters
 * of different types. Apart from the UTF-8 check, the tests work on real files in a temporary
 * folder, since opening, read-only access and locking between two connections depend on the file.
 * Errors come back as values, so results are checked before they are used.
 */
#include "common/sqlite.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace {
using util::sqlite::Connection;
using util::sqlite::Statement;
namespace fs = std::filesystem;

// Names the getter a table row wants, as the getters return different types and can't share one
// column of the table.
enum class Read { Text, OptionalText, Integer, OptionalInteger, Number, OptionalNumber };

// The "= " prefix keeps a stored text apart from an error text that happens to read the same.
template <class T>
std::string shown(const std::expected<T, std::string>& v) {
  if (!v) return v.error();
  return fmt::format("= {}", *v);
}

// Chosen over the general form for optional values, being the more specialised template. NULL
// gives "absent" while an empty text gives "= ", so the two can't be confused.
template <class T>
std::string shown(const std::expected<std::optional<T>, std::string>& v) {
  if (!v) return v.error();
  return *v ? fmt::format("= {}", **v) : "absent";
}

std::string read(const Statement& s, Read how, int col) {
  switch (how) {
    case Read::Text: return shown(s.text(col));
    case Read::OptionalText: return shown(s.optional_text(col));
    case Read::Integer: return shown(s.integer(col));
    case Read::OptionalInteger: return shown(s.optional_integer(col));
    case Read::Number: return shown(s.number(col));
    case Read::OptionalNumber: return shown(s.optional_number(col));
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Getters follow the stored class and don't convert text: '12' is refused as an integer. The one
// widening is integer to number, so 1000 reads as a number, while 2.5 is never cut to an integer.
// NULL is an error for the plain getters and absent for the optional ones.
TEST(SqliteRead, FollowsStorageClassRules) {
  struct Case {
    const char* stored;  // SQL expression stored in an untyped column
    Read how;
    std::string expected;
  };
  // In the two CAST rows the first index is the column, the second the byte offset. X'61FF62' is
  // 'a' and then FF, bad at byte 1; X'61E282' is 'a' and then a three-byte sequence that ends
  // after two, hence "incomplete".
  const Case cases[] = {
      {"1000", Read::Number, "= 1000"},
      {"1000", Read::OptionalNumber, "= 1000"},
      {"2.5", Read::Number, "= 2.5"},
      {"2.5", Read::Integer, "Invalid column type Real at index: 1, name: v"},
      {"9223372036854775807", Read::Integer, "= 9223372036854775807"},
      {"'12'", Read::Integer, "Invalid column type Text at index: 1, name: v"},
      {"'12.5'", Read::Number, "Invalid column type Text at index: 1, name: v"},
      {"7", Read::Text, "Invalid column type Integer at index: 1, name: v"},
      {"X'6869'", Read::OptionalText, "Invalid column type Blob at index: 1, name: v"},
      {"NULL", Read::Text, "Invalid column type Null at index: 1, name: v"},
      {"NULL", Read::Integer, "Invalid column type Null at index: 1, name: v"},
      {"NULL", Read::Number, "Invalid column type Null at index: 1, name: v"},
      {"NULL", Read::OptionalText, "absent"},
      {"NULL", Read::OptionalInteger, "absent"},
      {"NULL", Read::OptionalNumber, "absent"},
      {"'Grüße, 世界'", Read::Text, "= Grüße, 世界"},
      {"''", Read::OptionalText, "= "},
      {"CAST(X'61FF62' AS TEXT)", Read::Text,
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1"},
      {"CAST(X'61E282' AS TEXT)", Read::OptionalText,
       "Conversion error from type Text at index: 1, incomplete utf-8 byte sequence from index 1"},
  };
  testsupport::TempDir dir;
  auto conn = Connection::open_readwrite(dir.path() / "t.db");
  ASSERT_TRUE(conn) << conn.error();
  for (const Case& c : cases) {
    // Column v has no declared type, so SQLite applies no affinity and keeps the expression's own
    // storage class.
    ASSERT_TRUE(conn->exec(fmt::format("DROP TABLE IF EXISTS t; CREATE TABLE t (v); INSERT INTO t VALUES ({});",
                                       c.stored)));
    // rowid comes first only to put v at index 1, which shows that the errors report the real
    // column index.
    auto stmt = conn->prepare("SELECT rowid, v FROM t");
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_EQ(stmt->step(), true);
    EXPECT_EQ(read(*stmt, c.how, 1), c.expected) << c.stored;
  }
}

// No value means valid UTF-8. The length in the message counts the bytes that were still a
// possible start: E2 82 before '(' gives 2, while ED A0 gives 1, since A0 can't follow ED. Text
// that ends inside a sequence is incomplete, not invalid.
TEST(SqliteRead, Utf8ErrorsNameTheBadSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain ascii", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},  // é € 😀
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong NUL
      {"ab\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 1"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::sqlite::utf8_error(c.bytes), c.expected) << c.bytes;
}

// Parameters count from 1 and columns from 0, so ?1 is read back as column 0. The refused fifth
// bind leaves the statement usable, and a SELECT without a table gives one row, so the second step
// reports the end.
TEST(SqliteStatement, BindsEveryKindAndStepsToTheEnd) {
  testsupport::TempDir dir;
  auto conn = Connection::open_readwrite(dir.path() / "t.db");
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT ?1, ?2, ?3, ?4");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, "text"));
  ASSERT_TRUE(stmt->bind(2, 42));
  ASSERT_TRUE(stmt->bind(3, 0.25));
  ASSERT_TRUE(stmt->bind(4, std::nullopt));
  EXPECT_EQ(stmt->bind(5, 1).error(), "column index out of range");
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->text(0), "text");
  EXPECT_EQ(stmt->integer(1), 42);
  EXPECT_EQ(stmt->number(2), 0.25);
  auto absent = stmt->optional_text(3);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(stmt->step(), false);
}

TEST(SqliteConnection, OpenFailuresAndWrites) {
  testsupport::TempDir dir;
  const fs::path missing = dir.path() / "state.db";

  // Must come before the read-write open, which creates the file; a read-only open has to fail and
  // leave nothing behind.
  auto ro = Connection::open_readonly(missing);
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error(), "unable to open database file: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));

  auto rw = Connection::open_readwrite(missing);
  ASSERT_TRUE(rw) << rw.error();
  EXPECT_TRUE(fs::exists(missing));
  ASSERT_TRUE(rw->exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2); UPDATE t SET v = 3"));
  // Two is the UPDATE's own count; adding the rows of the INSERT would give 4.
  EXPECT_EQ(rw->changes(), 2);
  EXPECT_EQ(rw->exec("SELECT * FROM nowhere").error(), "no such table: nowhere");
  EXPECT_EQ(rw->prepare("SELEC 1").error(), "near \"SELEC\": syntax error");

  auto reader = Connection::open_readonly(missing);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->exec("INSERT INTO t VALUES (4)").error(), "attempt to write a readonly database");
}

TEST(SqliteTableExists, ParameterFormHidesErrorsLiteralFormPassesThemOn) {
  testsupport::TempDir dir;
  const fs::path good = dir.path() / "good.db";
  const fs::path junk = dir.path() / "junk.db";
  {
    // The inner scope closes this connection before the file is opened again for reading.
    auto conn = Connection::open_readwrite(good);
    ASSERT_TRUE(conn && conn->exec("CREATE TABLE job_state (job_id TEXT)"));
  }
  std::ofstream(junk) << "this is not an SQLite database, only text long enough to look like a header";

  auto conn = Connection::open_readonly(good);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(util::sqlite::table_exists(*conn, "job_state"));
  EXPECT_FALSE(util::sqlite::table_exists(*conn, "batch_state"));
  EXPECT_EQ(util::sqlite::table_exists_literal(*conn, "job_state"), true);
  EXPECT_EQ(util::sqlite::table_exists_literal(*conn, "batch_state"), false);
  // The quote has to be escaped when the name is put into the SQL text, or the answer would be a
  // syntax error instead of false.
  EXPECT_EQ(util::sqlite::table_exists_literal(*conn, "it's"), false);

  auto bad = Connection::open_readonly(junk);
  // Opening succeeds because SQLite reads the file header only at the first real access, so the
  // error appears in the queries below.
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_FALSE(util::sqlite::table_exists(*bad, "job_state"));
  EXPECT_EQ(util::sqlite::table_exists_literal(*bad, "job_state").error(), "file is not a database");
}

}  // namespace

TEST(SqliteTransaction, WritesStayOnlyWhenCommittedAndABusyBeginFails) {
  testsupport::TempDir dir;
  const fs::path db = dir.path() / "state.db";
  auto conn = Connection::open_readwrite(db);
  ASSERT_TRUE(conn && conn->exec("CREATE TABLE t (v)"));
  // Gives -1 when the query fails, a value no row count can have.
  const auto rows = [&] {
    auto stmt = conn->prepare("SELECT count(*) FROM t");
    return stmt && stmt->step() ? stmt->integer(0).value_or(-1) : -1;
  };

  // The first round ends without a commit, so destroying tx must undo its row; the second keeps
  // its own. One row is left, where a missing rollback would show up as a second row or a failing
  // begin.
  for (const bool commit : {false, true}) {
    auto tx = util::sqlite::Transaction::begin(*conn);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
    if (commit) ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows(), 1);

  // The write lock is taken at BEGIN: a second writer is refused there, not halfway.
  auto held = util::sqlite::Transaction::begin(*conn);
  ASSERT_TRUE(held);
  auto other = Connection::open_readwrite(db);
  // Without a timeout of 0 a connection might wait for the lock instead of failing at once.
  ASSERT_TRUE(other && other->exec("PRAGMA busy_timeout = 0"));
  auto refused = util::sqlite::Transaction::begin(*other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "database is locked");
}
