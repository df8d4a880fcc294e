// Whole books through the providers' batch services against the fake provider: the
// three services end to end, a batch taken up again by the next engine, a partial
// failure completed by recovery, and a cancel settled with the provider.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"
#include "db/batch_progress.hpp"
#include "db/batches.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::read_job;
using testsupport::wait_for_status;

// The fixture books are built with this count, but "of 12 sections" and the 6 and 12 in the expiry
// cases are written out as literals, so a change here means changing those too.
constexpr int kChapters = 12;
// Sent with start_batch and expected back unchanged in production_summary.json. It is unrelated to
// the cost the run ends with, so a summary that mixed the two up would show.
constexpr double kEstimate = 0.21;

// The output path is passed explicitly so that a test can check the finished book there, and check
// that it is absent after a failed run.
json batch_line(const std::string& job_id, const std::string& model, const EngineSetup& s, const fs::path& output) {
  return {{"cmd", "start_batch"}, {"job_id", job_id},           {"epub_path", s.epub.string()},
          {"target", "German"},   {"model", model},             {"glossary_mode", "none"},
          {"output_path", output.string()}, {"cost_estimate_usd", kEstimate}};
}

// Parses without exceptions: a missing file reads as empty text, and that or broken JSON gives a
// discarded value instead of a throw. A caller that needs to tell the difference checks
// is_object() first.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

// Takes the first folder with a meta.json, which is enough because a setup here holds a single
// book. The folder's name doubles as the epub_id that recover_batch expects. Without a match the
// path is empty.
fs::path book_folder(const EngineSetup& s) {
  for (const auto& entry : fs::directory_iterator(s.data)) {
    if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) return entry.path();
  }
  return {};
}

std::size_t translated_chapters(const EngineSetup& s) {
  std::size_t n = 0;
  // With an error code the iterator over a missing chapters folder is simply the end, so a book of
  // which nothing was kept counts as 0. The expired Gemini case relies on that, expecting 12 - 12
  // = 0 chapters.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(book_folder(s) / "chapters", ec)) n += entry.path().extension() == ".xhtml";
  return n;
}

// One row of batch_state with NULLs flattened: text columns become empty strings and a NULL extra
// becomes an empty object, so tests can compare without unwrapping.
struct Row {
  std::string status, provider, provider_batch_id, job_id;
  json extra;
};

// Safe to poll before the engine has set up its database: a failed open or prepare gives an empty
// list, the same as no batch yet. A step that fails ends the loop like the last row does, so the
// list can be short but the call does not throw.
std::vector<Row> batch_rows(const fs::path& db) {
  std::vector<Row> out;
  auto conn = util::sqlite::Connection::open_readonly(db);
  if (!conn) return out;
  auto stmt = conn->prepare("SELECT status, provider, provider_batch_id, job_id, extra FROM batch_state ORDER BY rowid");
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    util::sqlite::RowReader r(*stmt);
    out.push_back({r.optional_text(0).value_or(""), r.optional_text(1).value_or(""), r.optional_text(2).value_or(""),
                   r.optional_text(3).value_or(""), json::parse(r.optional_text(4).value_or("{}"), nullptr, false)});
  }
  return out;
}

// Chat requests sent directly, outside any batch.
std::vector<fake_provider::Request> direct_requests(const EngineSetup& s) {
  std::vector<fake_provider::Request> out;
  for (auto& r : s.fake->requests()) {
    // The query is cut off first, or the suffix tests below would miss a target that carries one.
    // Without a '?' find gives npos and substr takes the whole target.
    const std::string path = r.target.substr(0, r.target.find('?'));
    // Suffixes keep the batch calls out: "/messages/batches" does not end in "/messages", and
    // ":batchGenerateContent" does not end in ":generateContent".
    if (path.ends_with("/chat/completions") || path.ends_with("/messages") || path.ends_with(":generateContent"))
      out.push_back(std::move(r));
  }
  return out;
}

// Counts the calls that open a batch at one of the three services. The method is part of the test
// because a GET on the same path would be a look at batches, not a new one.
std::size_t batch_creations(const EngineSetup& s) {
  std::size_t n = 0;
  for (const auto& r : s.fake->requests()) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    n += r.method == "POST" && (path.ends_with("/v1/batches") || path.ends_with("/messages/batches") ||
                                path.ends_with(":batchGenerateContent"));
  }
  return n;
}

// The checker's error and fatal messages.
std::multiset<std::string> checker_errors(const fs::path& epub, const fs::path& report) {
  // The paths are quoted for the shell because the output name holds a space and parentheses. The
  // exit status is ignored, since epubcheck also exits non-zero when it finds errors in the book;
  // the JSON report decides.
  const std::string command = "java -jar /usr/share/java/epubcheck.jar '" + epub.string() + "' --json '" +
                              report.string() + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  const json r = read_json(report);
  // A missing report has to fail here: the empty set returned next would otherwise look like a
  // book without errors.
  EXPECT_TRUE(r.is_object()) << "epubcheck wrote no report for " << epub;
  std::multiset<std::string> out;
  if (!r.is_object()) return out;
  for (const json& m : r.value("messages", json::array())) {
    const std::string severity = m.value("severity", "");
    if (severity == "ERROR" || severity == "FATAL") out.insert(m.value("ID", ""));
  }
  return out;
}

// Polls `check` every 10 ms until it holds.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return check();
}

// A book, a fake provider and a running engine for one test. The order of the members matters:
// output is initialised from s, and s is destroyed after engine, so the folder outlives the
// process that works in it.
struct BatchRun {
  EngineSetup s;
  std::unique_ptr<EngineProcess> engine;
  fs::path output = s.dir.path() / "out" / "book (German).epub";
  testsupport::Env env;

  // The poll interval reaches the engine through its environment, as text in milliseconds. It is
  // kept in env so that restart() starts the next engine with the same value.
  explicit BatchRun(std::string poll_ms = "50") : env{{"TARNO_TEST_BATCH_POLL_MS", std::move(poll_ms)}} {
    testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(kChapters, 3));
    fs::create_directories(output.parent_path());
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  // The engine is asked to stop and given up to ten seconds before the members go, because the
  // temporary folder with its database is removed with s.
  ~BatchRun() {
    engine->send(R"({"cmd":"shutdown"})");
    (void)engine->end_within(10s);
  }
  // Kills instead of shutting down, so the engine gets no chance to tidy up. The wait matters: the
  // new process is constructed before the assignment drops the old one, and both work on the same
  // database.
  void restart() {
    engine->kill();
    (void)engine->end_within(10s);
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  // Text for a failed wait: the job's error followed by the status it was left in, or "no row" if
  // the job was never recorded.
  std::string failure(const std::string& job) const {
    const auto row = read_job(s.db, job);
    return row ? row->error.value_or("") + " " + row->status.value_or("") : "no row";
  }
};

// The same book in realtime on the same model: what the batch must cost half of.
double realtime_cost(const std::string& model) {
  // A setup of its own keeps the realtime run's requests, database and cost apart from the
  // batch's. The book must be built with the same arguments as in BatchRun, or the two prices
  // could not be compared.
  EngineSetup s;
  testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(kChapters, 3));
  EngineProcess engine(s.env());
  json line = json::parse(testsupport::start_line("b7a0c1de-0000-4000-8000-0000000000aa", model, s.epub.string()));
  line["output_path"] = (s.dir.path() / "realtime.epub").string();
  engine.send(line.dump());
  const auto row = wait_for_status(s.db, "b7a0c1de-0000-4000-8000-0000000000aa", "complete", 120s);
  engine.send(R"({"cmd":"shutdown"})");
  (void)engine.end_within(10s);
  // A run that never completes gives -1 and one without a cost gives 0. The caller's check for a
  // cost above 0 stops on both, before half of it is compared with anything.
  return row ? row->cost_usd.value_or(0) : -1;
}

// The model name alone picks the service. The provider is also the suffix of the test's name, so
// it has to stay plain letters, digits or underscores.
struct ProviderCase {
  std::string model;
  std::string provider;  // as the row names it
};

class BatchProviders : public testing::TestWithParam<ProviderCase> {};

TEST_P(BatchProviders, TwelveChaptersComeBackAsACompleteBookAtTheBatchPrice) {
  const ProviderCase& c = GetParam();
  BatchRun run;
  const std::string job = "3d1f0b2a-6c4e-4f8a-9b7d-1e2f3a4b5c60";
  run.engine->send(batch_line(job, c.model, run.s, run.output).dump());
  const auto row = wait_for_status(run.s.db, job, "complete", 120s);
  ASSERT_TRUE(row) << run.failure(job);

  ASSERT_TRUE(fs::exists(run.output));
  // The source is checked as well, so that errors the fixture brings along are not blamed on the
  // translation. Only message IDs are compared: a second error with an ID the source already has
  // would pass.
  const auto source_errors = checker_errors(run.s.epub, run.s.dir.path() / "source.json");
  for (const std::string& e : checker_errors(run.output, run.s.dir.path() / "out.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the output has an error the source has not: " << e;
  EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters));
  EXPECT_TRUE(direct_requests(run.s).empty()) << "every section went through the batch";
  ASSERT_EQ(run.s.fake->batch_ids().size(), 1u);

  const auto rows = batch_rows(run.s.db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "finalized");
  EXPECT_EQ(rows[0].provider, c.provider);
  EXPECT_EQ(rows[0].provider_batch_id, run.s.fake->batch_ids()[0]);
  EXPECT_EQ(rows[0].job_id, job);
  // One request per chapter went into the batch, so the map from request ids holds 12 entries.
  EXPECT_EQ(rows[0].extra["custom_id_map"].size(), static_cast<std::size_t>(kChapters));

  const auto progress = db::read_batch_progress(run.s.db, job);
  // Three separate checks because each level can be absent: the read may fail, the job may have no
  // batch, and the batch may have no counts yet. The lines below dereference all of them.
  ASSERT_TRUE(progress) << progress.error();
  ASSERT_TRUE(*progress);
  ASSERT_TRUE((*progress)->counts);
  EXPECT_EQ((*progress)->counts->total, kChapters);
  EXPECT_EQ((*progress)->counts->succeeded, kChapters);
  EXPECT_EQ((*progress)->model, c.model);
  const auto finalized = db::get_finalized_batches(run.s.db);
  ASSERT_TRUE(finalized) << finalized.error();
  ASSERT_EQ(finalized->size(), 1u);
  EXPECT_EQ((*finalized)[0].output_path, run.output.string());
  EXPECT_EQ((*finalized)[0].job_id, job);

  const json summary = read_json(book_folder(run.s) / "production_summary.json");
  EXPECT_EQ(summary["cost_estimate_usd"], kEstimate);
  EXPECT_EQ(summary["mode"], "batch");
  const double realtime = realtime_cost(c.model);
  ASSERT_GT(realtime, 0);
  // The tolerance grows with the price: for a realtime cost of 0.02 it is 2e-11, room for rounding
  // in the sums but not for a differently priced token.
  EXPECT_NEAR(row->cost_usd.value_or(0), realtime / 2, realtime * 1e-9) << "the batch price is half the realtime one";
  EXPECT_DOUBLE_EQ(summary["cost_usd"].get<double>(), row->cost_usd.value_or(0));
}

INSTANTIATE_TEST_SUITE_P(ThreeServices, BatchProviders,
                         testing::Values(ProviderCase{"gpt-5.4-mini", "openai"},
                                         ProviderCase{"claude-haiku-4-5-20251001", "anthropic"},
                                         ProviderCase{"gemini/gemini-3.1-flash-lite", "google"}),
                         [](const auto& info) { return info.param.provider; });

TEST(BatchTranslation, TheNextEngineTakesUpTheBatchInFlightWithoutSendingItAgain) {
  BatchRun run;
  run.s.fake->set_batch_pace(400ms);  // about five seconds for the book
  const std::string job = "5a6b7c8d-1111-4222-8333-944455556666";
  run.engine->send(batch_line(job, "claude-haiku-4-5-20251001", run.s, run.output).dump());
  // The kill has to wait for the row: it is what the next engine finds the batch by. At 400 ms a
  // chapter the batch is then still far from done.
  ASSERT_TRUE(eventually([&] { return !batch_rows(run.s.db).empty(); }, 60s));
  run.restart();  // killed: no shutdown, nothing recorded

  // No command is sent after the restart. The new engine has to find the batch and finish the job
  // on its own.
  const auto row = wait_for_status(run.s.db, job, "complete", 120s);
  ASSERT_TRUE(row) << run.failure(job);
  EXPECT_EQ(batch_creations(run.s), 1u) << "the batch is polled again, never sent twice";
  EXPECT_TRUE(fs::exists(run.output));
  const auto rows = batch_rows(run.s.db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "finalized");
  EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters));
}

// The batch's end cannot be recorded (the database refuses it): the job says so instead
// of ending complete, and the next engine, which still sees the batch in flight, fetches
// its results again and finishes the book without sending the batch a second time.
TEST(BatchTranslation, AnUnrecordedBatchEndFailsTheJobAndTheNextEngineFinishesItWithoutResending) {
  BatchRun run;
  // Twelve chapters at 200 ms take about 2.4 seconds, which leaves time to install the trigger
  // before the batch ends.
  run.s.fake->set_batch_pace(200ms);
  const std::string job = "6b7c8d9e-1111-4222-8333-a44455556666";
  run.engine->send(batch_line(job, "gpt-5.4-mini", run.s, run.output).dump());
  ASSERT_TRUE(eventually([&] { return !batch_rows(run.s.db).empty(); }, 60s));
  {
    auto conn = util::sqlite::Connection::open_readwrite(run.s.db);
    ASSERT_TRUE(conn);
    // Refuses just the step to 'finalized'; other updates of the row still go through. ABORT
    // undoes that statement and hands its message to the engine, which is how "disk says no"
    // reaches the job's error.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_end BEFORE UPDATE OF status ON batch_state "
                           "WHEN NEW.status = 'finalized' BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  }
  const auto failed = wait_for_status(run.s.db, job, "failed", 120s);
  ASSERT_TRUE(failed) << run.failure(job);
  EXPECT_THAT(failed->error.value_or(""), testing::AllOf(testing::HasSubstr("could not be recorded"),
                                                         testing::HasSubstr("disk says no")));
  // The row must not claim the end, because a batch still in flight is what makes the next engine
  // fetch the results again.
  EXPECT_NE(batch_rows(run.s.db).at(0).status, "finalized");

  {
    // The trigger is stored in the database file and would outlive the restart, so the next engine
    // would be refused in the same way.
    auto conn = util::sqlite::Connection::open_readwrite(run.s.db);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("DROP TRIGGER refuse_end"));
  }
  run.restart();
  ASSERT_TRUE(wait_for_status(run.s.db, job, "complete", 120s)) << run.failure(job);
  EXPECT_EQ(batch_rows(run.s.db).at(0).status, "finalized");
  EXPECT_EQ(batch_creations(run.s), 1u) << "the batch is fetched again, never sent twice";
  EXPECT_TRUE(fs::exists(run.output));
  EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters));
}

TEST(BatchTranslation, FailedSectionsLeaveARecoverableRunThatRecoveryCompletesOnItsModel) {
  BatchRun run;
  // Three of the twelve requests come back as errors: 9 chapters are kept, no book is written, and
  // the run is marked recoverable.
  run.s.fake->fail_batch_requests(3);
  const std::string job = "7e8f9a0b-2222-4333-8444-a55566667777";
  run.engine->send(batch_line(job, "gpt-5.4-mini", run.s, run.output).dump());
  const auto failed = wait_for_status(run.s.db, job, "failed", 120s);
  ASSERT_TRUE(failed) << run.failure(job);
  EXPECT_THAT(failed->error.value_or(""), testing::StartsWith("Batch finalize aborted: 3 of 12 sections"));
  const json extra = json::parse(failed->extra.value_or("{}"));
  EXPECT_EQ(extra.value("recoverable", false), true);
  EXPECT_EQ(extra.value("error_key", ""), "error.batch.recoverable");
  EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters - 3)) << "what came back is kept";
  EXPECT_FALSE(fs::exists(run.output));
  EXPECT_TRUE(direct_requests(run.s).empty());

  const std::string epub_id = book_folder(run.s).filename().string();
  const std::string recovery = "9c0d1e2f-3333-4444-8555-b66677778888";
  // Recovery is a job of its own with its own id, tied to the first run by the book's folder name.
  // It names a different model, so the check on the resent requests shows which of the two was
  // used.
  run.engine->send(json{{"cmd", "recover_batch"}, {"job_id", recovery}, {"epub_id", epub_id}, {"model", "gpt-5.4-nano"}}.dump());
  const auto done = wait_for_status(run.s.db, recovery, "complete", 120s);
  ASSERT_TRUE(done) << run.failure(recovery);
  const auto resent = direct_requests(run.s);
  ASSERT_EQ(resent.size(), 3u) << "only the failed sections are paid for again";
  for (const auto& r : resent) EXPECT_EQ(json::parse(r.body)["model"], "gpt-5.4-nano");
  EXPECT_THAT(resent[0].body, testing::HasSubstr("Chapter 1, paragraph 1"));
  // Still the one batch from the first run: the recovery sent its three sections directly.
  EXPECT_EQ(batch_creations(run.s), 1u);
  EXPECT_TRUE(fs::exists(run.output)) << "written where the first run's output was to go";
  EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters));
  EXPECT_GT(done->cost_usd.value_or(0), 0);
  EXPECT_EQ(read_job(run.s.db, recovery)->job_kind, "translate");
  // The book's cost is the batch's and the recovery's together, already when the row
  // says complete.
  const json summary = read_json(book_folder(run.s) / "production_summary.json");
  // Without this a batch cost of 0 would let the sum below hold for the recovery's cost alone.
  ASSERT_GT(failed->cost_usd.value_or(0), 0);
  EXPECT_NEAR(summary["cost_usd"].get<double>(), failed->cost_usd.value_or(0) + done->cost_usd.value_or(0), 1e-9);
  EXPECT_EQ(summary["mode"], "recovery");
}

// A batch that runs out of the provider's window answers only part of the book: what came
// back is kept, the run says the batch expired, and recovery pays only for the rest.
TEST(BatchTranslation, AnExpiredBatchKeepsWhatCameBackAndRecoveryFinishesTheRest) {
  struct Case {
    std::string model;
    int missing;  // sections without an answer: Gemini hands back nothing of an expired batch
  };
  // An expired batch answers half of the book at the first two services, so 6 chapters are kept
  // and 6 paid for again. For Gemini all 12 are missing and none are kept.
  const Case cases[] = {{"gpt-5.4-mini", 6}, {"claude-haiku-4-5-20251001", 6}, {"gemini/gemini-3.1-flash-lite", 12}};
  for (const Case& c : cases) {
    // A fresh setup for each model, so the same job ids can be used again and the request counts
    // start at zero.
    BatchRun run;
    run.s.fake->expire_batches(true);
    const std::string job = "2a3b4c5d-6666-4777-8888-d99900001111";
    run.engine->send(batch_line(job, c.model, run.s, run.output).dump());
    const auto failed = wait_for_status(run.s.db, job, "failed", 120s);
    ASSERT_TRUE(failed) << c.model << ": " << run.failure(job);
    EXPECT_THAT(failed->error.value_or(""),
                testing::StartsWith(fmt::format("Batch finalize aborted: {} of 12 sections", c.missing)))
        << c.model;
    EXPECT_THAT(failed->error.value_or(""), testing::HasSubstr("expired")) << c.model;
    EXPECT_EQ(json::parse(failed->extra.value_or("{}")).value("recoverable", false), true) << c.model;
    EXPECT_EQ(translated_chapters(run.s), static_cast<std::size_t>(kChapters - c.missing))
        << c.model << ": what came back is kept";
    EXPECT_FALSE(fs::exists(run.output)) << c.model;

    const std::string recovery = "3b4c5d6e-7777-4888-8999-e00011112222";
    // No model is named this time, unlike in the recovery test above, so the engine has to settle
    // on one itself.
    run.engine->send(
        json{{"cmd", "recover_batch"}, {"job_id", recovery}, {"epub_id", book_folder(run.s).filename().string()}}.dump());
    ASSERT_TRUE(wait_for_status(run.s.db, recovery, "complete", 120s)) << c.model << ": " << run.failure(recovery);
    EXPECT_EQ(direct_requests(run.s).size(), static_cast<std::size_t>(c.missing)) << c.model << ": only the rest is paid";
    EXPECT_EQ(batch_creations(run.s), 1u) << c.model;
    EXPECT_TRUE(fs::exists(run.output)) << c.model;
  }
}

TEST(BatchTranslation, ACancelWhilePollingSettlesWithTheProviderAndKeepsWhatItFinished) {
  BatchRun run("300");
  // At one second a chapter the batch needs about 12 seconds. Cancelling once 3 are recorded
  // leaves most of the book unfinished, so the cancel really interrupts something.
  run.s.fake->set_batch_pace(1000ms);
  const std::string job = "1b2c3d4e-5555-4666-8777-c88899990000";
  run.engine->send(batch_line(job, "gpt-5.4-mini", run.s, run.output).dump());
  ASSERT_TRUE(eventually([&] {
    const auto rows = batch_rows(run.s.db);
    return !rows.empty() && rows[0].extra["batch_progress"].value("succeeded", 0) >= 3;
  }, 60s));

  const auto asked = std::chrono::steady_clock::now();
  run.engine->send(json{{"cmd", "cancel"}, {"job_id", job}}.dump());
  // "cancelling" is a passing state that is gone once the job has ended, so the statuses are
  // gathered at each poll and checked afterwards.
  std::set<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : batch_rows(run.s.db)) seen.insert(r.status);
    const auto row = read_job(run.s.db, job);
    return row && row->status == std::optional<std::string>("cancelled");
  }, 180s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 180s);
  EXPECT_TRUE(seen.contains("cancelling"));
  EXPECT_EQ(batch_rows(run.s.db)[0].status, "cancelled");
  const auto active = db::get_active_batch(run.s.db);
  ASSERT_TRUE(active) << active.error();
  EXPECT_FALSE(*active) << "nothing is left in flight";
  const std::size_t kept = translated_chapters(run.s);
  EXPECT_GE(kept, 3u) << "the sections the provider finished are kept";
  // Fewer than 12 shows that the cancel stopped the batch instead of waiting for its regular end.
  EXPECT_LT(kept, static_cast<std::size_t>(kChapters));
  EXPECT_GT(read_job(run.s.db, job)->cost_usd.value_or(0), 0) << "what the provider finished is billed";
}

}  // namespace
