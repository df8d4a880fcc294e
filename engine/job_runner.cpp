/*
 * Carries one job command from its first row to its recorded end. initial_row builds the row's
 * contents; run_job then hands the command to the matching runner through Job and turns the
 * outcome into a stop, a failure or a completion that the runner has recorded itself. The job's
 * JobRecord gathers phase, error and usage in memory, and the store gets it as JSON. An end that
 * could not be written is announced on standard output as the last step.
 */
#include "engine/job_runner.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "engine/batch/batch_run.hpp"
#include "engine/batch/glossary_chain.hpp"
#include "engine/jobs/job_texts.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/polish/in_run.hpp"
#include "engine/polish/preview.hpp"
#include "engine/polish/run.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/translate/glossary_run.hpp"
#include "engine/translate/run.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/job_end.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"

namespace engine {

namespace fs = std::filesystem;
using providers::ProviderErrorKind;

namespace {

// Finer than job_kind: Start and StartBatch share the kind "translate" but have the modes
// "standard" and "batch".
std::string mode_of(const JobRequest& r) {
  switch (r.command) {
    case JobCommand::Start: return "standard";
    case JobCommand::StartBatch: return "batch";
    case JobCommand::StartPreview: return "preview";
    case JobCommand::StartGlossary: return r.batch ? "glossary-batch" : "glossary";
    case JobCommand::StartPolish: return "polish";
    case JobCommand::StartPolishBatch: return "polish-batch";
    case JobCommand::StartPolishPreview: return "polish-preview";
    case JobCommand::RecoverBatch: return "recovery";
  }
  return "";
}

// Owns its record but only refers to the request, context and stop token, which must outlive it.
// run_job keeps to this by running a temporary Job to its end within the call.
class Job {
 public:
  Job(const JobRequest& request, JobRecord record, const JobContext& context, const StopToken& stop)
      : r_(request), record_(std::move(record)), ctx_(context), stop_(stop) {}

  void run() {
    std::optional<Failure> failure;
    // The commands whose work exists end their rows themselves when they complete.
    const bool real = r_.command == JobCommand::Start || r_.command == JobCommand::StartPreview ||
                      r_.command == JobCommand::StartBatch || r_.command == JobCommand::RecoverBatch ||
                      r_.command == JobCommand::StartPolish || r_.command == JobCommand::StartPolishBatch ||
                      r_.command == JobCommand::StartPolishPreview || r_.command == JobCommand::StartGlossary;
    // The order of the branches matters: the polish recovery and the batch glossary are narrower
    // cases and must be tested before the general branch of the same command. The start commands
    // pass the result of book_passes for this request; the batch recovery passes the function
    // itself.
    if (r_.command == JobCommand::Start)
      failure = translate::run_translation(r_, record_, ctx_, stop_, polish::book_passes(r_));
    else if (r_.command == JobCommand::StartPreview)
      failure = translate::run_preview(r_, record_, ctx_, stop_, polish::book_passes(r_));
    else if (r_.command == JobCommand::StartBatch) failure = batch::run_batch(r_, record_, ctx_, stop_, polish::book_passes(r_));
    else if (r_.command == JobCommand::RecoverBatch && polish_batch()) failure = polish::run_polish_recovery(r_, record_, ctx_, stop_);
    else if (r_.command == JobCommand::RecoverBatch) failure = batch::run_recovery(r_, record_, ctx_, stop_, polish::book_passes);
    else if (r_.command == JobCommand::StartPolish || r_.command == JobCommand::StartPolishBatch)
      failure = polish::run_polish(r_, record_, ctx_, stop_);
    else if (r_.command == JobCommand::StartPolishPreview) failure = polish::run_polish_preview(r_, record_, ctx_, stop_);
    else if (r_.command == JobCommand::StartGlossary && r_.batch) failure = batch::run_glossary_chain(r_, record_, ctx_, stop_);
    else if (r_.command == JobCommand::StartGlossary) failure = translate::run_glossary(r_, record_, ctx_, stop_);
    else failure = run_steps();
    // Tested before the failure, because a stop outranks whatever the runner returned: a job that
    // broke off on a cancel must not be shown as failed.
    if (stop_.stop_requested()) {
      record_stop(r_, record_, ctx_.store, stop_.reason());
      return;
    }
    // From a real command, no failure means its row is already ended. From run_steps it means only
    // that the checks passed, so the command still ends with the not-available text below.
    if (real && !failure) return;
    if (!failure) failure = Failure::plain(std::string(texts::not_available(r_.command)));
    if (failure->error_key) record_.set_error_key(*failure->error_key, failure->params);
    // Set before extra_json() is called on the next line, or the failed row would still carry the
    // phase it failed in.
    record_.set_phase_key("phase.failed");
    report(ctx_.store.finish_failed(r_.job_id, failure->error, record_.extra_json()));
    log::notef("job {} failed: {}", r_.job_id, failure->error);
  }

 private:
  // The book's last batch was a polish one.
  bool polish_batch() const {
    // Without a book id no batch can be looked up, and the recovery takes the general branch.
    if (!r_.epub_id) return false;
    const auto latest = ctx_.store.latest_batch(*r_.epub_id);
    return latest && latest->kind == std::optional<std::string>("polish");
  }

  // A failed write is logged and the job goes on; run_job asks the store at the end whether the
  // final state was lost.
  void report(const std::expected<void, std::string>& written) const {
    if (!written) log::write("cannot record job {}: {}", r_.job_id, written.error());
  }

  // The key goes into the record first, so that the phase and its catalogue key reach the row in
  // one write.
  void phase(std::string_view id, std::string_view label, std::optional<std::string_view> key) {
    record_.set_phase_key(key);
    report(ctx_.store.update_progress(r_.job_id, std::string(id), std::string(label), record_.extra_json()));
  }

  // Checks that cost nothing come first: the model id, the provider, then the book; the paid
  // request is last. An empty result means passed or stopped, and run() tells the two apart by the
  // stop token.
  std::optional<Failure> run_steps() {
    std::optional<providers::ModelRoute> route;
    // A command without a model skips the provider checks and, with route left empty, the probe as
    // well.
    if (r_.model) {
      route = providers::route_model(*r_.model);
      if (!route)
        return Failure::keyed(fmt::format(fmt::runtime(texts::kUnknownModel), util::debug_quoted(*r_.model)),
                              "error.unknownModelId", "model", *r_.model);
      if (auto problem = ctx_.client.unusable(route->provider)) {
        if (problem->missing_key_variable)
          return Failure::keyed(problem->text, "error.apiKeyMissingInEngine", "envVar", *problem->missing_key_variable);
        return Failure::plain(problem->text);
      }
    }
    if (stop_.stop_requested()) return std::nullopt;

    phase("reading_epub", texts::kReadingBook, "phase.readingEpub");
    if (auto missing = check_source()) return missing;
    if (stop_.stop_requested()) return std::nullopt;

    if (route) return probe(*route);
    return std::nullopt;
  }

  // The book the command names must be there before any money is spent on it.
  std::optional<Failure> check_source() {
    // A path wins over an id: when both are given, the id is not looked at here.
    if (r_.epub_path) {
      const fs::path path(*r_.epub_path);
      // The error_code overload reports a bad path as "not a regular file" instead of throwing.
      std::error_code ec;
      // Tested before opening: opening a pipe would wait for a writer.
      const bool regular = fs::is_regular_file(path, ec);
      std::ifstream in;
      if (regular) in.open(path, std::ios::binary);
      if (!regular || !in)
        return Failure::keyed(fmt::format(fmt::runtime(texts::kSourceMissing), path.string()), "error.sourceEpubMissing",
                              "path", path.string());
      char magic[4] = {};
      in.read(magic, sizeof magic);
      // A zip file with entries starts with these four bytes. The count is tested too, so a file
      // of 3 bytes is refused rather than compared with its zero padding.
      if (in.gcount() != 4 || std::string_view(magic, 4) != std::string_view("PK\x03\x04", 4)) {
        // Parameter for the catalogue text, without the prefix of the plain one: for a.epub it is
        // "a.epub is not a zip file", while the row's error reads "Could not parse EPUB: a.epub is
        // not a zip file".
        const std::string exc = fmt::format("{} is not a zip file", path.filename().string());
        return Failure::keyed(fmt::format(fmt::runtime(texts::kNotAZip), path.filename().string()),
                              "error.couldNotParseEpub", "exc", exc);
      }
      return std::nullopt;
    }
    if (!r_.epub_id)
      return Failure::plain(fmt::format(fmt::runtime(texts::kNoBook), command_tag(r_.command)));
    // The id names a folder: nothing but the id's own form may reach the path.
    if (!contract::valid_epub_id(*r_.epub_id))
      return Failure::plain(contract::invalid_epub_id(util::debug_quoted(*r_.epub_id)));
    if (!ctx_.data_folder) return Failure::plain(std::string(texts::kNoDataFolder));
    const fs::path folder = contract::book_folder(*ctx_.data_folder, *r_.epub_id);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return Failure::plain(fmt::format(fmt::runtime(texts::kBookFolderMissing), folder.string()));
    // Of the commands that name a book by id, StartBatch alone must find the source in the folder;
    // for the others the folder is enough.
    const bool needs_source = r_.command == JobCommand::StartBatch;
    if (needs_source && !fs::is_regular_file(folder / contract::book_files::kSource, ec)) {
      const std::string path = (folder / contract::book_files::kSource).string();
      return Failure::keyed(fmt::format(fmt::runtime(texts::kSourceMissing), path), "error.sourceEpubMissing", "path", path);
    }
    return std::nullopt;
  }

  // One tiny request: an invalid key, an unknown model or an unreachable provider shows
  // now, before the book's work starts; its tokens are recorded like any other call.
  std::optional<Failure> probe(const providers::ModelRoute& route) {
    phase("starting", fmt::format(fmt::runtime(texts::kCheckingModel), route.model), "phase.starting");
    providers::ChatRequest request;
    request.system = texts::kProbeSystem;
    request.user = texts::kProbeUser;
    request.max_tokens = texts::kProbeMaxTokens;
    // Called with a retry notice while chat is still at work, so the page can show the wait; only
    // the extra object is written, not the phase.
    const auto observer = [this](const providers::RetryNotice& n) {
      record_.set_rate_limit(providers::info(n.provider).id, n.failures, n.error_class, n.wait_seconds, n.rate_limit);
      report(ctx_.store.update_extra(r_.job_id, record_.extra_json()));
    };
    auto reply = ctx_.client.chat(route, request, stop_, observer);
    // Cleared whatever the outcome, but in memory only: the row loses the readout with the next
    // write of extra, be it the cost or the job's end.
    record_.clear_rate_limit();
    if (!reply) {
      // A cancelled call is not a failure; run() sees the stop token and records the stop.
      if (reply.error().kind == ProviderErrorKind::Cancelled) return std::nullopt;
      return Failure::plain(reply.error().text);
    }
    const double cost = pricing::PriceTable::builtin().call_cost_usd(route.model, reply->usage.tokens, false,
                                                                     std::chrono::system_clock::now());
    // A statement of its own, since usage_json() must be read after the call was added. The row
    // gets the job's total so far, not the price of this one call.
    const double total = record_.add_usage(route.model, reply->usage, cost);
    report(ctx_.store.record_cost(r_.job_id, total, record_.usage_json(), record_.extra_json()));
    return std::nullopt;
  }

  const JobRequest& r_;
  JobRecord record_;
  const JobContext& ctx_;
  const StopToken& stop_;
};

}  // namespace

// A recovery without a batch kind counts as "translate", because an empty optional never equals
// "polish".
std::string job_kind(JobCommand command, const std::optional<std::string>& batch_kind) {
  switch (command) {
    case JobCommand::Start:
    case JobCommand::StartBatch: return "translate";
    case JobCommand::StartPreview: return "preview";
    case JobCommand::StartGlossary: return "glossary";
    case JobCommand::StartPolish:
    case JobCommand::StartPolishBatch: return "polish";
    case JobCommand::StartPolishPreview: return "polish_preview";
    case JobCommand::RecoverBatch: return batch_kind == std::optional<std::string>("polish") ? "polish" : "translate";
  }
  return "";
}

bool is_preview(JobCommand command) {
  return command == JobCommand::StartPreview || command == JobCommand::StartPolishPreview;
}

// Only fills the row; the caller writes it. The record is fresh from its constructor or already
// changed, and its extra is taken as it stands at this moment.
state::NewJobRow initial_row(const JobRequest& request, const JobRecord& record, const std::string& kind) {
  state::NewJobRow row;
  row.job_id = request.job_id;
  row.job_kind = kind;
  row.mode = mode_of(request);
  row.epub_id = request.epub_id;
  row.target_language = request.target_language;
  row.model = request.model;
  if (request.model) {
    // An unknown model leaves the provider unset and is no error here, so the job still gets a row
    // in which its failure can be recorded.
    if (const auto route = providers::route_model(*request.model)) row.provider = std::string(providers::info(route->provider).id);
  }
  row.glossary_mode = request.glossary_mode;
  row.phase = "starting";
  row.phase_label = texts::kStarting;
  row.extra = record.extra_json();
  return row;
}

// Cancel is tested first, so a cancelled preview ends like any cancelled job. Only that branch
// writes the record's extra; the two shutdown branches pass the job id alone, and later changes to
// the record are not saved by them.
void record_stop(const JobRequest& request, JobRecord& record, const state::StateStore& store, StopReason reason) {
  std::expected<void, std::string> written;
  if (reason == StopReason::Cancel) {
    record.set_phase_key("phase.cancelled");
    written = store.finish_cancelled(request.job_id, record.extra_json());
    log::notef("job {} cancelled", request.job_id);
  } else if (is_preview(request.command)) {
    written = store.end_preview(request.job_id);
    log::notef("preview {} ended by the shutdown", request.job_id);
  } else {
    written = store.mark_interrupted(request.job_id);
    log::notef("job {} interrupted by the shutdown", request.job_id);
  }
  if (!written) log::write("cannot record the end of job {}: {}", request.job_id, written.error());
}

void run_job(const JobRequest& request, JobRecord record, const JobContext& context, const StopToken& stop) {
  Job(request, std::move(record), context, stop).run();
  // Must come after run() has returned, since the write of the final state is the one in question.
  if (auto unrecorded = context.store.unrecorded_end(request.job_id)) announce_unrecorded_end(request.job_id, *unrecorded);
}

// The whole line, newline included, is built before the lock is taken, so the mutex is held just
// for the write and the flush.
void announce_unrecorded_end(const std::string& job_id, const std::string& error) {
  static std::mutex stdout_mutex;
  const std::string line =
      contract::unrecorded_end_line({job_id, error, state::disk_full_error(error)}) + "\n";
  log::write("job {} ended, but its row could not be written: {}", job_id, error);
  std::lock_guard<std::mutex> lock(stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output is usually buffered when it is a pipe; without the flush the reader could get
  // the line much later.
  std::fflush(stdout);
}

}  // namespace engine
