/*
 * Carries out the start, reject and cancel commands of the engine and takes up batch jobs and
 * glossary chains left from an earlier run. A start first secures the job's row in the store and
 * only then hands the job to the registry, which runs it through run_job. Resumed work goes
 * through the same launch. At shutdown the registry stops the jobs, and the rows of those that did
 * not end in time are closed here. The command of each launched job is kept under a mutex, because
 * the kind of job decides how its row is closed.
 */
#include "engine/runtime.hpp"

#include "engine/batch/batch_rows.hpp"
#include "engine/batch/batch_run.hpp"
#include "engine/batch/glossary_chain.hpp"
#include "engine/jobs/job_record.hpp"
#include "engine/job_runner.hpp"
#include "engine/log/engine_log.hpp"

namespace engine {

// Nothing is opened or started here; the parts are only moved in.
Runtime::Runtime(std::optional<state::StateStore> store, std::optional<std::string> store_problem,
                 providers::ProviderClient client, std::optional<std::filesystem::path> data_folder)
    : store_(std::move(store)),
      store_problem_(std::move(store_problem)),
      client_(std::move(client)),
      data_folder_(std::move(data_folder)) {}

// Members are destroyed in reverse order of declaration, so the registry, declared last, goes
// before the store and the client. Keep that order when adding members.
Runtime::~Runtime() { shutdown(std::chrono::milliseconds(0)); }

void Runtime::start(const JobRequest& given) {
  // With no row to write, the end is announced by another way, so that nobody waits for this job.
  if (!store_) {
    const std::string problem = store_problem_.value_or("no state database");
    log::write(fmt::runtime(kNoStateDatabase), given.job_id, problem);
    announce_unrecorded_end(given.job_id, problem);
    return;
  }
  // Checked before the store is touched: begin_job would reset the row of the live run.
  if (registry_.running(given.job_id)) {
    log::write(fmt::runtime(kAlreadyRunning), given.job_id);
    return;
  }
  JobRequest request = given;
  std::optional<std::string> batch_kind;
  if (request.command == JobCommand::RecoverBatch && request.epub_id) {
    // A recovery runs as the kind of the batch it completes, on its model unless told otherwise.
    if (auto latest = store_->latest_batch(*request.epub_id)) {
      // latest_batch succeeds with empty fields when the book has no batch, so kind and model may
      // both still be unset after this.
      batch_kind = latest->kind;
      if (!request.model) request.model = latest->model;
    }
  }
  JobRecord record(request);
  // The store's cost writes replace the total and do not add to it, so a job run again has to
  // begin from what it has already spent. With 0.40 on the row and 0.10 of new cost, 0.50 must be
  // written.
  if (const auto spent = store_->spent(request.job_id)) record.seed_spent(spent->first, spent->second);
  const auto begun = store_->begin_job(initial_row(request, record, job_kind(request.command, batch_kind)));
  if (!begun) {
    // Without its row the job does not run: the core must not wait for one.
    log::write(fmt::runtime(kNoStateDatabase), request.job_id, begun.error());
    announce_unrecorded_end(request.job_id, begun.error());
    return;
  }
  // begin_job has already written the row as cancelled, so there is nothing left to record or run.
  if (*begun == state::BeginOutcome::PreCancelled) {
    log::notef("job {} was cancelled before it started", request.job_id);
    return;
  }
  log::notef("job {} started: {} on {}", request.job_id, command_tag(request.command), request.model.value_or("no model"));
  launch(std::move(request), std::move(record));
}

void Runtime::launch(JobRequest request, JobRecord record) {
  {
    // Noted before the thread starts, so that a shutdown can find the command of any job it has to
    // close.
    std::lock_guard<std::mutex> lock(commands_mutex_);
    commands_[request.job_id] = request.command;
  }
  const JobContext context{*store_, client_, data_folder_};
  const std::string job_id = request.job_id;  // the lambda below takes `request` over
  registry_.launch(job_id, [request = std::move(request), record = std::move(record), context](
                                       const StopToken& stop) mutable {
    run_job(request, std::move(record), context, stop);
  });
}

void Runtime::resume_batches() {
  // The store lists the batches, and the data folder holds the requests they were started with;
  // both are needed.
  if (!store_ || !data_folder_) return;
  const batch::BatchRows rows(store_->path());
  auto flying = rows.in_flight();
  if (!flying) {
    log::write("cannot read the batches in flight: {}", flying.error());
    return;
  }
  for (const auto& row : *flying) {
    const std::string& job_id = *row.job_id;
    if (registry_.running(job_id)) continue;
    auto request = batch::stored_request(*data_folder_, row.epub_id, job_id);
    if (!request) {
      // Without its command the job cannot be finished: it ends rather than stay running.
      const std::string error = fmt::format(fmt::runtime(kBatchUnresumable), row.provider_batch_id);
      log::write("job {}: {}", job_id, error);
      // Both rows are ended, the batch's here and the job's below. A failure to end the first does
      // not hold back the second.
      if (auto ended = rows.end(row.id, batch::kFailed, row.extra); !ended)
        log::write("cannot record the end of batch {}: {}", row.provider_batch_id, ended.error());
      (void)store_->finish_failed(job_id, error, "{}");
      continue;
    }
    // This changes only a row marked failed. One still marked running is left as it is, which
    // counts as success too.
    if (auto reopened = store_->reopen_failed(job_id); !reopened)
      log::write("job {}: cannot take up its row again: {}", job_id, reopened.error());
    // Tells the job which batch row to go on with.
    request->resume_batch_row = row.id;
    JobRecord record(*request);
    if (const auto spent = store_->spent(job_id)) record.seed_spent(spent->first, spent->second);
    // The flag is read before the launch but applied after it, since the registry can only cancel
    // a job it runs.
    const bool cancelled = rows.job_cancelled(job_id);
    log::notef("job {} resumed: batch {} at {}", job_id, row.provider_batch_id, row.provider);
    launch(std::move(*request), std::move(record));
    // A cancel recorded while no engine ran is settled now.
    if (cancelled) registry_.cancel(job_id);
  }
  // Glossary chains go on where they were, on the batches they had sent.
  auto chains = batch::chains_to_resume(store_->path());
  if (!chains) {
    log::write("cannot read the glossary chains in flight: {}", chains.error());
    return;
  }
  for (JobRequest& request : *chains) {
    if (registry_.running(request.job_id)) continue;
    JobRecord record(request);
    if (const auto spent = store_->spent(request.job_id)) record.seed_spent(spent->first, spent->second);
    // A cancelled chain is settled on this thread and never launched, unlike a cancelled batch job
    // above.
    if (rows.job_cancelled(request.job_id)) {
      // A cancel recorded while no engine ran is settled now, before anything more is sent.
      if (auto settled = batch::cancel_chain(request, JobContext{*store_, client_, data_folder_}); !settled)
        log::write("job {}: cannot end its glossary chain: {}", request.job_id, settled.error());
      // The stop is recorded even when ending the chain failed.
      record_stop(request, record, *store_, StopReason::Cancel);
      continue;
    }
    log::notef("job {} resumed: glossary chain of {}", request.job_id, request.epub_id.value_or(""));
    launch(std::move(request), std::move(record));
  }
}

// Gives a refused start a row of its own that ends as failed. The row is first begun as running,
// because finish_failed changes only running rows.
void Runtime::reject(const RejectedStart& rejected) {
  log::write("job {}: {}", rejected.job_id, rejected.error);
  if (!store_) return;
  JobRequest request;
  request.command = rejected.command;
  request.job_id = rejected.job_id;
  JobRecord record(request);
  const auto begun = store_->begin_job(initial_row(request, record, job_kind(request.command)));
  if (!begun) announce_unrecorded_end(request.job_id, begun.error());
  // A job cancelled beforehand keeps its cancelled row and is not turned into a failed one.
  if (!begun || *begun == state::BeginOutcome::PreCancelled) return;
  record.set_phase_key("phase.failed");
  if (auto failed = store_->finish_failed(request.job_id, rejected.error, record.extra_json()); !failed) {
    log::write(fmt::runtime(kNoStateDatabase), request.job_id, failed.error());
    announce_unrecorded_end(request.job_id, failed.error());
  }
}

void Runtime::cancel(const std::string& job_id) {
  // Any ends still waiting to be written get another try here, whether or not the cancel finds its
  // job.
  if (store_) store_->retry_pending_ends();
  if (!registry_.cancel(job_id)) log::write(fmt::runtime(kUnknownJob), job_id);
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  // The jobs are stopped first, so that ends they could not write are already waiting when the
  // store tries them again below.
  const auto left = registry_.stop_all(grace);
  if (store_) store_->retry_pending_ends();
  if (store_) {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    for (const auto& job_id : left) {
      // The job's own thread did not get to it in time: its row must not stay "running".
      const bool preview = commands_.contains(job_id) && is_preview(commands_.at(job_id));
      // A preview ends as cancelled. Other jobs become interrupted, except that mark_interrupted
      // leaves a row running while its batch or chain is in flight, for resume_batches to take up.
      const auto written = preview ? store_->end_preview(job_id) : store_->mark_interrupted(job_id);
      if (!written) log::write("cannot record the end of job {}: {}", job_id, written.error());
    }
  }
  return left.empty();
}

}  // namespace engine
