/*
 * Drives the launching, cancelling and restarting of the engine process against a script that
 * records its starts, its key variables and the command lines it receives. A SidecarState holds
 * the child process, its instance signal and the restarting flag; launches start an engine when
 * none is there and otherwise write to the running one. The tests wait for recorded lines before
 * they count, because the engine runs on its own clock. They also fix the exact error texts and
 * what may happen while a restart is under way.
 */
#include "sidecar/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "common/uuid.hpp"
#include "keychain/keychain.hpp"
#include "sidecar/jobs.hpp"
#include "support/engine_script.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testsupport::EngineScript;
using testsupport::file_lines;
using testsupport::ScopedEnv;
using testsupport::wait_for_lines;

// A start command with the required choices filled in and no job_id, which the caller sets. The
// custom instructions stay at their defaults and appear as empty strings in the line sent.
contract::StartCommand minimal_start() {
  contract::StartCommand c;
  c.target = "de";
  c.model = "m";
  c.glossary_mode = "auto";
  c.polish_mode = "off";
  c.polish_intensity = "light";
  return c;
}

TEST(LaunchJob, StartsOneEngineWithTheKeysAndWritesOneLinePerLaunch) {
  EngineScript engine;
  ASSERT_TRUE(keychain::save_key("openai", "sk-never-shown"));
  ASSERT_TRUE(keychain::save_key("custom", "c-1"));
  sidecar::SidecarState state;
  // Builds a new command per call, so the two launches carry different job ids and their lines can
  // be told apart.
  const auto build = [] {
    auto c = minimal_start();
    c.job_id = util::random_uuid();
    return c;
  };
  // Two launches at the same moment: one engine, two lines.
  auto second = std::async(std::launch::async, [&] { return sidecar::launch_job(state, build()); });
  const auto first = sidecar::launch_job(state, build());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second.get());
  // The pattern is a version 4 UUID: a 4 opens the third group and one of 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const auto lines = wait_for_lines(engine.lines(), 2);
  // Counted after both lines have arrived, when a second engine would already have shown itself.
  EXPECT_EQ(file_lines(engine.starts()).size(), 1u);
  // Either launch may reach the engine first, so the line is looked for anywhere in the list and
  // not at a fixed place.
  EXPECT_THAT(lines, testing::Contains(R"({"cmd":"start","job_id":")" + *first +
                                       R"(","target":"de","model":"m","glossary_mode":"auto","polish_mode":"off",)"
                                       R"("polish_intensity":"light","polish_custom_instructions":"",)"
                                       R"("translate_custom_instructions":""})"));
  // The script notes the names of the variables, not their values, and one entry means one engine.
  EXPECT_THAT(file_lines(engine.keys()), ElementsAre("OPENAI_API_KEY TARNO_CUSTOM_API_KEY"));

  // The running engine takes the next launch: no second start.
  const auto third = sidecar::launch_job(state, contract::RecoverBatchCommand{.job_id = "j3", .epub_id = "0123456789ab"});
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, "j3");
  EXPECT_EQ(wait_for_lines(engine.lines(), 3).back(), R"({"cmd":"recover_batch","job_id":"j3","epub_id":"0123456789ab"})");
  EXPECT_EQ(file_lines(engine.starts()).size(), 1u);
}

TEST(LaunchJob, FailuresAreTheirExactTexts) {
  EngineScript engine;
  sidecar::SidecarState state;
  // A valid command, so the errors below come from the state and the engine program and not from
  // the job.
  const contract::JobLine build = contract::RecoverBatchCommand{.job_id = "j", .epub_id = "0123456789ab"};
  {
    // The block releases the lock before launch_job needs it for itself.
    auto guard = state.lock();
    (*guard)->restarting = true;
  }
  EXPECT_EQ(sidecar::launch_job(state, build).error(),
            "Sidecar is restarting (likely after a key save) \u2014 please retry in a moment.");
  (*state.lock())->restarting = false;
  {
    ScopedEnv missing("TARNO_SIDECAR", (engine.dir.path() / "no-engine").string());
    EXPECT_EQ(sidecar::launch_job(state, build).error(), "sidecar spawn failed: No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(engine.starts())) << "nothing started";
}

// Cancelling needs a running engine and does not start one, while a recovery starts one if its
// book id is valid.
TEST(JobCommands, CancelAndRecoverReachOnlyARunningEngine) {
  EngineScript engine;
  sidecar::SidecarState state;
  EXPECT_EQ(sidecar::cancel_job(state, "job-x").error(), "sidecar is not running");
  // A valid id is exactly 12 lowercase hex digits. These are one with capitals, one of 11, one of
  // 13, one with a g, and the empty one.
  for (const std::string id : {"0123456789AB", "0123456789a", "0123456789abc", "0123456789ag", ""})
    EXPECT_EQ(sidecar::recover_batch(state, id, std::nullopt).error(), "invalid epub_id: " + id);
  EXPECT_FALSE(fs::exists(engine.starts())) << "a refused recovery starts no engine";

  const auto job_id = sidecar::recover_batch(state, "0123456789ab", std::nullopt);
  ASSERT_TRUE(job_id) << job_id.error();
  EXPECT_EQ(job_id->size(), 36u);
  // Success means that the line was written; whether the engine knows the job is not checked here.
  ASSERT_TRUE(sidecar::cancel_job(state, "unknown-to-the-engine"));
  EXPECT_THAT(wait_for_lines(engine.lines(), 2),
              ElementsAre(R"({"cmd":"recover_batch","job_id":")" + *job_id + R"(","epub_id":"0123456789ab"})",
                          R"({"cmd":"cancel","job_id":"unknown-to-the-engine"})"));
}

// The restart runs on another thread while this one tries a launch, a cancel and a second restart
// during the wait for the old engine.
TEST(RespawnSidecar, StopsTheEngineKillsItAfterTheGraceAndRefusesLaunchesMeanwhile) {
  EngineScript engine;
  sidecar::SidecarState state;
  ASSERT_TRUE(sidecar::respawn_sidecar(state)) << "no engine: nothing to do";
  EXPECT_FALSE(fs::exists(engine.starts()));

  // The script then ignores the shutdown command, which forces the restart to wait out its grace
  // and kill it.
  ScopedEnv deaf("TARNO_TEST_IGNORE_SHUTDOWN", "1");
  const auto launched = sidecar::recover_batch(state, "0123456789ab", "m");
  ASSERT_TRUE(launched);
  wait_for_lines(engine.lines(), 1);
  const auto old_signal = (*state.lock())->instance;

  const auto started = std::chrono::steady_clock::now();
  auto restart = std::async(std::launch::async, [&] { return sidecar::respawn_sidecar(state); });
  // The second line is the shutdown command. Once it is there the restart is inside its grace
  // period, so the calls below meet that state and not the moment before it.
  wait_for_lines(engine.lines(), 2);
  EXPECT_EQ(sidecar::recover_batch(state, "0123456789ab", std::nullopt).error(),
            "Sidecar is restarting (likely after a key save) \u2014 please retry in a moment.");
  EXPECT_EQ(sidecar::cancel_job(state, "j").error(), "sidecar is not running");
  EXPECT_TRUE(sidecar::respawn_sidecar(state)) << "the engine is out of the state: nothing to restart";

  ASSERT_TRUE(restart.get());
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound is the grace period. The upper one leaves room for a slow machine and still
  // catches a restart that hangs.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(file_lines(engine.lines()).at(1), R"({"cmd":"shutdown"})");
  EXPECT_EQ(wait_for_lines(engine.starts(), 2).size(), 2u) << "a new engine reads the keys anew";
  auto guard = state.lock();
  EXPECT_NE((*guard)->child, nullptr);
  EXPECT_FALSE((*guard)->restarting);
  // A new engine gets a new signal, so whoever still holds the old one can tell the two apart.
  EXPECT_NE((*guard)->instance, old_signal);
  (void)(*guard)->child->kill();  // this engine ignores shutdown and end of input alike
}

// An engine has to be present for this error: without one in the state, respawn_sidecar succeeds
// even while the flag is set.
TEST(RespawnSidecar, AnotherRestartUnderWayIsRefused) {
  EngineScript engine;
  sidecar::SidecarState state;
  ASSERT_TRUE(sidecar::recover_batch(state, "0123456789ab", std::nullopt));
  (*state.lock())->restarting = true;
  EXPECT_EQ(sidecar::respawn_sidecar(state).error(), "Sidecar respawn already in progress.");
}

// The answer leans towards "running", because a wrong "no" would let a restart kill a job. A
// launched job counts until its row appears, and then the row decides.
TEST(JobMayBeRunning, LaunchedButUnseenAndUnreadableCountAsRunning) {
  EngineScript engine;
  sidecar::SidecarState state;
  EXPECT_FALSE(sidecar::job_may_be_running(state, engine.db.path()));
  const auto job_id = sidecar::recover_batch(state, "0123456789ab", std::nullopt);
  ASSERT_TRUE(job_id);
  EXPECT_TRUE(sidecar::job_may_be_running(state, engine.db.path())) << "launched, no row yet";
  engine.db.exec("INSERT INTO job_state (job_id, status, updated_at) VALUES ('" + *job_id + "', 'complete', 1)");
  EXPECT_FALSE(sidecar::job_may_be_running(state, engine.db.path())) << "seen, and finished";
  // A row for a job this state did not launch counts just as much.
  engine.db.exec("INSERT INTO job_state (job_id, status, updated_at) VALUES ('other', 'running', 1)");
  EXPECT_TRUE(sidecar::job_may_be_running(state, engine.db.path()));

  testsupport::write_file(engine.dir.path() / "garbage.db", "not a database at all, just text");
  EXPECT_TRUE(sidecar::job_may_be_running(state, engine.dir.path() / "garbage.db"));
}

}  // namespace
