// A disk that fills under a running engine: nothing in state.db is lost or half written,
// the engine says on its standard output which job ended with its row unwritten, and it
// writes that end at its next chance once there is room again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/contract/job_end.hpp"
#include "common/sqlite.hpp"
#include "helpers/engine_setup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::read_job;
using testsupport::start_line;
using testsupport::wait_for_status;

std::string integrity(const fs::path& db) {
  auto conn = util::sqlite::Connection::open_readonly(db);
  auto stmt = conn->prepare("PRAGMA integrity_check");
  (void)stmt->step();
  return stmt->text(0).value_or("<unreadable>");
}

contract::UnrecordedEnd announced(EngineProcess& engine, std::size_t nth) {
  const auto lines = engine.wait_for_stdout(nth, kCeiling);
  const auto end = contract::parse_unrecorded_end_line(lines.at(nth - 1));
  if (!end) throw std::runtime_error("not an unrecorded end: " + lines.at(nth - 1));
  return *end;
}

TEST(EngineFullDisk, AnEndThatCannotBeWrittenIsAnnouncedKeptAndWrittenAtTheNextChance) {
  EngineSetup s;
  s.fake->set_latency(60s);  // the job's first request is held until the cancel
  const fs::path full = s.dir.path() / "disk-full";
  EngineProcess engine(s.env({{"TARNO_TEST_DISK_FULL", full.string()}}));
  engine.send(start_line("job-1", "gpt-5.4", s.epub.string()));
  const auto running = wait_for_status(s.db, "job-1", "running", kCeiling);
  ASSERT_TRUE(running);
  ASSERT_TRUE(s.fake->wait_for_requests(1, kCeiling));

  testsupport::write_file(full, "");
  engine.send(R"({"cmd":"cancel","job_id":"job-1"})");
  const auto first = announced(engine, 1);
  EXPECT_EQ(first.job_id, "job-1");
  EXPECT_TRUE(first.disk_full);
  EXPECT_EQ(first.error, "database or disk is full");
  const auto kept = read_job(s.db, "job-1");
  EXPECT_EQ(kept->status, "running") << "the end is not written while the disk is full";
  EXPECT_EQ(kept->cancelled, 0);
  EXPECT_EQ(integrity(s.db), "ok");

  // A start while the disk is full gets no row, and says so rather than leave the core waiting.
  engine.send(start_line("job-2", "gpt-5.4", s.epub.string()));
  const auto second = announced(engine, 2);
  EXPECT_EQ(second.job_id, "job-2");
  EXPECT_TRUE(second.disk_full);
  EXPECT_FALSE(read_job(s.db, "job-2"));

  // Room again: the next write (a start whose book is gone) writes the kept end first.
  fs::remove(full);
  engine.send(start_line("job-3", "gpt-5.4", (s.dir.path() / "gone.epub").string()));
  ASSERT_TRUE(wait_for_status(s.db, "job-3", "failed", kCeiling));
  const auto ended = read_job(s.db, "job-1");
  EXPECT_EQ(ended->status, "cancelled");
  EXPECT_EQ(ended->cancelled, 1);
  EXPECT_EQ(integrity(s.db), "ok");

  engine.send(R"({"cmd":"shutdown"})");
  ASSERT_TRUE(engine.end_within(kCeiling));
  EXPECT_EQ(engine.stdout_lines().size(), 2u) << "only unwritten ends are announced";
}

}  // namespace
