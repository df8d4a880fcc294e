#include "lib/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sidecar/sidecar.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// This row and the next two carry the same time, 10, so only the kind of work can decide which is
// found first.
constexpr std::string_view kBatch =
    "INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ('book-batch', 'job-b', 'polling', 10);";
constexpr std::string_view kChain =
    "INSERT INTO glossary_batch_state (epub_id, job_id, status, updated_at) VALUES ('book-chain', 'job-g', 'submitted', 10);";
constexpr std::string_view kRunning =
    "INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('job-r', 'running', 'book-run', 10);";
// Newer than the rows above but already finished, so a lookup that went by time and ignored the
// status would wrongly find it.
constexpr std::string_view kSettled =
    "INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ('book-old', 'job-o', 'finalized', 20);"
    "INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('job-o', 'complete', 'book-old', 20);";

// One line is one start. A file that doesn't exist yet reads as 0, which lets the wait below poll
// from the beginning.
std::size_t engine_starts(const fs::path& starts) {
  std::ifstream in(starts);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The stand-in records its start on its own schedule: the count once there is one
// (or after 30 s).
std::size_t first_engine_starts(const fs::path& starts) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       engine_starts(starts) == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  return engine_starts(starts);
}

// A temp data folder whose engine is the stand-in that counts its starts.
struct StartupSetup {
  // Order matters: the paths below are built from dir, and members are destroyed in reverse, so
  // state goes first while the environment and the folder still exist.
  TempDir dir;
  fs::path starts = dir.path() / "starts";
  ScopedEnv state_db{"TARNO_STATE_DB", (dir.path() / "state.db").string()};
  ScopedEnv program{"TARNO_SIDECAR", TARNO_TEST_HELPER_BIN};
  ScopedEnv mode{"TARNO_TEST_HELPER_MODE", "engine-stub"};
  ScopedEnv counter{"TARNO_TEST_STARTS", starts.string()};
  sidecar::SidecarState state;

  // Stops an engine left in the state and waits until its end is settled, so that
  // nothing of it outlives the test.
  ~StartupSetup() {
    // Copied out under the lock and waited on after its release, so a wait of up to 20 s never
    // holds the lock.
    std::shared_ptr<sidecar::InstanceSignal> signal;
    {
      auto guard = state.lock();
      // A poisoned lock or an empty child slot leaves nothing to wait for.
      if (!guard || !(*guard)->child) return;
      signal = (*guard)->instance;
      (*guard)->child.reset();  // closing stdin ends the stand-in
    }
    signal->wait_for(20s);
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      std::error_code ec;
      // With the error code a missing logs folder gives an empty loop instead of an exception, and
      // the next round looks again.
      for (const auto& f : fs::directory_iterator(dir.path() / "logs", ec)) {
        std::ifstream in(f.path());
        std::string all((std::istreambuf_iterator<char>(in)), {});
        if (all.find("[terminated]") != std::string::npos) return;
      }
    }
  }

  std::string run_setup() {
    testing::internal::CaptureStderr();
    lib::setup_app(state);
    return testing::internal::GetCapturedStderr();
  }
  // Needs a lock that isn't poisoned, so the poisoned case below looks for the logs folder
  // instead.
  bool has_child() { return (*state.lock())->child != nullptr; }
};

// Each step down the table drops the row that won before, so the next kind must come up. A missing
// database file counts as no work, not as an error.
TEST(StartupResumeWork, FirstHitInPriorityOrder) {
  struct Case {
    std::vector<std::string_view> rows;
    std::optional<std::pair<std::string, std::string>> expected;  // epub id, kind
  };
  const Case cases[] = {
      {{kBatch, kChain, kRunning}, std::pair{"book-batch", "batch"}},
      {{kChain, kRunning}, std::pair{"book-chain", "glossary chain"}},
      {{kRunning}, std::pair{"book-run", "interrupted run"}},
      {{kSettled}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture db(dir);
    for (auto sql : c.rows) db.exec(sql);
    const auto found = lib::startup_resume_work(db.path());
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(std::pair(found->epub_id, found->kind), *c.expected);
    }
  }
  EXPECT_EQ(lib::startup_resume_work("/nonexistent/state.db"), std::nullopt);
}

TEST(SetupApp, InFlightBatchStartsExactlyOneEngine) {
  StartupSetup s;
  StateDbFixture db(s.dir);
  db.exec(kBatch);
  db.exec(kRunning);
  EXPECT_EQ(s.run_setup(), "[startup-resume] spawned sidecar for active batch book-batch\n");
  EXPECT_TRUE(s.has_child());
  EXPECT_EQ(first_engine_starts(s.starts), 1u);
}

TEST(SetupApp, NoDatabaseMeansNoEngineAndNoOutput) {
  StartupSetup s;
  EXPECT_EQ(s.run_setup(), "");
  EXPECT_FALSE(s.has_child());
  EXPECT_FALSE(fs::exists(s.dir.path() / "logs"));
}

// The running job alone would call for an engine; only the child already in the state holds the
// set-up back.
TEST(SetupApp, AnEngineAlreadyPresentIsLeftAlone) {
  StartupSetup s;
  StateDbFixture db(s.dir);
  db.exec(kRunning);
  // The temporary guard ends with this statement, so the lock is free again for the block below.
  auto signal = (*s.state.lock())->instance;
  {
    auto guard = s.state.lock();
    auto child = sidecar::spawn_sidecar(s.state, signal);
    ASSERT_TRUE(child) << child.error();
    (*guard)->child = std::move(*child);
  }
  EXPECT_EQ(s.run_setup(), "");
  ASSERT_EQ(first_engine_starts(s.starts), 1u);
  // A second start would be recorded within a moment of the first.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine_starts(s.starts), 1u) << "only the engine the test started";
}

TEST(SetupApp, PoisonedLockIsReportedAndStartsNothing) {
  StartupSetup s;
  StateDbFixture db(s.dir);
  db.exec(kBatch);
  // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned for
  // later holders.
  try {
    auto guard = s.state.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(s.run_setup(), "[startup-resume] mutex poisoned: poisoned lock: another task failed inside\n");
  EXPECT_FALSE(fs::exists(s.dir.path() / "logs"));
}

TEST(SetupApp, SpawnFailureIsReportedAndTheAppRunsOn) {
  StartupSetup s;
  StateDbFixture db(s.dir);
  db.exec(kChain);
  // Replaces the fixture's engine path with one that doesn't exist, and goes out of scope before
  // the fixture does.
  ScopedEnv program("TARNO_SIDECAR", (s.dir.path() / "no-engine").string());
  EXPECT_EQ(s.run_setup(),
            "[startup-resume] sidecar spawn failed: sidecar spawn failed: No such file or directory (os error 2)\n");
  EXPECT_FALSE(s.has_child());
}

}  // namespace
