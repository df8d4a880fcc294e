#include "sidecar/sidecar.hpp"
#include "sidecar/stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/engine_script.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"
#include "common/sqlite.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

std::vector<fs::path> log_files(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) out.push_back(e.path());
  return out;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of the one capture log, once its engine's end has been written.
std::vector<std::string> finished_log(const fs::path& data) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    const auto files = log_files(data);
    if (files.size() != 1) continue;
    auto lines = lines_of(files.front());
    if (!lines.empty() && lines.back().starts_with("[terminated]")) return lines;
  }
  throw std::runtime_error("the engine's end never reached its log");
}

std::string job_status(const fs::path& state_db, const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  auto stmt = conn->prepare("SELECT status FROM job_state WHERE job_id = ?1");
  (void)stmt->bind(1, job_id);
  (void)stmt->step();
  return stmt->text(0).value_or("<unreadable>");
}

// A data folder with a state database holding one orphaned running job, and the
// environment that makes spawn_sidecar use it and the stand-in engine.
struct EngineSetup {
  TempDir dir;
  StateDbFixture db{dir};
  ScopedEnv state_db{"TARNO_STATE_DB", db.path().string()};
  ScopedEnv program{"TARNO_SIDECAR", TARNO_TEST_HELPER_BIN};
  ScopedEnv mode{"TARNO_TEST_HELPER_MODE", "engine-stub"};
  EngineSetup() {
    db.exec("INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('job-1', 'running', 'book-1', 1)");
  }
};

TEST(SidecarState, DefaultIsANewSignalNoChildNotRestarting) {
  const sidecar::SidecarState a, b;
  auto ga = a.lock();
  ASSERT_TRUE(ga);
  EXPECT_NE((*ga)->instance, nullptr);
  EXPECT_EQ((*ga)->child, nullptr);
  EXPECT_FALSE((*ga)->restarting);
  auto gb = b.lock();
  EXPECT_NE((*ga)->instance, (*gb)->instance);
}

TEST(SidecarState, CopiesShareOneLockThatAFailedHolderPoisons) {
  sidecar::SidecarState state;
  const sidecar::SidecarState copy = state;
  {
    auto guard = state.lock();
    (*guard)->restarting = true;
  }
  EXPECT_TRUE((*copy.lock())->restarting) << "a holder that returns leaves the lock usable";
  try {
    auto guard = copy.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const auto after = state.lock();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
}

TEST(InstanceSignal, KeepsAtMostOneWakeUp) {
  sidecar::InstanceSignal signal;
  EXPECT_FALSE(signal.wait_for(10ms));
  signal.fire();
  signal.fire();
  EXPECT_TRUE(signal.wait_for(0ms)) << "a fire with nobody waiting is kept";
  EXPECT_FALSE(signal.wait_for(10ms)) << "and only one is kept";

  std::thread firer([&] {
    std::this_thread::sleep_for(50ms);
    signal.fire();
  });
  EXPECT_TRUE(signal.wait_for(10s)) << "a waiter is woken from another thread";
  firer.join();
}

TEST(SidecarCommand, OverrideElseBesideThisExecutable) {
  {
    ScopedEnv program("TARNO_SIDECAR", "/opt/engine/tarno-sidecar");
    EXPECT_EQ(sidecar::sidecar_command(), fs::path("/opt/engine/tarno-sidecar"));
  }
  ScopedEnv program("TARNO_SIDECAR", std::nullopt);
  EXPECT_EQ(sidecar::sidecar_command(), fs::read_symlink("/proc/self/exe").parent_path() / "tarno-sidecar");
}

TEST(SpawnSidecar, OutputAndEndAreCapturedAndOnlyTheCurrentEngineSettlesTheState) {
  struct Case {
    bool current;  // started with the state's own signal, or one a restart has replaced
    std::string terminated;
    bool child_cleared;
    std::string job_status;
  };
  const Case cases[] = {
      {true, "[terminated] code=Some(0) signal=None reconciled=Some(Some(1))", true, "interrupted"},
      {false, "[terminated] code=Some(0) signal=None reconciled=None", false, "running"},
  };
  for (const Case& c : cases) {
    EngineSetup setup;
    sidecar::SidecarState state;
    auto signal = std::make_shared<sidecar::InstanceSignal>();
    {
      auto guard = state.lock();
      if (c.current) signal = (*guard)->instance;
      auto child = sidecar::spawn_sidecar(state, signal);
      ASSERT_TRUE(child) << child.error();
      (*guard)->child = std::move(*child);
      ASSERT_TRUE(sidecar::write_stdin_command(*(*guard)->child, contract::ShutdownCommand{}));
    }
    EXPECT_TRUE(signal->wait_for(20s));
    const auto lines = finished_log(setup.dir.path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 2),
                UnorderedElementsAre("[stdout] hello", "[stderr] bad \xEF\xBF\xBD byte"));
    EXPECT_EQ(lines.back(), c.terminated);
    EXPECT_EQ((*state.lock())->child == nullptr, c.child_cleared);
    EXPECT_EQ(job_status(setup.db.path(), "job-1"), c.job_status);
  }
}

TEST(SpawnSidecar, ErrorsStartNoEngine) {
  TempDir dir;
  const fs::path base = dir.path();
  std::ofstream(base / "file") << "x";
  fs::create_directories(base / "b");
  std::ofstream(base / "b" / "logs") << "x";
  fs::create_directories(base / "c" / "logs");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Folders where the next few seconds' log files would go.
  for (auto s = now; s < now + 30; ++s) fs::create_directories(base / "c" / "logs" / ("sidecar-" + std::to_string(s) + ".log"));
  struct Case {
    std::string state_db;
    std::string sidecar;
    std::string expected_prefix;
  };
  const std::string q = "\"";
  const Case cases[] = {
      {"", TARNO_SIDECAR_BIN, "state_db_path has no parent directory"},
      {(base / "file" / "state.db").string(), TARNO_SIDECAR_BIN,
       "cannot create sidecar log dir " + q + (base / "file" / "logs").string() + q + ": Not a directory (os error 20)"},
      {(base / "b" / "state.db").string(), TARNO_SIDECAR_BIN,
       "cannot create sidecar log dir " + q + (base / "b" / "logs").string() + q + ": File exists (os error 17)"},
      {(base / "c" / "state.db").string(), TARNO_SIDECAR_BIN,
       "cannot open sidecar log " + q + (base / "c" / "logs" / "sidecar-").string()},
      {(base / "d" / "state.db").string(), (base / "missing-engine").string(),
       "sidecar spawn failed: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    ScopedEnv state_db("TARNO_STATE_DB", c.state_db);
    ScopedEnv program("TARNO_SIDECAR", c.sidecar);
    sidecar::SidecarState state;
    const auto child = sidecar::spawn_sidecar(state, std::make_shared<sidecar::InstanceSignal>());
    ASSERT_FALSE(child) << c.state_db;
    EXPECT_THAT(child.error(), testing::StartsWith(c.expected_prefix));
  }
  const fs::path left = log_files(base / "d").at(0);
  EXPECT_THAT(lines_of(left), ElementsAre()) << "a failed start leaves its empty log";
  // The log carries the engine's output: private folder, private file.
  EXPECT_EQ(fs::status(base / "d" / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(left).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteStdinCommand, ShutdownEndsTheRealEngine) {
  TempDir dir;
  ScopedEnv state_db("TARNO_STATE_DB", (dir.path() / "state.db").string());
  ScopedEnv program("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  sidecar::SidecarState state;
  auto signal = (*state.lock())->instance;
  auto child = sidecar::spawn_sidecar(state, signal);
  ASSERT_TRUE(child) << child.error();

  const auto bad = sidecar::write_stdin_command(**child, contract::CancelCommand{"\xFF"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), testing::StartsWith("JSON serialization failed: "));

  ASSERT_TRUE(sidecar::write_stdin_command(**child, contract::ShutdownCommand{}));
  EXPECT_TRUE(signal->wait_for(5s));
  // Nothing of the refused command reached the engine: it logged no complaint.
  EXPECT_THAT(finished_log(dir.path()), ElementsAre(testing::StartsWith("[terminated] code=Some(0) signal=None")));

  const auto late = sidecar::write_stdin_command(**child, contract::ShutdownCommand{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "stdin write failed: Broken pipe (os error 32)");
}

}  // namespace

namespace {

TEST(StopEngine, AnEngineThatEndsIsLeftAloneOneThatIgnoresShutdownIsKilled) {
  struct Case {
    const char* program;
    const char* mode;
    std::chrono::milliseconds grace;  // an engine that ends returns at once; room for a loaded machine
    bool killed;
  };
  const Case cases[] = {{TARNO_SIDECAR_BIN, "", 4000ms, false}, {TARNO_TEST_HELPER_BIN, "sleep", 300ms, true}};
  for (const Case& c : cases) {
    TempDir dir;
    ScopedEnv state_db("TARNO_STATE_DB", (dir.path() / "state.db").string());
    ScopedEnv program("TARNO_SIDECAR", c.program);
    ScopedEnv mode("TARNO_TEST_HELPER_MODE", c.mode);
    sidecar::SidecarState state;
    auto signal = (*state.lock())->instance;
    auto child = sidecar::spawn_sidecar(state, signal);
    ASSERT_TRUE(child) << child.error();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sidecar::stop_engine(**child, *signal, c.grace), c.killed) << c.program;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_THAT(finished_log(dir.path()).back(),
                testing::StartsWith(c.killed ? "[terminated] code=None signal=Some(9)" : "[terminated] code=Some(0)"));
  }
}

}  // namespace

namespace {

TEST(SpawnSidecar, KillingTheEngineUnderARunningJobLeavesItInterruptedBeforeTheSignalFires) {
  testsupport::EngineScript engine;
  engine.db.exec("INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('job-1', 'running', 'b', 1)");
  sidecar::SidecarState state;
  std::shared_ptr<sidecar::InstanceSignal> signal;
  {
    auto guard = state.lock();
    signal = (*guard)->instance;
    auto child = sidecar::spawn_sidecar(state, signal);
    ASSERT_TRUE(child) << child.error();
    (*guard)->child = std::move(*child);
  }
  // Killed once it has spoken on both streams.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    const auto files = log_files(engine.dir.path());
    if (files.size() == 1 && lines_of(files[0]).size() == 2) break;
  }
  ASSERT_TRUE((*state.lock())->child->kill());
  ASSERT_TRUE(signal->wait_for(20s));
  // Read at once: whoever waits on the signal (the quit) finds the row settled.
  EXPECT_EQ(job_status(engine.db.path(), "job-1"), "interrupted");
  EXPECT_EQ((*state.lock())->child, nullptr);
  const auto lines = finished_log(engine.dir.path());
  EXPECT_THAT(lines, testing::IsSupersetOf({"[stdout] ready", "[stderr] listening"}));
  EXPECT_EQ(lines.back(), "[terminated] code=None signal=Some(9) reconciled=Some(Some(1))");
}

}  // namespace
