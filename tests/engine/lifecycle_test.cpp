/*
 * Drives an engine process through its command input and checks how jobs begin and end, as seen in
 * the state database, the exit code, the error output and the requests that reach the fake
 * provider. Where a test needs the provider to stall or refuse, it sets that up before sending the
 * command, then waits for the job's row to show the expected status. The engine is ended before
 * its error output or logs are read, so that they are complete. Times taken here are compared with
 * those in the rows, which works because both count seconds on the same system clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/classifier.hpp"
#include "gate.hpp"
#include "helpers/engine_setup.hpp"
#include "support/state_db_fixture.hpp"
#include "common/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_provider::Fault;
using json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::read_job;
using testsupport::start_line;
using testsupport::wait_for_status;

double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

std::string preview_line(const std::string& job_id, const fs::path& epub) {
  return json{{"cmd", "start_preview"}, {"job_id", job_id}, {"epub_path", epub.string()}, {"target_language", "French"},
              {"model", "gpt-5.4-mini"},  {"enable_glossary", false},  {"enable_voice_analysis", false},
              {"enable_polish", false}}
      .dump();
}

TEST(EngineLifecycle, AStartWritesItsRowAtOnceBeforeAnyNetworkCallAndACancelEndsIt) {
  EngineSetup s;
  // Holding the gate before the engine exists means that its first request can't be answered, so
  // the job is still running when the cancel arrives.
  s.fake->gate().hold();
  EngineProcess engine(s.env());
  // Taken before the command is sent: the row's time must lie between this moment and the arrival
  // of the first request.
  const double sent_at = unix_now();
  engine.send(start_line("job-1", "gpt-5.4", s.epub.string()));
  const auto running = wait_for_status(s.db, "job-1", "running", kCeiling);
  ASSERT_TRUE(running);
  EXPECT_GE(*running->submitted_at, sent_at);
  EXPECT_EQ(running->cancelled, 0);
  EXPECT_EQ(running->job_kind, "translate");
  EXPECT_EQ(running->provider, "openai");

  ASSERT_TRUE(s.fake->gate().wait_for_held(1, kCeiling));
  EXPECT_LE(*running->submitted_at, s.fake->requests().at(0).received_at) << "the row comes before the network";

  engine.send(R"({"cmd":"cancel","job_id":"job-1"})");
  const auto cancelled = wait_for_status(s.db, "job-1", "cancelled", kCeiling);
  ASSERT_TRUE(cancelled);
  // The request is still held, so the engine must have given up waiting for it; one that noticed
  // the cancel only after the answer would run into the time limit above.
  EXPECT_EQ(s.fake->gate().held(), 1u) << "cancelled while its request was still in flight";
  EXPECT_EQ(cancelled->cancelled, 1);
  EXPECT_EQ(cancelled->phase, "cancelled");
  EXPECT_TRUE(cancelled->finished_at);
  EXPECT_EQ(json::parse(*cancelled->extra)["phase_label_key"], "phase.cancelled");

  engine.send(R"({"cmd":"cancel","job_id":"job-1"})");  // no longer runs: said on stderr, nothing else
  engine.send(R"({"cmd":"shutdown"})");
  const auto end = engine.end_within(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  // Exactly one line is allowed: the first cancel, which met a running job, must say nothing here.
  EXPECT_THAT(engine.stderr_lines(),
              testing::ElementsAre("[engine] ignoring a cancel of job job-1: no such job runs here"));
  EXPECT_EQ(s.fake->requests().size(), 1u);
}

TEST(EngineLifecycle, ACancellationRecordedBeforeTheStartCommandKeepsTheJobFromStarting) {
  EngineSetup s;
  testsupport::StateDbFixture db(s.data);
  // Stands for a cancel stored before the engine saw the job: the row has no status yet, just the
  // mark.
  db.exec("INSERT INTO job_state (job_id, cancelled, updated_at) VALUES ('job-1', 1, 10.0)");
  EngineProcess engine(s.env());
  engine.send(start_line("job-1", "gpt-5.4", s.epub.string()));
  const auto row = wait_for_status(s.db, "job-1", "cancelled", kCeiling);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cancelled, 1);
  engine.send(R"({"cmd":"shutdown"})");
  ASSERT_TRUE(engine.end_within(5s));
  EXPECT_TRUE(s.fake->requests().empty());
  // Read again after the engine has ended, since a start that went ahead late would have
  // overwritten the status.
  EXPECT_EQ(read_job(s.db, "job-1")->status, "cancelled");
}

TEST(EngineLifecycle, ShutdownOrLostInputEndsWithinFiveSecondsWithNoRowLeftRunning) {
  enum class Ask { Line, CloseInput, Terminate };
  for (const Ask ask : {Ask::Line, Ask::CloseInput, Ask::Terminate}) {
    const bool close_input = ask == Ask::CloseInput;
    EngineSetup s;
    // Far longer than the five seconds allowed, so an engine that waits for its open requests to
    // be answered misses the limit.
    s.fake->set_latency(30s);
    EngineProcess engine(s.env());
    engine.send(start_line("job-1", "gpt-5.4", s.epub.string()));
    engine.send(preview_line("preview-1", s.epub));
    // Waits until requests are in flight; asking earlier would test the end of an idle engine.
    ASSERT_TRUE(s.fake->wait_for_requests(2, kCeiling));
    const double asked_at = unix_now();
    if (close_input) engine.close_input();
    else if (ask == Ask::Terminate) engine.terminate();
    else engine.send(R"({"cmd":"shutdown"})");
    const auto end = engine.end_within(5s);
    ASSERT_TRUE(end) << "still running 5 s after " << static_cast<int>(ask);
    EXPECT_EQ(end->code, 0);
    const auto job = read_job(s.db, "job-1");
    // The two kinds end differently: a translation stays resumable as "interrupted", a preview is
    // closed as "cancelled".
    EXPECT_EQ(job->status, "interrupted");
    EXPECT_GE(*job->updated_at, asked_at);
    EXPECT_EQ(job->phase, "translating") << "an interrupted row keeps what it last said";
    const auto preview = read_job(s.db, "preview-1");
    EXPECT_EQ(preview->status, "cancelled") << "a preview has nothing to resume";
    EXPECT_EQ(preview->job_kind, "preview");
  }
}

TEST(EngineLifecycle, AKilledEnginesRunningRowIsReconciledAtTheNextStart) {
  EngineSetup s;
  s.fake->set_latency(30s);
  double killed_at = 0;
  {
    EngineProcess engine(s.env());
    engine.send(start_line("job-1", "gpt-5.4", s.epub.string()));
    ASSERT_TRUE(s.fake->wait_for_requests(1, kCeiling));
    engine.kill();
    const auto end = engine.end_within(5s);
    ASSERT_TRUE(end);
    // Signal 9 can't be caught, so the engine had no chance to update its row.
    EXPECT_EQ(end->signal, 9);
    // Taken after the process is gone, so a later time in the row can only come from the second
    // engine.
    killed_at = unix_now();
  }
  ASSERT_EQ(read_job(s.db, "job-1")->status, "running") << "nobody recorded the end of a killed engine";
  // No command is sent before the wait: starting is enough to settle the row left by the dead
  // process.
  EngineProcess again(s.env());
  const auto row = wait_for_status(s.db, "job-1", "interrupted", kCeiling);
  ASSERT_TRUE(row);
  EXPECT_GE(*row->updated_at, killed_at);
  again.send(R"({"cmd":"shutdown"})");
  ASSERT_TRUE(again.end_within(5s));
  EXPECT_THAT(again.stderr_lines(), testing::ElementsAre());
}

// Runs a table of commands that can't succeed through one engine, one after the other, so a
// failure that took the process down would also break the cases after it.
TEST(EngineLifecycle, EveryStartEndsSayingHonestlyWhyItStopped) {
  EngineSetup s;
  const fs::path not_zip = s.dir.path() / "notes.epub";
  std::ofstream(not_zip) << "plain text";
  // A book folder with no source.epub in it, which the polish cases need for their error.
  fs::create_directories(s.data / "0123456789ab");
  testsupport::StateDbFixture db(s.data);
  // A failed batch of kind polish. The recovery case still fails, but its row must take job kind
  // and model from here, as the command itself names neither.
  db.exec(R"(INSERT INTO batch_state (epub_id, job_id, status, kind, updated_at, extra)
             VALUES ('0123456789ab', 'old', 'failed', 'polish', 1.0, '{"model":"claude-opus-5"}'))");
  struct Case {
    std::string name;
    json line;
    std::string error;  // the row's text; a trailing "…" compares only the start
    // Without a value the row's extra must hold no error key at all, not merely a different one.
    std::optional<json> error_key;
    std::string job_kind;
    std::size_t provider_requests;
    std::optional<Fault> fault = std::nullopt;
    // What classify_provider_error must make of the error text; empty where the text fits none of
    // its classes.
    std::string hint = "";
  };
  auto start = [&](std::string model, std::string epub) { return json::parse(start_line("x", model, epub)); };
  json polish = {{"cmd", "start_polish"}, {"epub_id", "0123456789ab"}, {"target_language", "German"},
                 {"model", "claude-haiku-4-5-20251001"}, {"intensity", "light"}, {"custom_instructions", ""}};
  json glossary = {{"cmd", "start_glossary"}, {"epub_path", s.epub.string()}, {"target", "German"}};
  json recover = {{"cmd", "recover_batch"}, {"epub_id", "0123456789ab"}};
  json batch = start("gpt-5.4", (s.dir.path() / "gone.epub").string());
  batch["cmd"] = "start_batch";
  batch["output_path"] = (s.dir.path() / "out.epub").string();
  json polish_preview = {{"cmd", "start_polish_preview"}, {"epub_id", "0123456789ab"}, {"target_language", "German"},
                         {"model", "gpt-5.4-mini"}, {"intensity", "light"}, {"custom_instructions", ""}};
  json by_id = start("gpt-5.4", "");
  // Names the book by id alone, and the id is a relative path leading out of the data folder; it
  // must be refused for its form and not reported as a missing book.
  by_id.erase("epub_path");
  by_id["epub_id"] = "../../etc";
  json no_model = start("gpt-5.4", s.epub.string());
  no_model.erase("model");
  // The position in this table becomes the job id, and the check after the loop reads job-4, the
  // recovery; a row added above it would shift that number.
  const std::vector<Case> cases = {
      {"batch translation of a missing book", batch,
       "The book's source file is missing: " + (s.dir.path() / "gone.epub").string(),
       json{{"error_key", "error.sourceEpubMissing"}, {"error_params", {{"path", (s.dir.path() / "gone.epub").string()}}}},
       "translate", 0},
      {"polish preview of a book without its source", polish_preview,
       "The book's source file is missing: " + (s.data / "0123456789ab" / "source.epub").string(),
       json{{"error_key", "error.sourceEpubMissing"},
            {"error_params", {{"path", (s.data / "0123456789ab" / "source.epub").string()}}}},
       "polish_preview", 0},
      {"polish of a book without its source", polish,
       "The book's source file is missing: " + (s.data / "0123456789ab" / "source.epub").string(),
       json{{"error_key", "error.sourceEpubMissing"},
            {"error_params", {{"path", (s.data / "0123456789ab" / "source.epub").string()}}}},
       "polish", 0},
      {"glossary without models", glossary,
       "The start_glossary command names no model: it carries neither glossary_fast_model nor glossary_style_model.",
       std::nullopt, "glossary", 0},
      {"recovery of a book without a translation batch", recover,
       "No batch run of this book can be recovered: the book has no batch run", std::nullopt, "polish", 0},
      {"unknown model", start("llama-3", s.epub.string()), "Unknown model id: \"llama-3\"",
       json{{"error_key", "error.unknownModelId"}, {"error_params", {{"model", "llama-3"}}}}, "translate", 0},
      {"no key", start("mistral/mistral-small-latest", s.epub.string()),
       "No API key for Mistral: MISTRAL_API_KEY is not set in the engine's environment.",
       json{{"error_key", "error.apiKeyMissingInEngine"}, {"error_params", {{"envVar", "MISTRAL_API_KEY"}}}},
       "translate", 0},
      {"missing book", start("gpt-5.4", (s.dir.path() / "gone.epub").string()),
       "The book's source file is missing: " + (s.dir.path() / "gone.epub").string(),
       json{{"error_key", "error.sourceEpubMissing"}, {"error_params", {{"path", (s.dir.path() / "gone.epub").string()}}}},
       "translate", 0},
      {"not an EPUB", start("gpt-5.4", not_zip.string()), "Could not parse EPUB: notes.epub is not a zip file",
       json{{"error_key", "error.couldNotParseEpub"}, {"error_params", {{"exc", "notes.epub is not a zip file"}}}},
       "translate", 0, std::nullopt, "error.epub.corrupted"},
      {"book id that is no id", by_id, "invalid epub_id: \"../../etc\"", std::nullopt, "translate", 0},
      {"command without its model", no_model, "invalid \"start\" command: \"model\" is missing", std::nullopt,
       "translate", 0},
      {"model the provider does not know", start("gpt-9", s.epub.string()),
       "NotFoundError: OpenAI answered HTTP 404: The model `gpt-9` does not exist…", std::nullopt, "translate", 1,
       Fault::ModelNotFound, "error.model.notFound"},
  };

  EngineProcess engine(s.env());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string job_id = fmt::format("job-{}", i);
    json line = c.line;
    line["job_id"] = job_id;
    const auto before = s.fake->requests().size();
    // Queued just before the command, so that the next request, which is this case's, meets the
    // fault.
    if (c.fault) s.fake->push_faults({*c.fault});
    engine.send(line.dump());
    const auto row = wait_for_status(s.db, job_id, "failed", kCeiling);
    ASSERT_TRUE(row) << c.name;
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, hence the 3; the text before it is compared and
      // whatever follows in the row is left open.
      EXPECT_THAT(*row->error, testing::StartsWith(c.error.substr(0, c.error.size() - 3)));
    } else {
      EXPECT_EQ(row->error, c.error) << c.name;
    }
    EXPECT_EQ(row->phase, "failed") << c.name;
    EXPECT_EQ(row->job_kind, c.job_kind) << c.name;
    EXPECT_EQ(testsupport::classify_provider_error(*row->error), c.hint) << c.name;
    const json extra = json::parse(*row->extra);
    EXPECT_EQ(extra["phase_label_key"], "phase.failed") << c.name;
    if (c.error_key) {
      EXPECT_EQ(extra["error_key"], (*c.error_key)["error_key"]) << c.name;
      EXPECT_EQ(extra["error_params"], (*c.error_key)["error_params"]) << c.name;
    } else {
      EXPECT_FALSE(extra.contains("error_key")) << c.name;
    }
    EXPECT_EQ(s.fake->requests().size() - before, c.provider_requests) << c.name;
    if (c.provider_requests && !c.fault) {
      // The one small request that proves key and model is paid for and recorded.
      EXPECT_GT(*row->cost_usd, 0) << c.name;
      const json usage = json::parse(*row->usage_by_model);
      EXPECT_EQ(usage.begin().key(), *row->model) << c.name;
      EXPECT_EQ(usage.begin().value()["requests"], 1) << c.name;
    }
  }
  EXPECT_EQ(read_job(s.db, "job-4")->model, "claude-opus-5") << "a recovery runs on its batch's model";
  engine.send(R"({"cmd":"shutdown"})");
  ASSERT_TRUE(engine.end_within(5s));
}

TEST(EngineLifecycle, NoKeyReachesAnyLogOrErrorTextEvenWhenTheProviderEchoesIt) {
  EngineSetup s;
  const std::vector<std::string> models = {"gpt-5.4", "claude-opus-5", "gemini/gemini-3.8-flash"};
  EngineProcess engine(s.env());
  // Each model belongs to another provider and so uses another key; all three keys are searched
  // for at the end.
  for (std::size_t i = 0; i < models.size(); ++i) {
    s.fake->push_faults({Fault::Unauthorized});
    engine.send(start_line(fmt::format("job-{}", i), models[i], s.epub.string()));
    const auto row = wait_for_status(s.db, fmt::format("job-{}", i), "failed", kCeiling);
    ASSERT_TRUE(row) << models[i];
    EXPECT_EQ(testsupport::classify_provider_error(*row->error), "error.auth.invalidKey") << *row->error;
  }
  // Sends a key where a job id belongs. The engine answers a cancel of an unknown job with a line
  // naming the id, so the key would reach the error output unless it is removed there.
  engine.send("{\"cmd\":\"cancel\",\"job_id\":\"" + std::string(testsupport::kOpenAIKey) + "\"}");
  engine.send(R"({"cmd":"shutdown"})");
  ASSERT_TRUE(engine.end_within(5s));

  std::string everything;
  for (const auto& line : engine.stderr_lines()) everything += line + "\n";
  for (const auto& entry : fs::directory_iterator(s.data)) {
    // The prefix also takes in files with a suffix after the log's name, such as rotated ones.
    if (entry.path().filename().string().starts_with("sidecar.log")) {
      std::ifstream in(entry.path());
      everything += std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  auto conn = util::sqlite::Connection::open_readonly(s.db);
  // In SQL a NULL joined to a text gives NULL, so without coalesce one empty column would drop the
  // whole row from the search.
  auto stmt = conn->prepare(
      "SELECT coalesce(error,'') || coalesce(extra,'') || coalesce(usage_by_model,'') || coalesce(phase_label,'') "
      "FROM job_state");
  while (*stmt->step()) everything += *stmt->text(0);
  // Finding no key means little unless the errors were really collected and an echoed key was
  // replaced, which this check and the next establish.
  EXPECT_THAT(everything, testing::HasSubstr("AuthenticationError"));
  EXPECT_THAT(everything, testing::HasSubstr("[redacted]")) << "the echoed key was there to be removed";
  for (const char* key : {testsupport::kOpenAIKey, testsupport::kAnthropicKey, testsupport::kGeminiKey})
    EXPECT_EQ(everything.find(key), std::string::npos) << key;
}

}  // namespace
