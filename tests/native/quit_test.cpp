/*
 * Runs the quit sequence against a scripted engine process, a real database file and a shell that
 * records dialogs and exits. A quit request first looks in the database for a running job that
 * would be lost, and asks the user if there is one. Without such a job, or after the user
 * confirms, the engine gets a shutdown line on its input, is killed if it outlasts the wait, and
 * then the app exits with code 0. The work goes on in the background after decide() returns, so
 * the tests poll for effects and pause briefly before checking that nothing more happened. Run
 * events of the window and the event loop lead into the same sequence or straight to the kill.
 */
#include "lib/quit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "lib/quit_prompt.hpp"
#include "platform/scripted_shell.hpp"
#include "support/engine_script.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WindowAction;
using Clock = std::chrono::steady_clock;

// Waits up to 30 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and just tests whether the pid exists. A child that has ended but
  // wasn't waited for still exists for kill(), so this also requires the engine to be reaped.
  return eventually([pid] { return ::kill(pid, 0) != 0; });
}

// A data folder with a state database, the scripted engine, a window shell without a
// window and the quit under test (a short engine wait unless told otherwise).
struct QuitSetup {
  testsupport::EngineScript engine;
  lib::ManagedStates states;
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Quit quit;
  // Last, so that it is gone (its tasks finished) before the quit they use.
  lib::Runtime runtime{1, 2};

  // Members are built in declaration order, so runtime doesn't exist yet when quit receives it,
  // and quit's constructor may hold on to it but not use it. The state_db callback captures this
  // setup by address and fetches the path when called, so a setup must stay where it was built.
  explicit QuitSetup(std::chrono::milliseconds wait = 3s)
      : quit(states, shell, runtime, {.state_db = [this] { return engine.db.path(); }, .engine_wait = wait}) {}

  // The engine inherits the environment when it is spawned, so this has to be called before
  // start_engine().
  void ignore_shutdown() { ::setenv("TARNO_TEST_IGNORE_SHUTDOWN", "1", 1); }

  // Starts the engine the way start-up does and waits until it reads its input.
  pid_t start_engine() {
    // The lock is held from before the spawn until the child is registered, so no other holder can
    // see a running engine that isn't in the state yet.
    auto guard = states.sidecar.lock();
    auto child = sidecar::spawn_sidecar(states.sidecar, (*guard)->instance);
    if (!child) throw std::runtime_error(child.error());
    // Taken now because the child is moved into the state on the next line.
    const pid_t pid = (*child)->pid();
    (*guard)->child = std::move(*child);
    testsupport::wait_for_lines(engine.starts(), 1);
    return pid;
  }

  std::size_t dialogs() const { return shell->record().message_dialogs.size(); }
  std::vector<int> exits() const { return shell->record().exits; }
  std::vector<std::string> engine_lines() const { return testsupport::file_lines(engine.lines()); }
  // Assumes the lock isn't poisoned, since the result of lock() is dereferenced unchecked.
  bool engine_registered() {
    auto guard = states.sidecar.lock();
    return (*guard)->child != nullptr;
  }
};

// The extra rows in the table below refer to this job by its ids, 'j' and 'book', and would
// describe unrelated work if either changed here.
constexpr std::string_view kRunningJob =
    "INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('j', 'running', 'book', 1)";

TEST(Quit, PromptsOnlyWhenQuittingWouldLoseARunningJob) {
  struct Case {
    std::string name;
    std::string setup;  // SQL on the fixture's database
    bool prompt;
  };
  // A running job alone asks. It doesn't when a batch in state 'polling' or a glossary batch in
  // state 'submitted' covers it, but a batch that is 'completed' no longer does, so the prompt is
  // back. A polish preview isn't worth asking about, and a job table without the expected columns
  // lets the quit go ahead instead of blocking it.
  const Case cases[] = {
      {"no job", "", false},
      {"a running job", std::string(kRunningJob), true},
      {"a running job of an in-flight batch",
       std::string(kRunningJob) + ";INSERT INTO batch_state (epub_id, job_id, status) VALUES ('book', 'j', 'polling')",
       false},
      {"a running job of a finished batch",
       std::string(kRunningJob) + ";INSERT INTO batch_state (epub_id, job_id, status) VALUES ('book', 'j', 'completed')",
       true},
      {"a running job of a glossary chain",
       std::string(kRunningJob) +
           ";INSERT INTO glossary_batch_state (epub_id, job_id, status) VALUES ('book', 'j', 'submitted')",
       false},
      {"a running polish preview",
       "INSERT INTO job_state (job_id, status, epub_id, job_kind) VALUES ('p', 'running', 'book', 'polish_preview')",
       false},
      {"a database that cannot be read", "DROP TABLE job_state; CREATE TABLE job_state (x)", false},
  };
  for (const Case& c : cases) {
    QuitSetup s;
    if (!c.setup.empty()) s.engine.db.exec(c.setup);
    s.quit.decide();
    // Without a scripted answer the dialog counts as dismissed: the app keeps running.
    ASSERT_TRUE(eventually([&] { return s.dialogs() == 1 || !s.exits().empty(); })) << c.name;
    // The wait above ends at the first effect. This pause gives a wrong second one, such as an
    // exit after a prompt, time to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s.dialogs(), c.prompt ? 1u : 0u) << c.name;
    EXPECT_EQ(s.exits(), c.prompt ? std::vector<int>{} : std::vector<int>{0}) << c.name;
  }
}

// The unanswered first dialog counts as dismissed, which leaves the app running and lets the same
// setup ask a second time. The texts set in between must show in the second dialog, so they are
// read for each prompt.
TEST(Quit, ThePromptShowsThePageTextsOrTheEnglishOnesDetachedFromTheWindow) {
  QuitSetup s;
  s.engine.db.exec(kRunningJob);
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return s.dialogs() == 1; }));
  ASSERT_TRUE(lib::set_quit_prompt(s.states.quit_prompt, R"(["Arbeit läuft","Wirklich?","Beenden","Weiter"])"));
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return s.dialogs() == 2; }));

  // A copy of the record, with the dialogs in the order they were shown: index 0 came before the
  // page set its texts, index 1 after.
  const auto dialogs = s.shell->record().message_dialogs;
  const auto fallback = lib::QuitPromptStrings::fallback();
  EXPECT_EQ(dialogs[0].title, fallback.title);
  EXPECT_EQ(dialogs[0].message, fallback.body);
  EXPECT_EQ(dialogs[0].ok_label, "Quit anyway");
  EXPECT_EQ(dialogs[0].cancel_label, "Keep running");
  EXPECT_EQ(dialogs[1].title, "Arbeit läuft");
  EXPECT_EQ(dialogs[1].message, "Wirklich?");
  EXPECT_EQ(dialogs[1].ok_label, "Beenden");
  EXPECT_EQ(dialogs[1].cancel_label, "Weiter");
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.kind, platform::MessageKind::info);
    EXPECT_TRUE(d.with_cancel);
    EXPECT_TRUE(d.detached);
  }
}

TEST(Quit, KeepRunningChangesNothingAndQuitAnywayStopsTheEngine) {
  QuitSetup s;
  s.engine.db.exec(kRunningJob);
  const pid_t pid = s.start_engine();
  // Keeps each dialog open until answer_held_dialog() is called. Otherwise it would count as
  // dismissed at once, and the second request couldn't meet an open prompt.
  s.shell->hold_message_dialogs(true);

  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return s.dialogs() == 1; }));
  // A second request while the prompt is open is ignored.
  s.quit.decide();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.dialogs(), 1u);
  // False stands for the cancel button, "Keep running", and true further down for "Quit anyway".
  ASSERT_TRUE(s.shell->answer_held_dialog(false));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(s.exits().empty());
  EXPECT_TRUE(s.engine_lines().empty());
  EXPECT_TRUE(s.engine_registered());
  // A return value of 0 for signal 0 means the engine process still exists.
  EXPECT_EQ(::kill(pid, 0), 0);

  // After Keep running, the next request asks again; Quit anyway then quits.
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return s.dialogs() == 2; }));
  ASSERT_TRUE(s.shell->answer_held_dialog(true));
  ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
  EXPECT_EQ(s.exits(), std::vector<int>{0});
  // The whole file is compared, so exactly one shutdown line was written across both rounds.
  EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
  EXPECT_TRUE(process_gone(pid));
}

TEST(Quit, AnIdleEngineGetsTheShutdownLineAndTheExitFollowsItsEnd) {
  // A long wait on purpose: an engine that obeys ends well before 10 s, so the time check below
  // can tell waiting for its end from sitting out the limit.
  QuitSetup s(10s);
  const pid_t pid = s.start_engine();
  const auto start = Clock::now();
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
  EXPECT_LT(Clock::now() - start, 10s) << "it waited out the engine's time instead of its end";
  EXPECT_EQ(s.exits(), std::vector<int>{0});
  EXPECT_EQ(s.dialogs(), 0u);
  EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
  EXPECT_TRUE(process_gone(pid));
}

// Readers handed pipes must not hold the blocking pool: a pool's worth of them pending
// still lets the quit (which SIGTERM asks for too) stop the engine and end the app.
TEST(Quit, APoolFullOfCallsOnPipesStillEndsTheApp) {
  QuitSetup s(10s);
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{s.shell, &s.states, &s.runtime}};
  const fs::path fifo = s.engine.dir.path() / "pipe.epub";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and no one does
  // here. A reader that simply opened the path would keep its pool thread for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = s.start_engine();
  dispatcher_calls::Answers answers;
  // Two commands per round make 16 calls in all, against a runtime built with the small sizes 1
  // and 2.
  constexpr int kCalls = 8;  // several times the pool's threads
  for (int i = 0; i < kCalls; ++i)
    for (const char* command : {"read_epub_stats", "read_epub_language"}) {
      auto c = dispatcher_calls::make_call(command, nlohmann::json{{"epubPath", fifo.string()}}.dump(),
                                           answers.respond(command));
      ASSERT_TRUE(dispatcher.invoke_handler(c));
    }
  const auto start = Clock::now();
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
  // Half the engine wait of 10 s, so a quit that got through just by running into that deadline
  // would fail.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(s.exits(), std::vector<int>{0});
  EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
  EXPECT_TRUE(process_gone(pid));
  // All 16 calls must be answered too. Each is refused because the path isn't a regular file,
  // which shows they ended by themselves and weren't merely abandoned at exit.
  const auto arrived = answers.wait(2 * kCalls);
  ASSERT_EQ(arrived.size(), static_cast<std::size_t>(2 * kCalls));
  for (const auto& a : arrived) EXPECT_EQ(a.answer.text, "cannot open EPUB: not a regular file") << a.tag;
}

TEST(Quit, AnEngineThatIgnoresShutdownIsKilledAtTheDeadline) {
  // Short, because this test has to sit through the full wait.
  QuitSetup s(400ms);
  s.ignore_shutdown();
  const pid_t pid = s.start_engine();
  const auto start = Clock::now();
  s.quit.decide();
  // Requests during the wait are ignored: one shutdown line, one exit.
  s.quit.decide();
  ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
  // A lower bound: the exit may not come before the engine has had its whole 400 ms.
  EXPECT_GE(Clock::now() - start, 400ms);
  // Leaves time for a second exit, which the ignored request would cause if it had started a
  // sequence of its own.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.exits(), std::vector<int>{0});
  EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
  // The kill also takes the child out of the shared state, so later code finds no engine to stop.
  EXPECT_FALSE(s.engine_registered());
  EXPECT_TRUE(process_gone(pid));
}

// A true result tells the caller to hold the event back. Closing is held back even without a
// window to hide, and reopening is let through in both rows.
TEST(Quit, RunEventsHideShowAndKillAsTheLifecycleSays) {
  struct Case {
    std::string name;
    lib::RunEvent event;
    std::optional<int> code;
    bool has_window;
    bool prevented;
    std::vector<WindowAction> actions;
  };
  // The exit request carries code 0, which still counts as a code. The test is whether one is
  // present, not whether it differs from zero, and such a request passes without a prompt or a new
  // exit.
  const Case cases[] = {
      {"close", lib::RunEvent::close_requested, {}, true, true, {WindowAction::hide}},
      {"close without a window", lib::RunEvent::close_requested, {}, false, true, {}},
      {"reopen", lib::RunEvent::reopen, {}, true, false, {WindowAction::show, WindowAction::focus}},
      {"reopen without a window", lib::RunEvent::reopen, {}, false, false, {}},
      {"exit request with a code", lib::RunEvent::exit_requested, 0, true, false, {}},
  };
  for (const Case& c : cases) {
    QuitSetup s;
    s.shell->set_has_main_window(c.has_window);
    EXPECT_EQ(lib::on_run_event(s.quit, *s.shell, s.states.sidecar, c.event, c.code), c.prevented) << c.name;
    EXPECT_EQ(s.shell->record().window_actions, c.actions) << c.name;
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(s.exits().empty()) << c.name;
    EXPECT_EQ(s.dialogs(), 0u) << c.name;
  }
}

TEST(Quit, ASecondLaunchShowsUnminimizesAndFocuses) {
  platform::ScriptedShell shell;
  lib::focus_main_window(shell);
  // The comparison includes the order, so focus has to come last, once the window is visible and
  // no longer minimized. Reopening uses a shorter list without the unminimize step.
  EXPECT_EQ(shell.record().window_actions,
            (std::vector<WindowAction>{WindowAction::show, WindowAction::unminimize, WindowAction::focus}));
}

TEST(Quit, AnExitRequestWithoutACodeIsHeldBackForTheDecision) {
  QuitSetup s;
  const pid_t pid = s.start_engine();
  // With no code given, the event is held back and the decision starts. The database has no
  // running job, so it goes on to stop the engine and record the exit without a dialog.
  EXPECT_TRUE(lib::on_run_event(s.quit, *s.shell, s.states.sidecar, lib::RunEvent::exit_requested));
  ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
  EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
  EXPECT_TRUE(process_gone(pid));
}

TEST(Quit, TheEndOfTheEventLoopKillsTheEngineWithoutAShutdownLine) {
  QuitSetup s;
  // The engine would ignore a polite request, so its end below can come from the kill alone.
  s.ignore_shutdown();
  const pid_t pid = s.start_engine();
  EXPECT_FALSE(lib::on_run_event(s.quit, *s.shell, s.states.sidecar, lib::RunEvent::exit));
  // Checked without polling: the engine must be out of the state by the time the call returns,
  // since nothing runs after the event loop has ended to finish the job.
  EXPECT_FALSE(s.engine_registered());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(s.engine_lines().empty());
  // Nothing left to kill: a second exit is harmless.
  EXPECT_FALSE(lib::on_run_event(s.quit, *s.shell, s.states.sidecar, lib::RunEvent::exit));
}

// Both ways of stopping are tried, the full quit and the bare kill, each with a fresh setup
// because the poison stays in the state.
TEST(Quit, AnEngineStateThatAHolderPoisonedIsStillStoppedAtQuitAndAtExit) {
  for (const lib::RunEvent event : {lib::RunEvent::exit_requested, lib::RunEvent::exit}) {
    QuitSetup s(10s);
    const pid_t pid = s.start_engine();
    try {
      auto guard = s.states.sidecar.lock();
      throw std::runtime_error("a task failed while holding the engine state");
    } catch (const std::runtime_error&) {
    }
    // Confirms that the throw above did poison the lock. Stopping the engine therefore has to
    // reach the child in spite of a refused lock, or the process would outlive the app.
    ASSERT_FALSE(s.states.sidecar.lock());
    (void)lib::on_run_event(s.quit, *s.shell, s.states.sidecar, event, std::nullopt);
    // For the exit request the stop runs in the background, and the polling inside process_gone
    // covers that delay.
    EXPECT_TRUE(process_gone(pid));
    if (event == lib::RunEvent::exit_requested) {
      ASSERT_TRUE(eventually([&] { return !s.exits().empty(); }));
      // Even with a poisoned state the quit stays orderly: the engine gets its shutdown line first
      // and isn't just killed.
      EXPECT_EQ(s.engine_lines(), std::vector<std::string>{R"({"cmd":"shutdown"})"});
    }
  }
}

}  // namespace
