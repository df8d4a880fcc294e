/*
 * Polishes a translated book chapter by chapter and builds a new EPUB from the result. A run
 * validates the request, opens the book, separates chapters an earlier polish can answer from
 * those still pending, lets worker threads handle the pending ones, and then assembles the book
 * from the files on disk. In batch mode the reviews and the editor's first requests go out ahead,
 * and the workers later find the batch's answers by a hash of the prompt. Drafts, reviews and
 * polished chapters pass between the stages as files in the book's folder, which lets a later run
 * pick up finished work.
 */
#include "engine/polish/run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/job_extra.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/languages.hpp"
#include "common/paths.hpp"
#include "common/thread_name.hpp"
#include "engine/batch/batch_api.hpp"
#include "engine/batch/batch_rows.hpp"
#include "engine/batch/batch_run.hpp"
#include "engine/batch/texts.hpp"
#include "engine/jobs/job_texts.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/polish/book.hpp"
#include "engine/polish/chapter.hpp"
#include "engine/polish/prompt.hpp"
#include "engine/polish/sender.hpp"
#include "engine/polish/texts.hpp"
#include "engine/translate/book_folder.hpp"
#include "engine/translate/output_epub.hpp"
#include "engine/translate/toc.hpp"

namespace engine::polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
namespace extra = contract::job_extra;
using json = nlohmann::ordered_json;
using providers::ProviderErrorKind;

namespace {

// The draft a polished chapter was made from, so that a chapter translated again since
// is not answered with an older polish.
std::string fingerprint(std::string_view text) {
  // Each byte is xored in and the result multiplied, wrapping at 64 bits, so the order of the
  // bytes counts. The hash is kept in each chapter's diff file and in the batch row's id map:
  // changing these constants or steps would make earlier polishes look outdated and leave the
  // answers of a batch in flight unmatched.
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : text) {
    // char may be signed, and a byte such as 0xC3 would then widen to a number with all its high
    // bits set. The cast gives the same hash on every platform.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", h);
}

json read_json(const fs::path& path) {
  // A file that cannot be read counts as empty text, which parses to a discarded value, as broken
  // JSON does, and nothing is thrown. Callers must test is_object() before they look anything up.
  return json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
}

// `now` less `base`, model by model: a polish inside a translation's job counts its own.
json usage_since(json now, const json& base) {
  // A usage text that did not parse, or a run with no base, leaves nothing to subtract, so the
  // figures go back as they are. The same holds below for a model or a figure the base lacks: all
  // of it was spent since.
  if (!now.is_object() || !base.is_object()) return now;
  for (auto& [model, figures] : now.items()) {
    const auto before = base.find(model);
    if (before == base.end() || !figures.is_object() || !before->is_object()) continue;
    for (auto& [key, value] : figures.items()) {
      const auto old = before->find(key);
      if (old == before->end() || !old->is_number() || !value.is_number()) continue;
      // Whole numbers are subtracted as integers so that they stay exact and print without a
      // decimal point: 1200 now and 1000 before give 200. If either side is fractional, both are
      // taken as doubles.
      if (value.is_number_integer() && old->is_number_integer()) value = value.get<std::int64_t>() - old->get<std::int64_t>();
      else value = value.get<double>() - old->get<double>();
    }
  }
  return now;
}

// Takes the place of the requested concurrency for a batch polish, both for the reviews before the
// batch and for the chapters' own passes after it.
constexpr int kBatchWorkers = 4;
constexpr std::string_view kTranslationDone = "Translation complete — polishing…";
constexpr std::chrono::milliseconds kDefaultPoll{30000};
constexpr std::string_view kNoBatchService = "Batch polishing is not offered for {}: choose realtime speed.";
constexpr std::string_view kBatchFailed = "The provider's batch failed: {}";
constexpr std::string_view kNoBatchRow = "The polish batch {} is no longer recorded.";

// Between two checks of a batch; tests set a short one.
std::chrono::milliseconds poll_interval() {
  // Only a whole positive number counts: "50" gives 50 ms, while "", "0", "-5" and "5s" fall
  // through to the default. The test on *end is what turns "5s" away, since strtol would stop
  // after the 5 and report success.
  if (const char* v = std::getenv("TARNO_TEST_BATCH_POLL_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kDefaultPoll;
}

// What one chapter came to, for the job's record and the summary. A chapter taken over from an
// earlier polish has only `reused` set, so its counts add nothing to this run's totals.
struct ChapterOutcome {
  bool reused = false;
  bool skipped_by_critic = false;
  bool reverted = false;
  std::size_t blocks = 0;
  std::size_t changed = 0;
  Kept kept;
  std::size_t resent = 0;
  std::size_t critic_calls = 0;
  std::size_t critic_failed = 0;
  json changes = json::array();  // {before, after} of each block the editor changed
};

// One polish from check to finished book. An object serves a single run(): pending_, done_ and
// next_ are filled or advanced and not reset. It holds references to the request, record, context
// and stop token, so the caller must keep all four alive until run() returns.
class PolishRun {
 public:
  PolishRun(const JobRequest& request, JobRecord& record, const JobContext& context, const StopToken& stop)
      : r_(request),
        record_(record),
        ctx_(context),
        stop_(stop),
        o_(options_of(request.line)),
        batch_(request.command == JobCommand::StartPolishBatch) {
    if (batch_) o_.concurrency = kBatchWorkers;
  }
  // Inside a translation's job: its row, its record and its end are the translation's.
  PolishRun(const JobRequest& request, JobRecord& record, const JobContext& context, const StopToken& stop,
            PolishOptions options)
      : r_(request), record_(record), ctx_(context), stop_(stop), o_(std::move(options)), batch_(false), nested_(true) {
    // Taken before this polish sends anything, so that the summary can subtract what the
    // translation had already spent. Taken later, it would swallow part of the polish's own cost.
    cost_base_ = record_.cost_usd();
    usage_base_ = json::parse(record_.usage_json(), nullptr, false);
  }

  // Returns a failure, or nothing both when the book is finished and when the run was stopped, so
  // a caller that must tell these apart has to ask the stop token.
  std::optional<Failure> run() {
    const double started_at = util::unix_now_seconds();
    // Must come first: it fills route_, critic_route_ and the target's tag, which the steps below
    // use without testing them.
    if (auto failure = check()) return failure;
    if (stop_.stop_requested()) return std::nullopt;
    if (nested_) phase("translate_done", kTranslationDone, "phase.translationCompletePolishing");
    else phase("reading_epub", texts::kReadingBook, "phase.readingEpub");
    auto opened = open_translated_book(o_.epub_id, ctx_.data_folder, true);
    if (!opened) return opened.error();
    book_ = std::move(*opened);
    // Reports, diffs and failure markers are all written into this folder, so it has to exist
    // before the first review.
    if (auto ec = util::ensure_private_folder(book_.folder / book_files::kPolishChapters))
      return Failure::plain(fmt::format(fmt::runtime(translate::kCannotWriteFile),
                                        (book_.folder / book_files::kPolishChapters).string(), ec.message()));

    settings_.base = request_base(o_, *route_);
    settings_.base.system = system_prompt(o_.target, o_.intensity, o_.custom_instructions);
    settings_.max_tokens_cap = pricing::PriceTable::builtin().output_cap(route_->model);
    settings_.quotes = translate::quotes_in_force(o_.target_tag);
    // A custom endpoint brings its own limits, which replace the price table's output cap set
    // above. A block limit of 0 or less is raised to 1, so that a request can still hold a block.
    if (route_->provider == providers::Provider::Custom && ctx_.client.settings().custom) {
      settings_.max_blocks = static_cast<std::size_t>(std::max(ctx_.client.settings().custom->max_blocks, 1));
      settings_.max_tokens_cap = ctx_.client.settings().custom->max_tokens;
    }
    // Prepared even when no reviewer is wanted. That is possible because check() points
    // critic_route_ at the editor's route by default.
    critic_base_ = request_base(o_, *critic_route_);
    critic_base_.system = critic_system_prompt(o_.target);
    write_prompt_record();

    json labels = json::array(), sids = json::array();
    for (std::size_t i = 0; i < book_.chapters.size(); ++i) {
      const TranslatedChapter& c = book_.chapters[i];
      labels.push_back(c.chapter->label);
      sids.push_back(c.chapter->sid);
      if (reusable(c)) done_.push_back(i);
      else pending_.push_back(i);
    }
    // Sized once, before any thread starts, so that a worker's write to its own slot cannot move
    // the others.
    outcomes_.resize(book_.chapters.size());
    for (const std::size_t i : done_) outcomes_[i].reused = true;
    // No more threads than chapters to do, but at least one: concurrency 4 gives 2 workers for 2
    // pending chapters and 1 for none. With nothing pending that worker returns at once and the
    // book is assembled from what is on disk.
    const int workers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(o_.concurrency), std::max<std::size_t>(pending_.size(), 1)));
    // The sender gets record_mutex_ itself, so what it books from the workers' threads can share
    // one lock with edit().
    sender_ = std::make_unique<Sender>(
        r_, record_, ctx_, record_mutex_, workers,
        std::make_unique<translate::ExchangeLog>(book_.folder / book_files::kExchangeLog, ctx_.client.settings().secrets));
    edit([&] {
      if (!nested_) {
        record_.set(extra::kChapterLabels, labels);
        record_.set(extra::kChapterSids, sids);
        record_.set(extra::kChapterConcurrency, workers);
      }
      if (o_.cost_estimate_usd) record_.set(extra::kCostEstimateUsd, *o_.cost_estimate_usd);
      progress_.total_chapters = static_cast<std::int64_t>(book_.chapters.size());
      // Counted from one and held at the total: 3 of 10 chapters done shows 4, and 10 of 10 shows
      // 10 rather than 11.
      progress_.current_chapter = static_cast<std::int64_t>(std::min(done_.size() + 1, book_.chapters.size()));
      write_done_locked();
    });
    before_.resize(book_.chapters.size());
    // A child of the job's token. A failing chapter stops its siblings through this one and leaves
    // stop_ untouched, which is how the code below tells a failed run from one the user or the
    // engine stopped.
    const StopToken work = stop_.linked();
    if (batch_) {
      if (auto failure = through_batch(work)) return failure;
      // through_batch returns nothing for a stop and also when a review failed on one of its
      // threads, so both cases are looked up here before any chapter is polished.
      if (stop_.stop_requested()) return std::nullopt;
      if (failure_) return failure_;
    }
    phase("polishing", texts::kPolishing, "phase.polishingChapters");

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([this, &work, w] {
        util::set_thread_name(fmt::format("polish {}", w));
        worker(work);
      });
    }
    // The threads hold a reference to the local `work` and write to the members, so nothing below
    // may read the results until all have been joined.
    for (auto& t : threads) t.join();
    // Asked before failure_, so a run that was stopped counts as stopped even if a chapter also
    // failed on the way.
    if (stop_.stop_requested()) return std::nullopt;
    if (failure_) return failure_;
    return assemble(started_at);
  }

 private:
  // Validates the request and settles the target's tag and both routes before the book is opened
  // or a request is paid for.
  std::optional<Failure> check() {
    if (!valid_intensity(o_.intensity))
      return Failure::plain(fmt::format(fmt::runtime(texts::kUnknownIntensity), util::debug_quoted(o_.intensity)));
    const auto tag = util::language_tag(o_.target);
    if (!tag) return Failure::plain(fmt::format(fmt::runtime(texts::kUnknownTarget), util::debug_quoted(o_.target)));
    o_.target_tag = *tag;
    auto route = usable_route(o_.model, ctx_.client);
    if (!route) return route.error();
    route_ = *route;
    // Tested here so that an unsuitable provider is refused at the start. through_batch asks for
    // the service again when it needs it.
    if (batch_ && !batch::batch_service(ctx_.client.settings(), *route_))
      return Failure::plain(fmt::format(fmt::runtime(kNoBatchService), providers::info(route_->provider).display));
    // The editor's model is the fallback reviewer. A reviewer the request names must be usable or
    // the run fails, whereas the default reviewer is only tried, and the fallback stays when it
    // has no usable route.
    critic_route_ = route_;
    if (o_.critic && o_.critic_model && !o_.critic_model->empty()) {
      auto critic = usable_route(*o_.critic_model, ctx_.client);
      if (!critic) return critic.error();
      critic_route_ = *critic;
    } else if (o_.critic && o_.default_critic) {
      // The page prices the same choice: the default reviewer with its key, else the editor's model.
      if (auto critic = usable_route(std::string(kDefaultCriticModel), ctx_.client)) critic_route_ = *critic;
    }
    return std::nullopt;
  }

  void write_prompt_record() {
    const json record = {{"job_id", r_.job_id},
                         {"model", route_->model},
                         {"target_language", o_.target},
                         {"intensity", o_.intensity},
                         {"voice_profile_included", false},
                         {"voice_overridden_by_custom", false},
                         {"custom_instructions_included", !o_.custom_instructions.empty()},
                         {"critic_model", o_.critic ? json(critic_route_->model) : json(nullptr)},
                         {"system_prompt", settings_.base.system},
                         {"user_prompt_template", user_prompt_template()},
                         {"critic_system_prompt", o_.critic ? json(critic_base_.system) : json(nullptr)}};
    // This record only documents the run, so a failed write is logged and the polish goes on.
    if (auto written = translate::write_atomic(book_.folder / book_files::kPolishPrompt,
                                               record.dump(2, ' ', false, json::error_handler_t::replace));
        !written)
      log::write("job {}: {}", r_.job_id, written.error());
  }

  fs::path diff_path(const TranslatedChapter& c) const {
    return book_.folder / book_files::kPolishChapters / (c.chapter->sid + std::string(book_files::kPolishDiffSuffix));
  }
  fs::path report_path(const TranslatedChapter& c, bool after) const {
    return book_.folder / book_files::kPolishChapters /
           (c.chapter->sid + std::string(after ? book_files::kCriticAfterSuffix : book_files::kCriticSuffix));
  }

  // A chapter an earlier polish finished from the same draft costs nothing again.
  bool reusable(const TranslatedChapter& c) const {
    // Otherwise two things must hold: the polished file exists, and the fingerprint in its diff
    // matches the draft as it is now. Only the draft is compared, not the intensity, model or
    // instructions, so a fresh polish with other choices needs force_fresh.
    if (o_.force_fresh) return false;
    std::error_code ec;
    if (!fs::is_regular_file(c.polished, ec)) return false;
    const json diff = read_json(diff_path(c));
    const auto draft = util::read_whole_file(c.draft);
    return draft && diff.is_object() && diff.value("draft_fingerprint", std::string()) == fingerprint(*draft);
  }

  void phase(std::string_view id, std::string_view label, std::string_view key) {
    edit([&] {
      progress_.phase = std::string(id);
      progress_.phase_label = std::string(label);
      record_.set_phase_key(key);
    });
  }

  // A change of the record and the row's progress, written at once.
  template <class F>
  void edit(F&& change) {
    // The mutex is not recursive, so `change` must not call edit() or phase() in turn: the thread
    // would wait for itself. Cost, usage and extras are copied out under the same lock, so a
    // stored row shows one consistent state. A failed store is logged and does not end the run.
    std::lock_guard<std::mutex> lock(record_mutex_);
    change();
    progress_.cost_usd = record_.cost_usd();
    progress_.usage_by_model = record_.usage_json();
    progress_.extra = record_.extra_json();
    if (auto written = ctx_.store.update_run(r_.job_id, progress_); !written)
      log::write("cannot record job {}: {}", r_.job_id, written.error());
  }

  // Call it only from inside edit(), which holds record_mutex_ and stores the result afterwards.
  // It recounts everything from done_ and outcomes_ each time, so an outcome must be in place
  // before its index joins done_.
  void write_done_locked() {
    // Workers finish in no fixed order, so a copy is sorted for the record: 0, 1, 4, 2 is written
    // as 0, 1, 2, 4.
    std::vector<std::size_t> done = done_;
    std::ranges::sort(done);
    record_.set(extra::kDoneIndices, done);
    record_.set(extra::kChaptersDone, static_cast<std::int64_t>(done.size()));
    std::size_t kept = 0, reverted = 0, skipped = 0, critic = 0;
    for (const std::size_t i : done) {
      kept += outcomes_[i].kept.total();
      reverted += outcomes_[i].reverted ? 1 : 0;
      skipped += outcomes_[i].skipped_by_critic ? 1 : 0;
      // Reused chapters are left out because the total below counts the pending ones. With 10
      // chapters of which 4 are reused, the count runs from 0 to 6.
      critic += outcomes_[i].reused ? 0 : 1;
    }
    record_.set("polish_passages_kept_draft", static_cast<std::int64_t>(kept));
    record_.set("polish_chapters_reverted", static_cast<std::int64_t>(reverted));
    record_.set(extra::kPolishSkippedByCritic, static_cast<std::int64_t>(skipped));
    if (o_.critic) {
      record_.set(extra::kCriticDone, static_cast<std::int64_t>(critic));
      record_.set(extra::kCriticTotal, static_cast<std::int64_t>(pending_.size()));
    }
  }

  void fail(Failure failure, const StopToken& work) {
    {
      // Several workers can fail at nearly the same time. The first failure is kept as the run's
      // answer, and later ones are dropped.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::move(failure);
    }
    work.request(StopReason::Cancel);
  }

  void worker(const StopToken& work) {
    for (;;) {
      // Each call hands out a different position, so no two workers get the same chapter. The
      // counter may run past the end: 3 chapters and 2 workers leave it at 5.
      const std::size_t k = next_.fetch_add(1);
      if (k >= pending_.size() || work.stop_requested()) return;
      const std::size_t i = pending_[k];
      edit([&] {
        // The position in the whole book, not among the pending chapters. With several workers it
        // names the chapter started last.
        progress_.current_chapter = static_cast<std::int64_t>(i + 1);
        record_.set(extra::kCurrentChapterSid, book_.chapters[i].chapter->sid);
      });
      auto outcome = polish_one(i, work);
      if (!outcome) {
        // An empty error means the chapter was stopped, so it gets no failure marker and the run
        // no failure.
        if (outcome.error()) {
          mark_failed(book_.chapters[i], outcome.error()->error);
          fail(std::move(*outcome.error()), work);
        }
        return;
      }
      // The outcome, the done list and the stored row change under one lock, so another worker's
      // edit cannot store a half-updated count.
      edit([&] {
        outcomes_[i] = *outcome;
        done_.push_back(i);
        write_done_locked();
      });
    }
  }

  // The live view shows the chapter as failed until a later run finishes it.
  void mark_failed(const TranslatedChapter& c, const std::string& error) {
    const json record = {{"job_id", r_.job_id}, {"chapter_id", c.chapter->sid}, {"error", error}};
    const fs::path path =
        book_.folder / book_files::kPolishChapters / (c.chapter->sid + std::string(book_files::kPolishFailedSuffix));
    if (auto written = translate::write_atomic(path, record.dump(2, ' ', false, json::error_handler_t::replace)); !written)
      log::write("job {}: {}", r_.job_id, written.error());
  }

  // A review of the chapter's passages; none when the reviewer's answer cannot be read
  // or its request failed for a reason other than a stop (the chapter goes on without it).
  std::expected<std::optional<Review>, std::optional<Failure>> review(const TranslatedChapter& c, Stage stage,
                                                                       const std::vector<std::string>& passages,
                                                                       ChapterOutcome& out, const StopToken& work) {
    // A copy, since several workers share critic_base_ at once. Two kinds of error come back: an
    // empty one for a stop and a filled one for a failure that ends the run. A success that holds
    // no review means the chapter goes on without one.
    providers::ChatRequest request = critic_base_;
    request.user = critic_user_prompt(stage, passages);
    request.max_tokens = 2048;
    ++out.critic_calls;
    auto reply = sender_->send(*critic_route_, request,
                               stage == Stage::Draft ? texts::kCallerCritic : texts::kCallerCriticAfter, 1, work);
    if (!reply) {
      // Tested before the failure is counted, so that stopping a job does not show up as a
      // reviewer that failed.
      if (reply.error().kind == ProviderErrorKind::Cancelled) return std::unexpected(std::nullopt);
      log::notef("job {}: the reviewer could not read {}: {}", r_.job_id, c.chapter->sid, reply.error().text);
      ++out.critic_failed;
      return std::optional<Review>();
    }
    auto read = read_review(reply->text);
    if (!read) {
      ++out.critic_failed;
      return std::optional<Review>();
    }
    const json report = review_report(*read, c.chapter->sid, critic_route_->model, stage);
    // Unlike an unreadable answer, a report that cannot be written ends the run: a resumed batch
    // rebuilds its notes from this file.
    if (auto written = translate::write_atomic(report_path(c, stage == Stage::Polished),
                                               report.dump(2, ' ', false, json::error_handler_t::replace));
        !written)
      return std::unexpected(Failure::plain(written.error()));
    return read;
  }

  // Runs `each` over the pending chapters on the job's workers; the first failure stops the rest.
  template <class F>
  void for_pending(const StopToken& work, F each) {
    // A counter of its own, because next_ must still stand at 0 when the chapters' own passes
    // start.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < o_.concurrency; ++w) {
      threads.emplace_back([&, w] {
        util::set_thread_name(fmt::format("polish {}", w));
        for (;;) {
          const std::size_t k = next.fetch_add(1);
          if (k >= pending_.size() || work.stop_requested()) return;
          // `each` answers on two levels. An empty outer value means go on to the next chapter; a
          // filled outer with an empty inner value means stopped, and this thread ends quietly; a
          // filled inner value is a failure, which stops the other threads too.
          if (auto failure = each(pending_[k])) {
            if (*failure) fail(std::move(**failure), work);
            return;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
  }

  std::expected<batch::BatchRow, Failure> resumed_row(const batch::BatchRows& rows) const {
    const auto missing = Failure::plain(fmt::format(fmt::runtime(kNoBatchRow), *r_.resume_batch_row));
    // A batch still under way is found among the rows in flight. One that has already ended is no
    // longer there, so the book's latest polish row is tried next, and it must carry the very id
    // that was asked for.
    if (auto flying = rows.in_flight()) {
      for (auto& row : *flying) {
        if (row.id == *r_.resume_batch_row) return row;
      }
    }
    auto latest = rows.latest_polish(o_.epub_id);
    if (latest && *latest && (*latest)->id == *r_.resume_batch_row) return **latest;
    return std::unexpected(missing);
  }

  // The command the batch was sent for, which the next engine or a recovery runs again.
  void write_plan() {
    const fs::path folder = book_.folder / book_files::kBatchPlans;
    const auto line = std::visit([](const auto& c) { return contract::command_line(contract::EngineCommand(c)); }, r_.line);
    std::expected<void, std::string> written;
    if (auto ec = util::ensure_private_folder(folder)) written = std::unexpected(ec.message());
    else if (line) written = translate::write_atomic(folder / (r_.job_id + ".json"), json{{"line", *line}}.dump());
    if (!written) log::write("job {}: the batch's plan is not kept: {}", r_.job_id, written.error());
  }

  // The editor's first requests of every pending chapter as one provider batch, after
  // the reviewer has read each chapter; the answers wait in batch_answers_ for the
  // chapters' own passes, which send only what the batch did not answer well.
  std::optional<Failure> through_batch(const StopToken& work) {
    auto service = batch::batch_service(ctx_.client.settings(), *route_);
    if (!service)
      return Failure::plain(fmt::format(fmt::runtime(kNoBatchService), providers::info(route_->provider).display));
    const batch::BatchRows rows(ctx_.store.path());
    batch::BatchRow row;
    std::optional<std::int64_t> row_id;
    json ids = json::object();
    std::string submitted;
    if (r_.resume_batch_row) {
      // A batch an earlier engine or run sent: its answers are waited for, not paid again.
      auto found = resumed_row(rows);
      if (!found) return found.error();
      row = std::move(*found);
      row_id = row.id;
      // With the provider's id and the id map taken from the row, everything from the polling on
      // runs as if this run had sent the batch.
      submitted = row.provider_batch_id;
      const json extra = json::parse(row.extra, nullptr, false);
      if (extra.is_object() && extra.contains("custom_id_map") && extra["custom_id_map"].is_object())
        ids = extra["custom_id_map"];
      // Answers are matched by a hash of the prompt, and the prompt contains the reviewer's notes,
      // so the notes must come from the same review as before. The report on disk supplies it, and
      // its call counts are 0 because this run did not pay for it. A chapter without a readable
      // report is reviewed anew by polish_one.
      for (const std::size_t i : pending_) {
        const json report = read_json(report_path(book_.chapters[i], false));
        if (auto review = o_.critic && report.is_object() ? read_review(report.dump()) : std::nullopt)
          before_[i] = Reviewed{std::move(review), 0, 0};
      }
    } else {
      if (o_.critic) {
        phase("reviewing", texts::kPolishing, "phase.polishingChapters");
        for_pending(work, [&](std::size_t i) -> std::optional<std::optional<Failure>> {
          // Stands in for the chapter's outcome, which does not exist yet. Its counts travel in
          // before_ and are added when polish_one handles the chapter.
          ChapterOutcome scratch;
          auto passages = chapter_passages(util::read_whole_file(book_.chapters[i].draft).value_or(""));
          if (!passages) return std::optional<Failure>(Failure::plain(passages.error()));
          auto reviewed = review(book_.chapters[i], Stage::Draft, *passages, scratch, work);
          if (!reviewed) return std::move(reviewed.error());
          std::lock_guard<std::mutex> lock(mutex_);
          before_[i] = Reviewed{std::move(*reviewed), scratch.critic_calls, scratch.critic_failed};
          return std::nullopt;
        });
        if (work.stop_requested()) return std::nullopt;
      }
      std::vector<batch::BatchRequest> requests;
      for (const std::size_t i : pending_) {
        const std::string draft = util::read_whole_file(book_.chapters[i].draft).value_or("");
        const auto& before = before_[i];
        const std::string notes = before && before->review ? review_notes(*before->review) : std::string();
        // No request for a chapter the reviewer would leave alone; polish_one makes the same
        // decision later and writes the draft as the polished chapter. With guidance_only the
        // reviewer's notes count but its wish to skip does not.
        if (before && before->review && before->review->decision == "skip" && !o_.guidance_only) continue;
        auto chapter = editor_requests(draft, notes, settings_);
        if (!chapter) return Failure::plain(fmt::format("{}: {}", book_.chapters[i].draft.string(), chapter.error()));
        for (std::size_t k = 0; k < chapter->size(); ++k) {
          // Chapter index and request number, padded: the fourth request of chapter index 12 is
          // c0012-g003.
          const std::string id = fmt::format("c{:04}-g{:03}", i, k);
          // Hashed before the next line moves the request away. This must be the same text
          // batch_answer() hashes later, or the paid answer would not be found.
          ids[id] = fingerprint((*chapter)[k].user);
          requests.push_back({id, std::move((*chapter)[k])});
        }
      }
      // Happens when the reviewer skips every pending chapter. The workers then write the drafts
      // out without a batch.
      if (requests.empty()) return std::nullopt;
      phase("batch_submitting", texts::kPolishing, "phase.polishingChapters");
      // Kept before the batch is sent, so that a batch the provider has accepted does not depend
      // on the engine living long enough to write its plan afterwards.
      write_plan();
      auto sent = service->submit(requests, work);
      if (!sent) {
        if (work.stop_requested()) return std::nullopt;
        return Failure::plain(fmt::format(fmt::runtime(kBatchFailed), sent.error()));
      }
      submitted = *sent;
      row.epub_id = o_.epub_id;
      row.job_id = r_.job_id;
      row.status = batch::kSubmitted;
      row.kind = "polish";
      row.provider = std::string(providers::info(route_->provider).id);
      row.provider_batch_id = submitted;
      row.output_path = o_.output_path;
      row.total_chapters = static_cast<std::int64_t>(pending_.size());
      row.submitted_at = util::unix_now_seconds();
      json row_extra = {{"custom_id_map", ids}, {"model", route_->model}};
      row.extra = row_extra.dump();
      if (auto inserted = rows.insert(row)) row_id = *inserted;
      else log::write("job {}: {}", r_.job_id, inserted.error());
    }
    const auto mark = [&](std::string_view status, const std::optional<std::string>& word,
                          const std::optional<std::string>& error) {
      // If the row could not be inserted there is nothing to update, but the batch was sent, so
      // this run still waits for it and uses its answers.
      if (!row_id) return;
      const double next = util::unix_now_seconds() + std::chrono::duration<double>(poll_interval()).count();
      if (auto written = rows.checked(*row_id, status, word, error, next, row.extra); !written)
        log::write("job {}: {}", r_.job_id, written.error());
    };
    const auto end = [&](std::string_view status) {
      if (row_id) (void)rows.end(*row_id, status, row.extra);
    };

    phase("batch_polling", texts::kPolishing, "phase.waitingForProvider");
    std::optional<batch::BatchCheck> ended;
    while (!ended) {
      // A check that fails is noted on the row and tried again after the interval; one network
      // error must not give up a batch that is still running.
      auto check = service->check(submitted, work);
      if (work.stop_requested()) break;
      if (!check) mark(batch::kPolling, std::nullopt, check.error());
      else if (check->ended) ended = *check;
      else mark(batch::kPolling, check->provider_status, std::nullopt);
      // A wait that reports a stop ends the loop at once, so a stop does not have to sit out the
      // 30 seconds.
      if (!ended && work.wait_for(poll_interval())) break;
    }
    if (!ended) {
      // A cancel tells the provider and ends the row; after a shutdown the batch stays
      // in flight for the next engine to take up.
      if (stop_.reason() == StopReason::Cancel) {
        (void)service->cancel(submitted, StopToken());
        end(batch::kCancelled);
      }
      return std::nullopt;
    }
    mark(batch::kReadyToFinalize, ended->provider_status, std::nullopt);
    auto sections = service->sections(submitted, *ended, work);
    if (!sections) {
      end(batch::kFailed);
      if (work.stop_requested()) return std::nullopt;
      return Failure::plain(fmt::format(fmt::runtime(kBatchFailed), sections.error()));
    }
    for (auto& [id, section] : *sections) {
      // A section without a reply, or with an id the map does not know, is passed over. Its prompt
      // then has no entry in batch_answers_, and the chapter's pass sends that request live.
      if (!section.reply || !ids.contains(id)) continue;
      batch_answers_.emplace(ids[id].get<std::string>(), std::move(*section.reply));
    }
    end(batch::kFinalized);
    return std::nullopt;
  }

  // The batch's answer to this request, counted at the batch price the first time.
  std::optional<providers::ChatReply> batch_answer(const providers::ChatRequest& request) {
    // mutex_ is held while the sender books the cost, and the sender was given record_mutex_. Keep
    // that order: code inside edit() must not take mutex_, or two threads could wait for each
    // other.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = fingerprint(request.user);
    const auto it = batch_answers_.find(key);
    if (it == batch_answers_.end()) return std::nullopt;
    // Equal prompts share one fingerprint and one stored answer, so the set makes sure that answer
    // is paid for once however often it is asked for.
    if (counted_.insert(key).second) sender_->record(*route_, it->second, true);
    return it->second;
  }

  // Empty error: stopped.
  std::expected<ChapterOutcome, std::optional<Failure>> polish_one(std::size_t index, const StopToken& work) {
    // Takes one chapter from draft to polished file: review, edit, second review, then the diff
    // and the chapter on disk. It touches only its own chapter's files and returns its counts;
    // worker() enters them into the shared state.
    const TranslatedChapter& c = book_.chapters[index];
    ChapterOutcome out;
    auto draft = util::read_whole_file(c.draft);
    if (!draft) return std::unexpected(Failure::plain(util::os_error_text(draft.error())));
    auto passages = chapter_passages(*draft);
    if (!passages) return std::unexpected(Failure::plain(fmt::format("{}: {}", c.draft.string(), passages.error())));

    std::optional<Review> before;
    // An entry without a review also counts: the reviewer was asked before the batch and gave
    // nothing usable, so it is not asked a second time.
    if (o_.critic && before_[index]) {
      before = before_[index]->review;
      out.critic_calls += before_[index]->calls;
      out.critic_failed += before_[index]->failed;
    } else if (o_.critic) {
      auto reviewed = review(c, Stage::Draft, *passages, out, work);
      if (!reviewed) return std::unexpected(std::move(reviewed.error()));
      before = std::move(*reviewed);
    }
    // The draft is the starting value, so a skipped chapter still gets a polished file. assemble()
    // reads one for every chapter.
    std::string polished = *draft;
    if (before && before->decision == "skip" && !o_.guidance_only) {
      out.skipped_by_critic = true;
    } else {
      const SendRequest send = [&](const providers::ChatRequest& request, std::string_view caller, int attempt)
          -> std::expected<providers::ChatReply, providers::ProviderError> {
        // Only a first attempt may use the batch. A later attempt means the earlier answer was not
        // good enough, and looking it up again would bring back the same one.
        if (attempt == 1 && batch_) {
          if (auto answer = batch_answer(request)) return *answer;
        }
        return sender_->send(*route_, request, caller, attempt, work);
      };
      auto result = polish_chapter(*draft, before ? review_notes(*before) : std::string(), settings_, send);
      if (!result) {
        if (result.error().kind == ProviderErrorKind::Cancelled) return std::unexpected(std::nullopt);
        return std::unexpected(Failure::plain(result.error().text));
      }
      polished = std::move(result->xhtml);
      out.blocks = result->blocks;
      out.changed = result->changed;
      out.kept = result->kept;
      out.resent = result->resent;
      for (const auto& change : result->changes) out.changes.push_back({{"before", change.before}, {"after", change.after}});
      // A second review is worth its cost only if there is a first score to compare with and the
      // editor changed something.
      if (o_.critic && before && result->changed > 0) {
        auto after_passages = chapter_passages(polished);
        if (after_passages) {
          auto reviewed = review(c, Stage::Polished, *after_passages, out, work);
          if (!reviewed) return std::unexpected(std::move(reviewed.error()));
          // The reviewer liked the draft better: the reader gets the draft.
          if (*reviewed && (*reviewed)->score < before->score) {
            out.reverted = true;
            polished = *draft;
          }
        }
      }
    }
    // `draft_fingerprint` is the key reusable() looks for on a later run; renaming it here alone
    // would have every chapter polished again. A reverted chapter reports no changes, since the
    // reader gets the draft, but its other counts remain.
    const json diff = {{"job_id", r_.job_id},
                       {"chapter_id", c.chapter->sid},
                       {"chapter_name", c.chapter->label},
                       {"draft_fingerprint", fingerprint(*draft)},
                       {"intensity", o_.intensity},
                       {"blocks", out.blocks},
                       {"blocks_changed", out.reverted ? 0 : out.changed},
                       {"kept_draft", {{"missing", out.kept.missing}, {"markup", out.kept.markup}, {"length", out.kept.length}}},
                       {"blocks_resent", out.resent},
                       {"skipped_by_critic", out.skipped_by_critic},
                       {"reverted_to_draft", out.reverted},
                       {"changes", out.reverted ? json::array() : out.changes}};
    // The record first, the chapter last: a chapter on disk is a finished one.
    if (auto written = translate::write_atomic(diff_path(c), diff.dump(2, ' ', false, json::error_handler_t::replace));
        !written)
      return std::unexpected(Failure::plain(written.error()));
    if (auto written = translate::write_atomic(c.polished, polished); !written)
      return std::unexpected(Failure::plain(written.error()));
    std::error_code ec;
    // Clears the marker an earlier failed run may have left. The error is ignored because usually
    // there is none to remove.
    fs::remove(book_.folder / book_files::kPolishChapters / (c.chapter->sid + std::string(book_files::kPolishFailedSuffix)), ec);
    out.changes = json::array();  // on disk now; the run keeps only its counts
    return out;
  }

  // Builds the book from the chapter files, the reused ones as well as those just written, so it
  // may run only once every chapter is finished. run() returns earlier after a stop or a failure.
  std::optional<Failure> assemble(double started_at) {
    phase("rebuilding_epub", texts::kBuilding, "phase.buildingOutput");
    translate::OutputBook out;
    // Borrowed pointers: book_ keeps ownership and must outlive `out`.
    out.book = book_.book.get();
    out.source = book_.zip.get();
    out.target_tag = o_.target_tag;
    for (const TranslatedChapter& c : book_.chapters) {
      std::string text = util::read_whole_file(c.polished).value_or("");
      // Must precede the next line, which moves the text away: the translated headings are
      // collected from it into the book's labels.
      translate::add_heading_translations(c.chapter->source_xhtml, text, out.labels);
      out.chapters.emplace(c.chapter->path, std::move(text));
    }
    const fs::path in_folder =
        book_.folder / fmt::format(fmt::runtime(texts::kPolishedName), file_name_from(book_.book->package.title));
    // Written once: the library's copy is the reader's book, byte for byte.
    const fs::path written_to = o_.output_path ? fs::path(*o_.output_path) : in_folder;
    if (auto written = translate::write_output_epub(out, written_to); !written)
      return Failure::plain(fmt::format(fmt::runtime(texts::kCannotWriteOutput), written.error()));
    if (o_.output_path) {
      if (auto copied = translate::copy_atomic(written_to, in_folder); !copied)
        return Failure::plain(fmt::format(fmt::runtime(texts::kCannotWriteOutput), copied.error()));
    } else {
      translate::make_private(in_folder);
    }
    const std::string output = o_.output_path.value_or(in_folder.string());
    write_summary(started_at, output);
    // A polish inside a translation leaves its summary but does not mark the job as done, because
    // the translation still has to end it.
    if (nested_) return std::nullopt;
    std::optional<std::string> result;
    edit([&] {
      progress_.phase = "done";
      progress_.phase_label = "Done";
      record_.set_phase_key("phase.done");
      progress_.current_chapter = progress_.total_chapters;
    });
    state::RunProgress final_progress;
    {
      std::lock_guard<std::mutex> lock(record_mutex_);
      final_progress = progress_;
    }
    // The book is already on disk by now, so a store that fails here is logged and the run still
    // counts as complete.
    if (auto finished = ctx_.store.finish_complete(r_.job_id, output, final_progress); !finished)
      log::write("cannot record job {}: {}", r_.job_id, finished.error());
    log::notef("job {} complete: {}", r_.job_id, output);
    return std::nullopt;
  }

  // Adds up the chapters' outcomes and writes them with the run's choices and costs. The changes
  // of a reverted chapter count as 0, as in its diff.
  void write_summary(double started_at, const std::string& output) {
    std::size_t kept_missing = 0, kept_markup = 0, kept_length = 0, reverted = 0, skipped = 0, reused = 0;
    std::size_t blocks = 0, changed = 0, resent = 0, critic_calls = 0, critic_failed = 0;
    for (const ChapterOutcome& c : outcomes_) {
      kept_missing += c.kept.missing;
      kept_markup += c.kept.markup;
      kept_length += c.kept.length;
      reverted += c.reverted ? 1 : 0;
      skipped += c.skipped_by_critic ? 1 : 0;
      reused += c.reused ? 1 : 0;
      blocks += c.blocks;
      changed += c.reverted ? 0 : c.changed;
      resent += c.resent;
      critic_calls += c.critic_calls;
      critic_failed += c.critic_failed;
    }
    double cost = 0;
    std::string usage;
    {
      std::lock_guard<std::mutex> lock(record_mutex_);
      // cost_base_ is 0 for a polish that is its own job. Inside a translation it holds the
      // earlier spending: 1.50 in the record and 1.20 at the start give 0.30 for the polish.
      cost = record_.cost_usd() - cost_base_;
      usage = record_.usage_json();
    }
    // A chapter cannot be both reused and skipped in one run, so both can be subtracted from the
    // total: 20 chapters with 5 reused and 2 skipped leave 13 polished. Reverted chapters are
    // among those 13, since the editor did work on them.
    const json summary = {
        {"job_id", r_.job_id},
        {"kind", "polish"},
        {"model", route_->model},
        {"mode", batch_ ? "polish-batch" : "polish"},
        {"in_translation", nested_},
        {"intensity", o_.intensity},
        {"target_language", o_.target},
        {"critic_model", o_.critic ? json(critic_route_->model) : json(nullptr)},
        {"critic_disabled", !o_.critic},
        {"critic_guidance_only", o_.guidance_only},
        {"cost_usd", cost},
        {"cost_estimate_usd", o_.cost_estimate_usd ? json(*o_.cost_estimate_usd) : json(nullptr)},
        {"cache_savings_usd", sender_->cache_savings_usd()},
        {"usage_by_model", usage_since(json::parse(usage, nullptr, false), usage_base_)},
        {"started_at", started_at},
        {"finished_at", util::unix_now_seconds()},
        {"output_path", output},
        {"total_chapters", book_.chapters.size()},
        {"chapters_polished", book_.chapters.size() - reused - skipped},
        {"chapters_reused", reused},
        {"chapters_reverted", reverted},
        {"chapters_skipped_by_critic", skipped},
        {"blocks", blocks},
        {"blocks_changed", changed},
        {"passages_kept_draft", kept_missing + kept_markup + kept_length},
        {"passages_kept_draft_by_cause", {{"missing", kept_missing}, {"markup", kept_markup}, {"length", kept_length}}},
        {"blocks_resent", resent},
        {"critic_stats", {{"critic_calls", critic_calls}, {"critic_failed", critic_failed}}},
        {"rate_limit_waits", sender_->rate_limit_waits()},
        {"provider_retry_waits", sender_->provider_retry_waits()}};
    if (auto written = translate::write_atomic(book_.folder / book_files::kPolishSummary,
                                               summary.dump(2, ' ', false, json::error_handler_t::replace));
        !written)
      log::write("job {}: {}", r_.job_id, written.error());
  }

  const JobRequest& r_;
  JobRecord& record_;
  const JobContext& ctx_;
  const StopToken& stop_;
  PolishOptions o_;
  std::optional<providers::ModelRoute> route_, critic_route_;
  TranslatedBook book_;
  PassageSettings settings_;
  providers::ChatRequest critic_base_;
  std::unique_ptr<Sender> sender_;

  // While the workers run it also covers outcomes_ and done_, which change inside edit().
  std::mutex record_mutex_;  // the record and the progress
  state::RunProgress progress_;
  std::vector<ChapterOutcome> outcomes_;
  // Positions in book_.chapters, fixed before the threads start, so workers read it without a
  // lock.
  std::vector<std::size_t> pending_;
  std::vector<std::size_t> done_;
  std::atomic<std::size_t> next_{0};
  // Guards failure_, batch_answers_ and counted_, and the writes to before_ while the reviews
  // ahead of a batch run.
  std::mutex mutex_;
  std::optional<Failure> failure_;

  const bool batch_;
  const bool nested_ = false;
  double cost_base_ = 0;  // what the job had spent before this polish
  json usage_base_;       // and its usage by model
  struct Reviewed {
    std::optional<Review> review;
    std::size_t calls = 0;
    std::size_t failed = 0;
  };
  std::vector<std::optional<Reviewed>> before_;  // read before a batch was sent
  std::map<std::string, providers::ChatReply> batch_answers_;  // by the request's fingerprint
  std::set<std::string> counted_;
};

}  // namespace

std::optional<Failure> run_polish(const JobRequest& request, JobRecord& record, const JobContext& context,
                                  const StopToken& stop) {
  return PolishRun(request, record, context, stop).run();
}

std::optional<Failure> polish_translated_book(const JobRequest& request, JobRecord& record, const JobContext& context,
                                             const StopToken& stop, PolishOptions options) {
  return PolishRun(request, record, context, stop, std::move(options)).run();
}

// Takes up the book's latest polish batch under a new job. The stored command of the first run is
// replayed with the row's id added, so through_batch waits for the existing batch instead of
// sending another.
std::optional<Failure> run_polish_recovery(const JobRequest& request, JobRecord& record, const JobContext& context,
                                           const StopToken& stop) {
  const auto nothing = [](std::string why) {
    return Failure::plain(fmt::format(fmt::runtime(batch::texts::kNothingToRecover), why));
  };
  if (!request.epub_id || !context.data_folder) return nothing(std::string(batch::texts::kNoBatchRow));
  auto latest = batch::BatchRows(context.store.path()).latest_polish(*request.epub_id);
  if (!latest) return Failure::plain(latest.error());
  // A row whose batch never reached the provider has nothing to take up.
  if (!*latest || !(*latest)->job_id || (*latest)->provider_batch_id.empty())
    return nothing(std::string(batch::texts::kNoBatchRow));
  const batch::BatchRow& row = **latest;
  auto original = batch::stored_request(*context.data_folder, row.epub_id, *row.job_id);
  if (!original) return nothing(fmt::format(fmt::runtime(batch::texts::kNoPlan), row.provider_batch_id));
  // The first run's book and choices, this job's id; the batch's answers are taken up
  // and only what they lack is sent again.
  JobRequest redo = *original;
  // The job id stands both in the request and in the command it carries, and both must name this
  // job, or its row and files would be recorded under the earlier one.
  redo.job_id = request.job_id;
  redo.resume_batch_row = row.id;
  if (auto* line = std::get_if<contract::StartPolishBatchCommand>(&redo.line)) line->job_id = request.job_id;
  // `redo` has to be a named local: PolishRun keeps a reference to it for the whole run.
  return PolishRun(redo, record, context, stop).run();
}

}  // namespace engine::polish
