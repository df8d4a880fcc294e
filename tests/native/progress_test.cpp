/*
 * Exercises the path from a job's row in the state database to the progress messages a page
 * receives. The first tests feed rows straight into the event conversion, the change check and the
 * cancel upsert. The later ones start a real poll on its own thread: the test changes the row with
 * SQL, the poll reads it again and hands JSON text to a sink, and the test inspects what arrived.
 * Since the two threads share only the database and locked objects, each check waits for a message
 * or for the poll's own steps first.
 */
#include "sidecar/progress_event.hpp"
#include "sidecar/progress_subscription.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sidecar/cancel_row.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/stop.hpp"
#include "support/engine_script.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::ElementsAre;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// Builds a row with fixed status, phase and cost, so that a test varies just the extra text and
// the current chapter, and returns the event as JSON with its keys in the order they were written.
ordered_json event_json(const std::optional<std::string>& extra, std::optional<std::int64_t> current = std::nullopt) {
  db::JobStatus row;
  // The event takes its id from the separate argument, so a "job-1" in the output shows that this
  // column was not used.
  row.job_id = "ignored";
  row.status = "running";
  row.phase = "translate";
  row.current_chapter = current;
  row.cost_usd = 0.5;
  row.extra = extra;
  return ordered_json(sidecar::progress_event_from_row("job-1", row));
}

TEST(ProgressEvent, FortyKeysInOrderFromTheRowAndExtra) {
  // An extra object without keys leaves the optional members null, but they are still written: a
  // reader can count on the key being there.
  const auto all_null = event_json("{}");
  std::vector<std::string> keys;
  for (const auto& [k, v] : all_null.items()) keys.push_back(k);
  // ElementsAre checks order as well as content, so inserting a key in the middle fails here just
  // as dropping one does.
  EXPECT_THAT(keys,
              ElementsAre("job_id", "status", "phase", "phase_label", "phase_label_key", "phase_label_params",
                          "current_chapter", "total_chapters", "error", "error_key", "error_params", "output_path",
                          "epub_id", "cost_usd", "current_chapter_label", "chapter_labels", "chapter_sids",
                          "current_chapter_sid", "skipped_indices", "done_indices", "omission_indices", "drift_indices",
                          "failed_indices", "wrong_language_indices", "wrong_language_detail", "rescue_active",
                          "rescue_chapters_total", "rescue_blocks_total", "rescue_blocks_done", "rescue_failed",
                          "chapter_concurrency", "polish_skipped_by_critic", "polish_triggered_by_critic",
                          "critic_done", "critic_total", "skipped_chapter_names", "voice_degraded", "recoverable",
                          "rate_limit", "cost_reconciliation"));
  // Pins the text itself, including null for what is missing and 0.5 for the cost taken from the
  // row.
  EXPECT_EQ(all_null.dump(),
            R"({"job_id":"job-1","status":"running","phase":"translate","phase_label":null,"phase_label_key":null,)"
            R"("phase_label_params":null,"current_chapter":null,"total_chapters":null,"error":null,"error_key":null,)"
            R"("error_params":null,"output_path":null,"epub_id":null,"cost_usd":0.5,"current_chapter_label":null,)"
            R"("chapter_labels":null,"chapter_sids":null,"current_chapter_sid":null,"skipped_indices":null,)"
            R"("done_indices":null,"omission_indices":null,"drift_indices":null,"failed_indices":null,)"
            R"("wrong_language_indices":null,"wrong_language_detail":null,"rescue_active":null,)"
            R"("rescue_chapters_total":null,"rescue_blocks_total":null,"rescue_blocks_done":null,"rescue_failed":null,)"
            R"("chapter_concurrency":null,"polish_skipped_by_critic":null,"polish_triggered_by_critic":null,)"
            R"("critic_done":null,"critic_total":null,"skipped_chapter_names":null,"voice_degraded":null,)"
            R"("recoverable":null,"rate_limit":null,"cost_reconciliation":null})");
  // Text that does not parse, JSON that is not an object, and no extra at all each give the same
  // event as "{}", so a damaged extra costs the details but not the message.
  EXPECT_EQ(event_json("not json"), all_null);
  EXPECT_EQ(event_json("[1,2]"), all_null);
  EXPECT_EQ(event_json(std::nullopt), all_null);
}

// A value of the wrong type turns that one key into null, or is dropped from its list, without
// disturbing the other keys.
TEST(ProgressEvent, ExtraIsReadKeyByKeyByType) {
  struct Case {
    std::string extra;
    // Comes from the row's own column, not from the extra text; it picks the label.
    std::optional<std::int64_t> current_chapter;
    std::string key;
    std::string value;  // as JSON
  };
  const std::string labels = R"("chapter_labels":["One",2,"Two"])";
  // Chapters count from one, after entries that are not strings are dropped: ["One",2,"Two"]
  // becomes ["One","Two"], so chapter 2 is "Two". Chapters 0 and -4 fall back to the first label,
  // and chapter 3 lies past the end, so the preview name is used. The word count is added only for
  // 1840, not for 0 or 12.5. For integers, 3.0 does not pass as 3.
  const Case cases[] = {
      {"{" + labels + "}", 0, "current_chapter_label", R"("One")"},
      {"{" + labels + "}", -4, "current_chapter_label", R"("One")"},
      {"{" + labels + "}", 2, "current_chapter_label", R"("Two")"},
      {"{" + labels + R"(,"preview_chapter_name":"Intro"})", 3, "current_chapter_label", R"("Intro")"},
      {"{" + labels + "}", 2, "chapter_labels", R"(["One","Two"])"},
      {R"({"preview_chapter_name":"Intro","preview_word_count":1840})", {}, "current_chapter_label",
       R"x("Intro (1840 words)")x"},
      {R"({"preview_chapter_name":"Intro","preview_word_count":0})", {}, "current_chapter_label", R"("Intro")"},
      {R"({"preview_chapter_name":"Intro","preview_word_count":12.5})", {}, "current_chapter_label", R"("Intro")"},
      {R"({"skipped_indices":[1,2.5,4,"x"]})", {}, "skipped_indices", "[1,4]"},
      {R"({"skipped_indices":"1,2"})", {}, "skipped_indices", "null"},
      {R"({"done_indices":[]})", {}, "done_indices", "[]"},
      {R"({"error_params":"detail"})", {}, "error_params", "null"},
      {R"({"error_params":{"detail":"429"}})", {}, "error_params", R"({"detail":"429"})"},
      {R"({"rate_limit":null})", {}, "rate_limit", "null"},
      {R"({"rate_limit":7})", {}, "rate_limit", "7"},
      {R"({"critic_done":3.0})", {}, "critic_done", "null"},
      {R"({"critic_done":3})", {}, "critic_done", "3"},
      {R"({"rescue_active":"yes"})", {}, "rescue_active", "null"},
      {R"({"recoverable":true})", {}, "recoverable", "true"},
      {R"({"wrong_language_detail":{"2":"fr"}})", {}, "wrong_language_detail", R"({"2":"fr"})"},
      {R"({"phase_label_key":"phase.translating","phase_label_params":{"n":1}})", {}, "phase_label_params",
       R"({"n":1})"},
  };
  // Comparing dumped text keeps 3 and 3.0 apart, which JSON equality would treat as equal.
  // Indexing a key that is absent would also yield null, so the presence of the keys rests on the
  // test above.
  for (const Case& c : cases)
    EXPECT_EQ(event_json(c.extra, c.current_chapter)[c.key].dump(), c.value) << c.extra << " " << c.key;
}

// Decides which differences are worth a message: some fields may change without one, and the first
// event has nothing to be compared with.
TEST(ProgressChanged, OnlyTrackedFieldsCount) {
  db::JobStatus row;
  row.status = "running";
  // Reuses the one row and replaces its extra, so any difference between two events comes from
  // that text alone.
  const auto with_extra = [&](std::string extra) {
    row.extra = std::move(extra);
    return sidecar::progress_event_from_row("j", row);
  };
  const auto base = with_extra(R"({"done_indices":[0],"rate_limit":{"tightest":"rpm","n":1}})");
  struct Case {
    std::string extra;
    bool changed;
  };
  // In the first case done_indices grows, chapter_sids appears and the rate_limit keys swap
  // places, and none of it counts. In the others a new value, 1 becoming 1.0, and failed_indices
  // going from null to an empty list each count.
  const Case cases[] = {
      {R"({"done_indices":[0,1],"chapter_sids":["a"],"rate_limit":{"n":1,"tightest":"rpm"}})", false},
      {R"({"done_indices":[0],"rate_limit":{"tightest":"tpm","n":1}})", true},
      {R"({"done_indices":[0],"rate_limit":{"tightest":"rpm","n":1.0}})", true},
      {R"({"done_indices":[0],"rate_limit":{"tightest":"rpm","n":1},"failed_indices":[]})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecar::progress_changed(base, with_extra(c.extra)), c.changed) << c.extra;
  // With no previous event the answer is true, which is what makes a new subscription send its
  // first message.
  EXPECT_TRUE(sidecar::progress_changed(std::nullopt, base));
}

TEST(CancelRow, UpsertsACancelledRowAndLeavesADatabaseWithoutJobsAlone) {
  TempDir dir;
  StateDbFixture db(dir);
  // An updated_at of 1 lies far below the 1000 tested for further down, so the check shows that
  // the cancel wrote a new time.
  db.exec("INSERT INTO job_state (job_id, status, cancelled, updated_at) VALUES ('old', 'running', 0, 1)");
  ASSERT_TRUE(db::cancel_job(db.path(), "old"));
  ASSERT_TRUE(db::cancel_job(db.path(), "new"));
  // SQL's || yields null if any part is null, hence the ifnull. The old row keeps its status
  // "running" and only gains the flag, while the new row is created with no status.
  EXPECT_THAT(db.column("SELECT job_id || ' ' || ifnull(status, '-') || ' ' || cancelled || ' ' || (updated_at > 1000) "
                        "FROM job_state ORDER BY job_id"),
              ElementsAre("new - 1 1", "old running 1 1"));
  // Nothing in the test creates this database; the call still reports success, since there is no
  // job to mark.
  const fs::path empty = dir.path() / "empty.db";
  ASSERT_TRUE(db::cancel_job(empty, "x")) << "no job_state: nothing to change";
}

// Messages a subscription received, in order.
struct Received {
  // The sink runs on the poll's thread while the test reads, so every access to the messages takes
  // this lock.
  std::mutex mutex;
  std::vector<ordered_json> messages;
  // The returned function keeps a pointer to this object, which must therefore outlive the
  // sending. Returning true asks the poll to go on; false would end it.
  sidecar::ProgressSink sink() {
    return [this](std::string m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(ordered_json::parse(m));
      return true;
    };
  }
  // Returns a copy of at least the wanted number of messages, perhaps more. The lock belongs to
  // the loop body and is released before the sleep, so the sink can add messages between looks.
  // After 30 seconds it throws, so a missing message fails the test instead of hanging it.
  std::vector<ordered_json> wait_for(std::size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (messages.size() >= count) return messages;
    }
    throw std::runtime_error("too few progress messages");
  }
  // A snapshot: it shows that nothing more was sent only once the probe has confirmed a further
  // read or the end of the poll.
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
};

// At 10 ms a read, 1200 empty reads take at least 12 seconds, so giving up on a silent job stays
// far from the normal cases.
const sidecar::PollTiming kFast{.period = 10ms, .empty_poll_limit = 1200};

// The poll's own steps, so that a test proves "nothing more was sent" after the poll
// has read again or ended, not after some time. Shared with the poll's thread, which
// may outlive the test.
class PollProbe {
 public:
  // Hands out the fast timing with two hooks added. Each hook holds its own reference to the
  // state, so a poll that is still running can call it after the probe is gone.
  sidecar::PollTiming timing() const {
    sidecar::PollTiming t = kFast;
    t.before_wait = [s = state_] { s->step([&] { ++s->waits; }); };
    t.after_end = [s = state_] { s->step([&] { s->ended = true; }); };
    return t;
  }
  // Returns once the poll has made a whole read that began after this call, or ended.
  void read_again() const {
    std::unique_lock lock(state_->mutex);
    // Two waits are needed because the poll may be in the middle of a read now. With waits at 5,
    // the sixth wait may close a read that began before this call; the seventh closes one that
    // began after it.
    const std::uint64_t target = state_->waits + 2;
    // An ended poll raises the counter no more, so the end has to satisfy the wait too.
    if (!state_->changed.wait_for(lock, 30s, [&] { return state_->waits >= target || state_->ended; }))
      throw std::runtime_error("the poll did not read again");
  }
  // Once this returns the poll has ended, and later changes to the row can show that nobody reads
  // them.
  void ended() const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, 30s, [&] { return state_->ended; }))
      throw std::runtime_error("the poll did not end");
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t waits = 0;
    bool ended = false;
    // Changes the state under the mutex and then notifies, so a waiter cannot check the old value
    // and miss the wake-up.
    void step(const std::function<void()>& change) {
      std::lock_guard lock(mutex);
      change();
      changed.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(SubscribeProgress, SendsOnTrackedChangesOnlyAndEndsAtATerminalStatus) {
  TempDir dir;
  StateDbFixture db(dir);
  db.exec("INSERT INTO job_state (job_id, status, phase, updated_at, extra) "
          "VALUES ('job-a', 'running', 'translate', 1, '{\"done_indices\":[]}')");
  sidecar::SidecarState state;
  Received got;
  PollProbe probe;
  sidecar::subscribe_progress(state, "job-a", db.path(), got.sink(), probe.timing());
  // The first message must be in before the row changes, or the poll could read the changed row
  // first and the counts below would shift.
  got.wait_for(1);
  db.exec("UPDATE job_state SET extra = '{\"done_indices\":[0,1]}' WHERE job_id = 'job-a'");
  // Without a whole further read, the count would still be 1 merely because the poll had not
  // looked yet.
  probe.read_again();
  EXPECT_EQ(got.count(), 1u) << "a done_indices change alone sends nothing";
  db.exec("UPDATE job_state SET status = 'Complete' WHERE job_id = 'job-a'");  // not terminal: letter case
  // Waiting here keeps the two status updates apart; otherwise one read could see just the second
  // and send a single message.
  got.wait_for(2);
  db.exec("UPDATE job_state SET status = 'complete', current_chapter = 2 WHERE job_id = 'job-a'");
  const auto messages = got.wait_for(3);
  EXPECT_EQ(messages[2]["status"], "complete");
  EXPECT_EQ(messages[2]["done_indices"].dump(), "[0,1]") << "the unsent change travels with the next message";
  // The row is changed again only after the end is confirmed, so a fourth message could come only
  // from a poll that had gone on.
  probe.ended();
  db.exec("UPDATE job_state SET status = 'failed' WHERE job_id = 'job-a'");
  EXPECT_EQ(got.count(), 3u) << "the poll ended at the terminal status";
}

// The state has no engine process and the table no row for the job, so the poll has to make up the
// closing message itself.
TEST(SubscribeProgress, NoRowAndNoEngineEndsWithOneFailedMessageAndACancelledRow) {
  TempDir dir;
  StateDbFixture db(dir);
  sidecar::SidecarState state;
  Received got;
  PollProbe probe;
  sidecar::subscribe_progress(state, "job-gone", db.path(), got.sink(), probe.timing());
  const auto messages = got.wait_for(1);
  probe.ended();
  ASSERT_EQ(got.count(), 1u);
  const auto& m = messages[0];
  EXPECT_EQ(m.size(), 40u);
  EXPECT_EQ(m["job_id"], "job-gone");
  EXPECT_EQ(m["status"], "failed");
  EXPECT_EQ(m["phase"], "failed");
  EXPECT_EQ(m["error_key"], "error.engineDidNotStart");
  EXPECT_EQ(m["error"], "The translation engine did not start (the engine process is not running). It may have "
                        "failed to launch \u2014 please try again.");
  // Five of the 40 keys are filled here: job_id, status, phase, error and error_key. The cost is
  // null too, as there was no row to read it from.
  std::size_t nulls = 0;
  for (const auto& [k, v] : m.items()) nulls += v.is_null();
  EXPECT_EQ(nulls, 35u);
  // The cancel upsert ran for a job that had no row: the flag is set and the status stays null,
  // shown as "-".
  EXPECT_THAT(db.column("SELECT cancelled || ' ' || ifnull(status, '-') FROM job_state WHERE job_id = 'job-gone'"),
              ElementsAre("1 -"));
}

TEST(SubscribeProgress, AnEngineThatNeverReportsTheJobEndsItAfterTheLimit) {
  testsupport::EngineScript engine;
  sidecar::SidecarState state;
  {
    // The block holds the state's lock while the child is started and stored, and gives it up
    // before the same state goes to the subscription.
    auto guard = state.lock();
    auto child = sidecar::spawn_sidecar(state, (*guard)->instance);
    ASSERT_TRUE(child) << child.error();
    (*guard)->child = std::move(*child);
  }
  Received got;
  // Taken before subscribing, so that the measured time covers the whole run of empty reads.
  const auto started = std::chrono::steady_clock::now();
  // Twenty empty reads 10 ms apart make the 200 ms checked below. That is a lower bound only,
  // because a slow machine can just make it longer.
  sidecar::subscribe_progress(state, "job-silent", engine.db.path(), got.sink(), {.period = 10ms, .empty_poll_limit = 20});
  const auto m = got.wait_for(1)[0];
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  // A running engine gets a different text from a missing one, under the same error_key.
  EXPECT_EQ(m["error"], "The translation engine is running but never reported any state. Quit Tarno, open it again, "
                        "then start the run.");
  EXPECT_EQ(m["error_key"], "error.engineDidNotStart");
}

TEST(SubscribeProgress, ASecondSubscriptionTakesOverTheOnePoll) {
  TempDir dir;
  StateDbFixture db(dir);
  db.exec("INSERT INTO job_state (job_id, status, phase, updated_at) VALUES ('job-b', 'running', 'one', 1)");
  sidecar::SidecarState state;
  Received first, second;
  PollProbe probe;
  sidecar::subscribe_progress(state, "job-b", db.path(), first.sink(), probe.timing());
  first.wait_for(1);
  // This call passes no hooks. The probe belongs to the first call's timing, so read_again below
  // follows the poll that the first call started.
  sidecar::subscribe_progress(state, "job-b", db.path(), second.sink(), kFast);
  EXPECT_EQ(second.wait_for(1)[0]["phase"], "one") << "the new channel gets a full first message";
  db.exec("UPDATE job_state SET phase = 'two' WHERE job_id = 'job-b'");
  EXPECT_EQ(second.wait_for(2)[1]["phase"], "two");
  probe.read_again();
  EXPECT_EQ(first.count(), 1u) << "the old channel hears nothing more";
  EXPECT_EQ(second.count(), 2u) << "one poll, not two";
  // A terminal status lets the poll finish, and the third message confirms that it saw it.
  db.exec("UPDATE job_state SET status = 'cancelled' WHERE job_id = 'job-b'");
  second.wait_for(3);
}

TEST(SubscribeProgress, ARefusingChannelEndsThePoll) {
  TempDir dir;
  StateDbFixture db(dir);
  db.exec("INSERT INTO job_state (job_id, status, phase, updated_at) VALUES ('job-c', 'running', 'one', 1)");
  sidecar::SidecarState state;
  // Counted on the poll's thread and read by the test, hence atomic.
  std::atomic<int> sends{0};
  PollProbe probe;
  // The comma expression counts the message and then returns false, the sink's way to refuse it.
  sidecar::subscribe_progress(
      state, "job-c", db.path(), [&](std::string) { return ++sends, false; }, probe.timing());
  // Waits for the first send for at most 30 seconds; if none comes, the count check below fails.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; sends == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  // A tracked change that a living poll would send, so a count of 1 shows that the refusal ended
  // it.
  db.exec("UPDATE job_state SET phase = 'two' WHERE job_id = 'job-c'");
  probe.ended();
  EXPECT_EQ(sends.load(), 1);
  // Ended: a new subscription starts a fresh poll of its own.
  Received again;
  // Getting "two" as its first message shows that the new sink was not attached to the poll that
  // ended.
  sidecar::subscribe_progress(state, "job-c", db.path(), again.sink(), kFast);
  EXPECT_EQ(again.wait_for(1)[0]["phase"], "two");
  db.exec("UPDATE job_state SET status = 'complete' WHERE job_id = 'job-c'");
  again.wait_for(2);
}

// The engine said the job ended with its row unwritten: the poll does not wait on a row
// that nothing will change, unless the row has its end after all.
TEST(SubscribeProgress, AJobTheEngineEndedUnwrittenEndsTheChannelWithItsError) {
  struct Case {
    std::string name;
    std::optional<std::string> row_status;  // none: no row
    contract::UnrecordedEnd end;
    std::string error, error_key;
    std::optional<std::string> error_params;
  };
  const std::string full_text = std::string(sidecar::kDiskFullText);
  // With the flag true the error is the fixed disk-full text and has no parameters. With it false
  // the engine's own message goes into both the sentence and error_params. The last case has a row
  // that already says "cancelled", so no error is expected.
  const Case cases[] = {
      {"running row, full disk", "running", {"", "database or disk is full", true}, full_text, "error.diskFull", {}},
      {"no row, full disk", std::nullopt, {"", "database or disk is full", true}, full_text, "error.diskFull", {}},
      {"running row, other failure", "running", {"", "disk I/O error", false},
       "The run stopped, but Tarno could not save its end in the job database (disk I/O error). Quit Tarno, open it "
       "again, then start the run again.",
       "error.runEndNotRecorded", R"({"error":"disk I/O error"})"},
      {"the end was written after all", "cancelled", {"", "database or disk is full", true}, "", "", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture db(dir);
    // Without a status no row is inserted, which gives the case of a job the database never heard
    // of.
    if (c.row_status)
      db.exec("INSERT INTO job_state (job_id, status, phase, updated_at) VALUES ('job-u', '" + *c.row_status +
              "', 'translating', 1)");
    sidecar::SidecarState state;
    {
      // Both entries are placed before the subscription starts, so the poll finds the engine's
      // word about the job from its first read on.
      auto guard = state.lock();
      (*guard)->unseen_jobs.insert("job-u");
      // The table is const and leaves job_id empty, so each case fills in a copy.
      contract::UnrecordedEnd end = c.end;
      end.job_id = "job-u";
      (*guard)->unrecorded_ends.emplace("job-u", end);
    }
    Received got;
    sidecar::subscribe_progress(state, "job-u", db.path(), got.sink(), kFast);
    const auto m = got.wait_for(1)[0];
    // A case without a row compares unequal here and goes on to the failed checks.
    if (c.row_status == "cancelled") {
      EXPECT_EQ(m["status"], "cancelled") << c.name;
      // The end in the row wins over the engine's report: the page sees a plain cancellation.
      EXPECT_EQ(m["error_key"], nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(m["status"], "failed") << c.name;
    EXPECT_EQ(m["phase"], "failed") << c.name;
    EXPECT_EQ(m["error"], c.error) << c.name;
    EXPECT_EQ(m["error_key"], c.error_key) << c.name;
    // A case without parameters expects JSON null, not an empty object.
    EXPECT_EQ(m["error_params"].dump(), c.error_params.value_or("null")) << c.name;
    EXPECT_TRUE((*state.lock())->unseen_jobs.empty()) << c.name << ": a gone job holds off no restart";
  }
}

// The real engine on a disk that is full by the time the start arrives: it cannot write
// the job's row, says so on its output, and the page hears the full disk at once.
TEST(SubscribeProgress, AStartTheEngineCannotRecordOnAFullDiskEndsWithTheFullDisksText) {
  testsupport::EngineScript engine;
  // Points the launch at the built engine and clears the helper's mode, so the real program
  // answers.
  testsupport::ScopedEnv program("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  testsupport::ScopedEnv mode("TARNO_TEST_HELPER_MODE", std::nullopt);
  const fs::path full = engine.dir.path() / "disk-full";
  testsupport::ScopedEnv disk("TARNO_TEST_DISK_FULL", full.string());
  // The file named by the variable exists before the launch, so the disk already counts as full
  // when the start command comes.
  testsupport::write_file(full, "");
  sidecar::SidecarState state;
  // The braces zero the fields that are not set below. The book is never created; the expected
  // failure is the unwritten row.
  contract::StartCommand start{};
  start.job_id = "job-full";
  start.epub_path = (engine.dir.path() / "b.epub").string();
  start.target = "German";
  start.model = "gpt-5.4-mini";
  start.glossary_mode = "off";
  start.polish_mode = "off";
  start.polish_intensity = "standard";
  ASSERT_TRUE(sidecar::launch_job(state, start));
  Received got;
  sidecar::subscribe_progress(state, "job-full", engine.db.path(), got.sink(), kFast);
  const auto m = got.wait_for(1)[0];
  EXPECT_EQ(m["status"], "failed");
  EXPECT_EQ(m["error_key"], "error.diskFull");
  EXPECT_EQ(m["error"], std::string(sidecar::kDiskFullText));
  // With no row in the table, the message above can only come from what the engine reported.
  EXPECT_THAT(engine.db.column("SELECT count(*) FROM job_state"), ElementsAre("0"));
  EXPECT_FALSE(sidecar::job_may_be_running(state, engine.db.path())) << "nothing holds off a key save's restart";
  std::unique_ptr<sidecar::ChildHandle> child;
  std::shared_ptr<sidecar::InstanceSignal> signal;
  {
    auto guard = state.lock();
    // The child is moved out under the lock and stopped after the block, so the wait for it, given
    // 20 seconds, does not hold up the state.
    child = std::move((*guard)->child);
    signal = (*guard)->instance;
  }
  ASSERT_TRUE(child);
  (void)sidecar::stop_engine(*child, *signal, 20s);
}

}  // namespace
