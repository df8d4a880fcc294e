// The native core's readers on rows the real engine wrote: every read succeeds (the
// readers are strict about storage classes) and gives back what the engine stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/active_runs.hpp"
#include "db/batch_progress.hpp"
#include "db/batches.hpp"
#include "db/glossary_chain.hpp"
#include "db/interrupted_jobs.hpp"
#include "db/job_report.hpp"
#include "db/job_status.hpp"
#include "helpers/engine_setup.hpp"
#include "sidecar/progress_event.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::wait_for_status;

// Builds on the shared start line and adds the output path and a concurrency of 2. The test reads
// that 2 back from the finished job's progress message, so the two must change together.
std::string start(const std::string& job_id, const std::string& model, const fs::path& epub, const fs::path& output) {
  json line = json::parse(testsupport::start_line(job_id, model, epub.string()));
  line["output_path"] = output.string();
  line["chapter_concurrency"] = 2;
  return line.dump();
}

// The value of a read that must succeed.
template <class T>
T read_ok(const std::expected<T, std::string>& read) {
  EXPECT_TRUE(read) << (read ? "" : read.error());
  // The failure is already recorded, so a default value lets the caller go on without
  // dereferencing an error.
  return read ? *read : T{};
}

db::JobStatus status_of(const fs::path& db, const std::string& job_id) {
  const auto row = db::get_job_status(db, job_id);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // read that holds a value. A failed read and a missing row are told apart by their messages;
  // both end in a default row.
  EXPECT_TRUE(row) << job_id << ": " << row.error();
  EXPECT_TRUE(row && *row) << job_id << ": no row";
  return row && *row ? **row : db::JobStatus{};
}

// The page's progress message for the row, as the subscription builds it.
json progress_message(const db::JobStatus& row) {
  // The round trip through text turns the ordered object into plain json, so it can be compared
  // with the other json values here without regard to member order.
  return json::parse(nlohmann::ordered_json(sidecar::progress_event_from_row(row.job_id, row)).dump());
}

// Every member of the row's extra that the progress message carries arrives in it
// unchanged: a member of a type the reader does not take would be dropped on the way.
void expect_extra_carried(const db::JobStatus& row) {
  // An ASSERT leaves only this helper. The calling test goes on with its next check.
  ASSERT_TRUE(row.extra) << row.job_id;
  const json extra = json::parse(*row.extra);
  ASSERT_TRUE(extra.is_object()) << row.job_id;
  const json message = progress_message(row);
  // The message has the same 40 members for a complete, a failed, a cancelled and a running row,
  // whatever their extra holds. A member added to the message changes this number.
  EXPECT_EQ(message.size(), 40u);
  int carried = 0;
  for (const auto& [key, value] : extra.items()) {
    if (!message.contains(key) || value.is_null()) continue;
    ++carried;
    EXPECT_EQ(message[key], value) << row.job_id << ": " << key;
  }
  // Without this, an extra that shares no member with the message would pass with nothing
  // compared.
  EXPECT_GT(carried, 0) << row.job_id;
}

// One engine takes four jobs in turn, each brought to its intended state before the next is sent.
// The rows are read while running-1 is still held up by the provider, and the engine is killed
// only at the end, so the checks on active runs must stay before the kill and those on interrupted
// jobs after it.
TEST(NativeReaders, ReadTheRowsTheEngineWroteWithTheirValues) {
  EngineSetup s;
  const fs::path other_book = s.dir.path() / "other.epub";
  // Three chapters against the first book's two, so total_chapters shows which book a row belongs
  // to.
  testsupport::write_fixture_epub(other_book, testsupport::numbered_book(3, 2));
  const fs::path output = s.dir.path() / "book (German).epub";
  EngineProcess engine(s.env());

  engine.send(start("complete-1", "gpt-5.4-mini", s.epub, output));
  ASSERT_TRUE(wait_for_status(s.db, "complete-1", "complete", kCeiling));
  engine.send(start("failed-1", "no-such-model", s.epub, output));
  ASSERT_TRUE(wait_for_status(s.db, "failed-1", "failed", kCeiling));
  // The other book has no finished chapters, so these two wait on the provider.
  s.fake->set_latency(60s);
  // Earlier jobs have already sent requests, so the wait is for one more than the count taken just
  // before the start. With 10 on record it would wait for the 11th.
  const std::size_t before = s.fake->requests().size();
  engine.send(start("cancelled-1", "claude-haiku-4-5-20251001", other_book, output));
  ASSERT_TRUE(s.fake->wait_for_requests(before + 1, kCeiling));
  // Sent once a request is out, so that the cancel reaches a job already at work and waiting for
  // an answer.
  engine.send(R"({"cmd":"cancel","job_id":"cancelled-1"})");
  ASSERT_TRUE(wait_for_status(s.db, "cancelled-1", "cancelled", kCeiling));
  const std::size_t asked = s.fake->requests().size();
  engine.send(start("running-1", "gemini/gemini-3.1-flash-lite", other_book, output));
  ASSERT_TRUE(s.fake->wait_for_requests(asked + 1, kCeiling));
  // Its row counts the chapters once the run has written its progress, which may come
  // after its first request.
  for (const auto until = std::chrono::steady_clock::now() + kCeiling;
       !status_of(s.db, "running-1").total_chapters && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);

  // The whole row of each job, and the progress message built from it.
  const db::JobStatus complete = status_of(s.db, "complete-1");
  // The epub_id is also the name of the book's folder under the data directory. A row without one
  // gives an empty name, and the next check stops the test.
  const std::string book = complete.epub_id.value_or("");
  ASSERT_TRUE(fs::is_regular_file(s.data / book / "meta.json")) << book;
  EXPECT_EQ(complete.status, "complete");
  EXPECT_EQ(complete.job_kind, "translate");
  EXPECT_EQ(complete.model, "gpt-5.4-mini");
  EXPECT_EQ(complete.target_language, "German");
  EXPECT_EQ(complete.cancelled, 0);
  EXPECT_EQ(complete.total_chapters, 2);
  EXPECT_EQ(complete.output_path, output.string());
  ASSERT_TRUE(complete.submitted_at && complete.finished_at && complete.cost_usd);
  // Submitted, finished and updated must come in this order. Equal times are allowed, as two steps
  // may get the same timestamp.
  EXPECT_LE(*complete.submitted_at, *complete.finished_at);
  EXPECT_GE(complete.updated_at, *complete.finished_at);
  EXPECT_GT(*complete.cost_usd, 0);
  EXPECT_TRUE(json::parse(*complete.usage_by_model).contains("gpt-5.4-mini"));
  expect_extra_carried(complete);
  const json done = progress_message(complete);
  EXPECT_EQ(done["phase_label_key"], "phase.done");
  // A braced list of two plain strings makes a JSON array, not an object with one key.
  EXPECT_EQ(done["chapter_labels"], json({"Chapter 1", "Chapter 2"}));
  EXPECT_EQ(done["done_indices"].size(), 2u);
  EXPECT_EQ(done["chapter_concurrency"], 2);
  EXPECT_EQ(done["epub_id"], book);

  const db::JobStatus failed = status_of(s.db, "failed-1");
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.epub_id, std::nullopt) << "it ended before the book was read";
  EXPECT_TRUE(failed.error && failed.finished_at);
  expect_extra_carried(failed);
  EXPECT_EQ(progress_message(failed)["error_key"], "error.unknownModelId");

  const db::JobStatus cancelled = status_of(s.db, "cancelled-1");
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.cancelled, 1);
  EXPECT_TRUE(cancelled.finished_at);
  expect_extra_carried(cancelled);

  const db::JobStatus running = status_of(s.db, "running-1");
  const std::string other = running.epub_id.value_or("");
  EXPECT_EQ(running.status, "running");
  EXPECT_EQ(running.finished_at, std::nullopt);
  EXPECT_EQ(running.total_chapters, 3);
  EXPECT_NE(other, book);
  // The id follows the book, not the job: cancelled-1 and running-1 were given the same file and
  // share it, while complete-1 has another.
  EXPECT_EQ(cancelled.epub_id, other);
  expect_extra_carried(running);
  EXPECT_EQ(progress_message(running)["status"], "running");

  const auto report = db::get_job_report_data(s.db, "complete-1");
  // The outer layer holds a read error and the inner one is empty when there is no row, so both
  // are tested before the report is used.
  ASSERT_TRUE(report && *report) << (report ? "no row" : report.error());
  EXPECT_EQ((*report)->provider, "openai");
  EXPECT_EQ((*report)->mode, "standard");
  EXPECT_EQ((*report)->glossary_mode, "none");
  EXPECT_EQ((*report)->cost_usd, complete.cost_usd);

  // The questions of the run tracker, start-up and quit while one job runs.
  const auto runs = db::list_active_runs(s.db, s.data);
  ASSERT_TRUE(runs) << runs.error();
  // Four jobs have rows by now, but the three that ended must not be listed.
  ASSERT_EQ(runs->size(), 1u);
  const db::ActiveRun& run = runs->front();
  EXPECT_EQ(run.job_id, "running-1");
  EXPECT_EQ(run.epub_id, other);
  EXPECT_EQ(run.title, "The Test Book");
  EXPECT_EQ(run.job_kind, "translate");
  EXPECT_FALSE(run.batch);
  EXPECT_EQ(run.model, "gemini/gemini-3.1-flash-lite");
  EXPECT_EQ(run.target_language, "German");
  EXPECT_EQ(run.started_at, running.submitted_at);
  ASSERT_TRUE(run.percent);
  EXPECT_GE(*run.percent, 0);
  // Below 100 because the provider holds back its answers for 60 seconds, so the run cannot have
  // finished its chapters.
  EXPECT_LT(*run.percent, 100);
  EXPECT_TRUE(db::is_job_running(s.db));
  EXPECT_EQ(read_ok(db::get_recent_job_id(s.db)), "running-1");
  // This question and the next are answered with the book's id, unlike the one before, which gives
  // the job's id.
  EXPECT_EQ(read_ok(db::get_stale_running_job(s.db)), other);
  EXPECT_EQ(read_ok(db::running_job_lost_on_quit(s.db)), other);
  // No batch or glossary chain was started. These reads must still succeed and come back empty: an
  // error and an absent row are different answers.
  const auto batch = db::get_active_batch(s.db);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_FALSE(*batch);
  const auto finalized = db::get_finalized_batches(s.db);
  ASSERT_TRUE(finalized) << finalized.error();
  EXPECT_TRUE(finalized->empty());
  const auto chain = db::get_active_glossary_chain(s.db);
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_FALSE(*chain);
  const auto batch_progress = db::read_batch_progress(s.db, "running-1");
  ASSERT_TRUE(batch_progress) << batch_progress.error();
  EXPECT_FALSE(*batch_progress);
  const auto chain_progress = db::read_glossary_chain_progress(s.db, "running-1");
  ASSERT_TRUE(chain_progress) << chain_progress.error();
  EXPECT_FALSE(*chain_progress);

  // What the native core does when the engine it started ends under a running job.
  engine.kill();
  // The process must be gone before its rows are changed, or it could still write to the job being
  // marked as interrupted.
  ASSERT_TRUE(engine.end_within(kCeiling));
  const auto orphans = db::interrupt_orphaned_running_jobs(s.db);
  ASSERT_TRUE(orphans) << orphans.error();
  // The count of rows changed: only running-1, as the other three had already ended.
  EXPECT_EQ(*orphans, 1);
  const auto interrupted = db::get_interrupted_jobs(s.db, s.data);
  ASSERT_TRUE(interrupted) << interrupted.error();
  ASSERT_EQ(interrupted->size(), 1u);
  const db::InterruptedJob& offered = interrupted->front();
  EXPECT_EQ(offered.job_id, "running-1");
  EXPECT_EQ(offered.epub_id, other);
  EXPECT_EQ(offered.title, "The Test Book");
  EXPECT_EQ(offered.job_kind, "translate");
  EXPECT_EQ(offered.target_language, "German");
  EXPECT_EQ(offered.total_chapters, 3);
  ASSERT_TRUE(offered.updated_at);
  // Not earlier than the snapshot taken while the job ran, since the row may have been written
  // again after it.
  EXPECT_GE(*offered.updated_at, running.updated_at);
  EXPECT_FALSE(db::is_job_running(s.db));
  ASSERT_TRUE(db::dismiss_interrupted_job(s.db, "running-1"));
  // Dismissing keeps the row and changes its status, which takes the job off the list of
  // interrupted ones.
  EXPECT_EQ(status_of(s.db, "running-1").status, "dismissed");
  EXPECT_TRUE(db::get_interrupted_jobs(s.db, s.data)->empty());
}

}  // namespace
