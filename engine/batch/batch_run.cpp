/*
 * Runs a book through a provider's batch service by using the chapter translator twice: once with
 * a sender that only collects requests, and once with a sender that answers them from the returned
 * batch. BookWork owns both passes and the chapter files; BatchJob moves from stage to stage,
 * submitting, polling, fetching and applying. What joins the two passes is the custom id of each
 * section, so both must number requests alike. A batch row, a plan file and an answers file carry
 * the state from one job or engine to the next. Once every chapter is written and the session has
 * ended, assemble() hands over to the realtime run.
 */
#include "engine/batch/batch_run.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/batch/batch_api.hpp"
#include "engine/batch/batch_rows.hpp"
#include "engine/batch/texts.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/state/state_store.hpp"
#include "engine/batch/glossary_chain.hpp"
#include "engine/translate/glossary_run.hpp"
#include "engine/translate/run.hpp"
#include "engine/translate/session.hpp"
#include "common/clock.hpp"
#include "common/fd_io.hpp"
#include "common/contract/folder_names.hpp"
#include "common/paths.hpp"
#include "common/contract/job_extra.hpp"

namespace engine::batch {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using providers::ChatReply;
using providers::ProviderError;
using providers::ProviderErrorKind;
using translate::Session;

// A cancel waits this long for the provider to settle; the page gives a batch 180 s.
constexpr std::chrono::milliseconds kSettleLimit{150000};
// The longest pause between two checks while a cancel settles; settle() takes poll_interval()
// instead when that is shorter.
constexpr std::chrono::milliseconds kSettlePoll{2000};

// The plan and the answers of one job lie side by side in the book's folder, told apart by the
// ending: job J has J.json and J.answers.json. A recovery finds both through the job id in the
// batch row, so these names must stay the same between engines.
fs::path plan_path(const fs::path& folder, const std::string& job_id) {
  return folder / contract::book_files::kBatchPlans / (job_id + ".json");
}
fs::path answers_path(const fs::path& folder, const std::string& job_id) {
  return folder / contract::book_files::kBatchPlans / (job_id + ".answers.json");
}

// Both numbers count from 0: the thirteenth section of the fourth chapter is c0003-s0012.
// custom_id_map() reads the chapter back from characters 1 to 4, so the two must change together,
// and batches already sent carry this form.
std::string custom_id(std::size_t chapter, std::size_t section) { return fmt::format("c{:04}-s{:04}", chapter, section); }

json usage_json(const providers::Usage& u) {
  return {{"input", u.tokens.input}, {"output", u.tokens.output}, {"cache_write", u.tokens.cache_write},
          {"cache_read", u.tokens.cache_read}, {"reasoning", u.reasoning}};
}
// The reverse of usage_json(): a key that is absent counts as 0, and anything but an object gives
// a usage of zeros.
providers::Usage usage_of(const json& j) {
  providers::Usage u;
  if (!j.is_object()) return u;
  u.tokens.input = j.value("input", std::int64_t{0});
  u.tokens.output = j.value("output", std::int64_t{0});
  u.tokens.cache_write = j.value("cache_write", std::int64_t{0});
  u.tokens.cache_read = j.value("cache_read", std::int64_t{0});
  u.reasoning = j.value("reasoning", std::int64_t{0});
  return u;
}

// A section is written either with "text" or with "error", and sections_of() tells an answer from
// a miss by whether "text" is there as a string. An empty answer therefore still reads back as an
// answer.
json sections_json(const Sections& sections) {
  json out = json::object();
  for (const auto& [id, s] : sections) {
    if (s.reply) out[id] = {{"text", s.reply->text}, {"finish_reason", s.reply->finish_reason}, {"usage", usage_json(s.reply->usage)}};
    else out[id] = {{"error", s.error}};
  }
  return out;
}
// Anything but an object, such as the discarded value of a missing or broken answers file, gives
// no sections at all; a recovery then asks for each section it needs directly.
Sections sections_of(const json& j) {
  Sections out;
  if (!j.is_object()) return out;
  for (const auto& [id, v] : j.items()) {
    Section s;
    if (v.is_object() && v.contains("text") && v["text"].is_string()) {
      s.reply = ChatReply{v["text"].get<std::string>(), v.value("finish_reason", ""), usage_of(v.value("usage", json())), 1};
    } else {
      // Without a reply the section stays in the map with its reason, so that apply() can report
      // that reason rather than "no answer came back".
      s.error = v.is_object() ? v.value("error", "") : "";
    }
    out.emplace(id, std::move(s));
  }
  return out;
}

// An error made here, not received from a provider. It ends the replay of a chapter in apply(),
// which sets short_of_answers beside it so that the miss is not taken for a failed realtime
// request.
ProviderError missing_section(const std::string& why) {
  return ProviderError{ProviderErrorKind::Http, "", why, std::nullopt, std::nullopt};
}

// The work both a batch run and a recovery do on the book: its chapters, the
// first-round requests of those still to translate, and the answers put in.
class BookWork {
 public:
  BookWork(Session& s, const JobContext& ctx) : s_(s), ctx_(ctx) {}

  // Returns nothing both on success and when a stop cut it short. After a stop chapters_ may be
  // empty, and complete() would then hold as 0 == 0, so callers must look at the stop token before
  // they go on.
  std::optional<Failure> open() {
    if (auto failure = s_.check_request()) return failure;
    if (s_.stop().stop_requested()) return std::nullopt;
    if (auto failure = s_.open_book()) return failure;
    if (auto failure = ensure_glossary_by_batch(s_, s_.source().folder / contract::book_files::kGlossary)) return failure;
    if (s_.stop().stop_requested()) return std::nullopt;
    if (auto failure = s_.prepare_prompt()) return failure;
    // The senders below number sections with a plain n++ and append to a plain vector. Requests
    // must therefore come one at a time and in the same order in both passes, or an answer would
    // land in the wrong section.
    s_.set_workers(1);
    json labels = json::array();
    json sids = json::array();
    for (const epub::Chapter& c : s_.book().chapters) {
      if (!s_.included(c)) continue;
      auto path = translate::translated_chapter_path(s_.source().folder, c.sid);
      if (!path) return Failure::plain(path.error());
      std::error_code ec;
      // A chapter counts as kept when its file is on disk and it was not chosen for retranslation.
      // An error while looking at the file goes into ec and counts as not kept.
      const bool kept = fs::is_regular_file(*path, ec) && !s_.options().retranslate.contains(c.sid);
      // The entry points into the session's book, so the session must outlive this object and the
      // book's chapters must not move.
      chapters_.push_back({&c, *path, kept});
      labels.push_back(c.label);
      sids.push_back(c.sid);
    }
    // Together with this check, complete() can only hold after a successful open() when there are
    // chapters and all of them are written.
    if (chapters_.empty()) return Failure::plain("No chapter of this book is chosen for translation.");
    s_.edit([&](JobRecord& record, state::RunProgress& p) {
      record.set(contract::job_extra::kChapterLabels, labels);
      record.set(contract::job_extra::kChapterSids, sids);
      p.total_chapters = static_cast<std::int64_t>(chapters_.size());
      write_done(record, p);
    });
    return std::nullopt;
  }

  // Each chapter still to translate asked as a realtime run asks it first; the answers
  // decide what is sent again, so nothing beyond the first round goes into the batch.
  // apply() replays the chapter and hands the nth first-attempt request the nth answer:
  // a chapter sends all its first requests, in an order its answers do not change,
  // before it sends anything again.
  std::vector<BatchRequest> first_round() {
    std::vector<BatchRequest> out;
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
      // Kept chapters are skipped but still use up their index: with chapter 1 kept out of three,
      // the ids begin with c0000 and c0002. A resumed run in which more chapters are already kept
      // thus still matches the ids sent earlier.
      if (chapters_[i].done) continue;
      std::size_t n = 0;
      const translate::SendRequest collect = [&](const providers::ChatRequest& request, std::string_view, int attempt)
          -> std::expected<ChatReply, ProviderError> {
        // The empty replies given below may make the translator ask again. Refusing a later
        // attempt as cancelled keeps it out of the batch and leaves n untouched.
        if (attempt != 1) return std::unexpected(ProviderError{ProviderErrorKind::Cancelled, "", "", std::nullopt, std::nullopt});
        out.push_back({custom_id(i, n++), request});
        return ChatReply{};
      };
      (void)translate::translate_chapter(chapters_[i].chapter->source_xhtml, s_.chapter_settings(), collect);
    }
    return out;
  }

  json custom_id_map(const std::vector<BatchRequest>& requests) const {
    // Maps each id to the chapter's sid, for example "c0003-s0012" to "0003", then 3, then the sid
    // of chapters_[3]. The index is a position among the chosen chapters, not in the whole book.
    json map = json::object();
    for (const auto& r : requests) map[r.custom_id] = chapters_[std::stoul(r.custom_id.substr(1, 4))].chapter->sid;
    return map;
  }

  // The counts behind the messages for an unfinished book. total_sections covers the chapters that
  // were finished in this pass too, but not those that were already done before it.
  struct Outcome {
    std::size_t missing_sections = 0;
    std::size_t total_sections = 0;
    std::string first_error;
    std::optional<std::size_t> first_unfinished;  // 1-based chapter
    std::optional<Failure> failure;                 // a write or a realtime request that failed
  };

  // Writes every chapter whose first-round answers are all there (`resend`: a missing
  // one is asked again directly); a chapter's later rounds go directly, as in the
  // realtime run.
  Outcome apply(const Sections& sections, bool resend, const StopToken& work) {
    Outcome o;
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
      // After a stop the loop runs on without touching the remaining chapters, so the outcome
      // describes only what was tried until then.
      if (chapters_[i].done || work.stop_requested()) continue;
      s_.edit([&](JobRecord& record, state::RunProgress& p) {
        p.current_chapter = static_cast<std::int64_t>(i + 1);
        record.set(contract::job_extra::kCurrentChapterSid, chapters_[i].chapter->sid);
      });
      std::size_t n = 0;
      bool short_of_answers = false;
      const translate::SendRequest send = [&](const providers::ChatRequest& request, std::string_view caller,
                                              int attempt) -> std::expected<ChatReply, ProviderError> {
        // Only first attempts were in the batch. A repeat goes to the provider directly under the
        // given token and must not advance n, or the following sections would take each other's
        // answers.
        if (attempt != 1) return s_.send(request, caller, attempt, work);
        const std::string id = custom_id(i, n++);
        ++o.total_sections;
        const auto it = sections.find(id);
        if (it != sections.end() && it->second.reply) return *it->second.reply;
        const std::string why = it == sections.end() ? "no answer came back" : it->second.error;
        // This stands before the counting: in a recovery a section that is asked again is not
        // missing, so missing_sections and first_error stay as they were.
        if (resend) return s_.send(request, caller, attempt, work);
        ++o.missing_sections;
        if (o.first_error.empty()) o.first_error = why;
        // Remembered outside the result because the translator may report the miss in its own way;
        // the chapter must not be written even if a result comes back.
        short_of_answers = true;
        return std::unexpected(missing_section(why));
      };
      auto result = translate::translate_chapter(chapters_[i].chapter->source_xhtml, s_.chapter_settings(), send);
      if (!result || short_of_answers) {
        // The other sections of the chapter are counted too: they are sent again.
        if (!o.first_unfinished) o.first_unfinished = i + 1;
        // Only the first real failure is kept, and the loop goes on so that later chapters with
        // full answers still reach the disk. A stop is not a failure, and a missing answer is
        // reported through the counts instead.
        if (!result && !short_of_answers && result.error().kind != ProviderErrorKind::Cancelled && !o.failure)
          o.failure = Failure::plain(result.error().text);
        if (result || short_of_answers) {
          // Count the sections the chapter has beyond the one that stopped it.
          for (;; ++n) {
            const std::string id = custom_id(i, n);
            if (!sections.contains(id)) break;
            ++o.total_sections;
            if (!sections.at(id).reply) ++o.missing_sections;
          }
        }
        continue;
      }
      // The file comes first and the done flag after it: done_indices and complete() must not
      // speak for a chapter that is not on disk, since the assembly and any later run go by the
      // files.
      if (auto written = translate::write_atomic(chapters_[i].path, result->xhtml); !written) {
        if (!o.failure) o.failure = Failure::plain(written.error());
        continue;
      }
      chapters_[i].done = true;
      untranslated_ += result->untranslated;
      s_.edit([&](JobRecord& record, state::RunProgress& p) { write_done(record, p); });
    }
    return o;
  }

  std::size_t chapters() const { return chapters_.size(); }
  std::size_t done() const {
    return static_cast<std::size_t>(std::ranges::count_if(chapters_, [](const Entry& e) { return e.done; }));
  }
  // Also holds while chapters_ is empty, so it means something only after an open() that was
  // neither stopped nor failed.
  bool complete() const { return done() == chapters_.size(); }
  std::size_t untranslated() const { return untranslated_; }

 private:
  struct Entry {
    const epub::Chapter* chapter;
    fs::path path;
    bool done;
  };

  // Records the done chapters as 0-based positions, while current_chapter is 1-based and follows
  // from their number: 3 of 10 done gives 4, and 10 of 10 gives 10 because of the cap.
  void write_done(JobRecord& record, state::RunProgress& p) const {
    json done = json::array();
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
      if (chapters_[i].done) done.push_back(i);
    }
    record.set(contract::job_extra::kDoneIndices, done);
    record.set(contract::job_extra::kChaptersDone, static_cast<std::int64_t>(done.size()));
    p.current_chapter = static_cast<std::int64_t>(std::min(done.size() + 1, chapters_.size()));
  }

  Session& s_;
  const JobContext& ctx_;
  std::vector<Entry> chapters_;
  std::size_t untranslated_ = 0;
};

// The same keys as the starting values in prepare(), so the row's extra keeps one shape before and
// after the first check.
json progress_json(const BatchCheck& c) {
  return {{"total", c.total}, {"completed", c.completed}, {"succeeded", c.succeeded}, {"failed", c.failed},
          {"checked_at", util::unix_now_seconds()}, {"started", c.started}};
}

// Marks the job's record as one a recovery can finish. The text goes in twice, as the plain
// message and as the detail of the keyed one.
Failure recoverable(JobRecord& record, std::string text) {
  record.set(contract::job_extra::kRecoverable, true);
  return Failure{text, "error.batch.recoverable", {{"detail", text}}};
}

// The assembly once every chapter is on disk: the realtime run finds them all kept and
// builds the book, its contents and its summary; the summary then says how it was made.
// `spent_before` is what the batch's own job paid when another job (a recovery) finishes
// it: the summary's run is the whole of it.
std::optional<Failure> assemble(const JobRequest& request, JobRecord& record, const JobContext& context,
                                const StopToken& stop, std::string_view mode, const std::string& batch_id,
                                const translate::BookPasses& passes, double spent_before = 0) {
  JobRequest whole = request;
  // A chapter on this list counts as not kept even when its file is there. Left in place, it would
  // have the chapters just written translated and paid for once more.
  if (auto* line = std::get_if<contract::StartBatchCommand>(&whole.line)) line->retranslate_chapter_ids.reset();
  // The summary says how the book was made before the row completes: whoever reads the
  // book once it is complete reads its whole cost.
  translate::BookPasses amended = passes;
  // The lambda holds passes, mode and batch_id by reference. That works because run_translation()
  // is called below, while the caller's arguments are still alive.
  amended.after_book = [&](translate::Session& s) -> std::optional<Failure> {
    const fs::path path = s.source().folder / contract::book_files::kProductionSummary;
    json summary = json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
    // An unreadable or broken summary parses to a discarded value, which is not an object; the
    // file is then left as it is and the book still completes.
    if (summary.is_object()) {
      summary["mode"] = mode;
      summary["provider_batch_id"] = batch_id;
      summary["batch_pricing"] = true;
      if (spent_before > 0) {
        // With 1.50 spent before and a run_cost_usd of 0.25 the summary says 1.75. A key that is
        // absent or not a number counts as 0.
        for (const char* key : {"cost_usd", "run_cost_usd"})
          summary[key] = (summary[key].is_number() ? summary[key].get<double>() : 0.0) + spent_before;
      }
      (void)translate::write_atomic(path, summary.dump(2, ' ', false, json::error_handler_t::replace));
    }
    // The caller's own pass runs after the rewrite, so it finds the batch mode and the full cost
    // in the summary; its failure becomes the failure of the assembly.
    return passes.after_book ? passes.after_book(s) : std::nullopt;
  };
  return translate::run_translation(whole, record, context, stop, amended);
}

class BatchJob {
 public:
  BatchJob(const JobRequest& r, JobRecord& record, const JobContext& ctx, const StopToken& stop,
           const translate::BookPasses& passes)
      : r_(r), record_(record), ctx_(ctx), stop_(stop), passes_(passes), rows_(ctx.store.path()) {}

  // Works in two parts. The inner block holds the session and the book while the stages run; only
  // when it has closed does assemble() start a run of its own, for which the book's id has to be
  // copied out first.
  std::optional<Failure> run() {
    std::optional<Failure> failure;
    bool whole = false;
    {
      Session s(r_, record_, ctx_, stop_);
      BookWork book(s, ctx_);
      if (auto f = book.open()) return f;
      if (stop_.stop_requested()) return std::nullopt;
      epub_id_ = s.source().epub_id;
      failure = drive(s, book);
      // A stop leaves failure empty as well, so all three conditions are needed before the book
      // may be assembled.
      whole = !failure && book.complete() && !stop_.stop_requested();
    }
    if (failure || !whole) return failure;
    JobRequest request = r_;
    request.epub_id = epub_id_;
    return assemble(request, record_, ctx_, stop_, "batch", batch_id_, passes_);
  }

 private:
  // Where a batch run stands. Each stage does its work and names the next; a failure is
  // kept in failure_ and ends the run.
  enum class Stage { Prepare, Resume, Submit, Poll, Settle, Fetch, Apply, Done };

  // s_ and book_ point to locals of run() and are good only while this loop is running; no stage
  // may be called from elsewhere.
  std::optional<Failure> drive(Session& s, BookWork& book) {
    s_ = &s;
    book_ = &book;
    for (Stage at = Stage::Prepare; at != Stage::Done;) at = step(at);
    return failure_;
  }

  Stage step(Stage at) {
    switch (at) {
      case Stage::Prepare: return prepare();
      case Stage::Resume: return resume();
      case Stage::Submit: return submit();
      case Stage::Poll: return poll();
      case Stage::Settle: return settle();
      case Stage::Fetch: return fetch();
      case Stage::Apply: return apply();
      case Stage::Done: break;
    }
    return Stage::Done;
  }

  // Lets a stage record its failure and end the loop in one return statement.
  Stage fail(Failure failure) {
    failure_ = std::move(failure);
    return Stage::Done;
  }

  // The provider's service and the first-round requests; a resume takes up its row.
  Stage prepare() {
    // Runs for a resume too: the service has to be made anew, and extra_ needs its starting values
    // before resume() lays the row's own over them.
    const auto route = s_->route();
    service_ = batch_service(ctx_.client.settings(), route);
    if (!service_) {
      const std::string name(providers::info(route.provider).display);
      return fail(Failure::keyed(fmt::format(fmt::runtime(texts::kNoBatchService), name),
                                 "error.batchNotSupportedByProvider", "provider", name));
    }
    requests_ = book_->first_round();
    extra_ = {{contract::batch_extra::kModel, route.model},
              {contract::batch_extra::kBatchProgress, {{"total", requests_.size()}, {"completed", 0}, {"succeeded", 0}, {"failed", 0},
                                  {"checked_at", nullptr}, {"started", false}}},
              {contract::batch_extra::kCustomIdMap, book_->custom_id_map(requests_)}};
    // Must come before the test for empty requests. A resumed batch whose chapters are all on disk
    // still has a row in flight, and leaving here would keep it so.
    if (r_.resume_batch_row) return Stage::Resume;
    // Every chapter was kept from an earlier run: nothing to send.
    if (requests_.empty()) return Stage::Done;
    return Stage::Submit;
  }

  Stage resume() {
    row_id_ = *r_.resume_batch_row;
    // A failed read and a row that is no longer in flight end alike: batch_id_ stays empty and the
    // run fails below.
    auto rows = rows_.in_flight();
    if (rows) {
      for (const auto& row : *rows) {
        if (row.id != row_id_) continue;
        batch_id_ = row.provider_batch_id;
        const json kept = json::parse(row.extra, nullptr, false);
        // Keys stored in the row win over those from prepare(), so progress and the id map go on
        // from what the earlier engine wrote; keys the row lacks keep their fresh values.
        if (kept.is_object()) extra_.update(kept);
        // The earlier engine ended while a cancel was settling. The run goes back to settling, so
        // the cancelled batch is not polled as if it were still wanted.
        cancelling_ = row.status == kCancelling;
      }
    }
    if (batch_id_.empty())
      return fail(Failure::plain(fmt::format(fmt::runtime(texts::kNothingToRecover), texts::kNoBatchRow)));
    log::notef("job {}: polling batch {} again", r_.job_id, batch_id_);
    return cancelling_ ? Stage::Settle : Stage::Poll;
  }

  Stage submit() {
    const auto route = s_->route();
    s_->phase("submitting_batch", texts::kSubmitting, "phase.submittingToProvider");
    auto submitted = service_->submit(requests_, stop_);
    // A stop ends the run quietly only if nothing was submitted. If the batch did go out, its row
    // must still be written, and poll() then deals with the stop.
    if (stop_.stop_requested() && !submitted) return Stage::Done;
    const std::string provider(providers::info(route.provider).display);
    if (!submitted)
      return fail(Failure{fmt::format(fmt::runtime(texts::kSubmitFailed), provider, submitted.error(), provider),
                          "error.batchSubmitFailed", {{"provider", provider}, {"exc", submitted.error()}}});
    batch_id_ = *submitted;
    // A plan that cannot be written is only logged, as the batch is already with the provider. The
    // run can finish without it, but stored_request() will find nothing for this job.
    if (auto kept = keep_plan(*s_); !kept) log::write("job {}: {}", r_.job_id, kept.error());
    BatchRow row;
    row.epub_id = epub_id_;
    row.job_id = r_.job_id;
    row.status = kSubmitted;
    row.kind = "translate";
    row.provider = std::string(providers::info(route.provider).id);
    row.provider_batch_id = batch_id_;
    row.output_path = r_.output_path;
    row.total_chapters = static_cast<std::int64_t>(book_->chapters());
    row.submitted_at = util::unix_now_seconds();
    row.extra = extra_.dump();
    auto inserted = rows_.insert(row);
    if (!inserted) return fail(Failure::plain(inserted.error()));
    // Every later write to the row goes by this id, so no status can be recorded before the insert
    // has succeeded.
    row_id_ = *inserted;
    log::notef("job {}: {} sections sent as batch {}", r_.job_id, requests_.size(), batch_id_);
    s_->phase("batch_submitted", texts::kSubmitted, "phase.batchSubmitted");
    return Stage::Poll;
  }

  // Checks until the batch ends or the job is stopped. After a shutdown the batch goes
  // on and the next engine polls it.
  Stage poll() {
    s_->phase("batch_polling", texts::kWaiting, "phase.waitingForProvider");
    // checks() comes back empty only after a stop, so a value here means the batch has ended. The
    // reason of the stop then decides between leaving the batch running and settling it.
    last_ = checks(stop_);
    if (stop_.reason() == StopReason::Shutdown) return Stage::Done;
    if (stop_.reason() == StopReason::Cancel) return Stage::Settle;
    return last_ ? Stage::Fetch : Stage::Done;
  }

  Stage fetch() {
    s_->phase("fetching_results", texts::kDownloading, "phase.downloadingResults");
    // Only a change of status for the page and the next engine, hence report(): losing it does not
    // stop the download.
    report(rows_.set_status(row_id_, kReadyToFinalize));
    auto sections = service_->sections(batch_id_, *last_, stop_);
    if (!sections) {
      if (stop_.stop_requested()) return Stage::Done;
      // The row is ended before the failure is returned. If even that cannot be written, that
      // failure is the one the job ends with.
      if (auto unwritten = end_row(kFailed)) return fail(std::move(*unwritten));
      return fail(recoverable(record_, fmt::format(fmt::runtime(texts::kFinalizeAborted), last_->total, last_->total,
                                                   sections.error(), book_->done(), book_->chapters())));
    }
    sections_ = std::move(*sections);
    // The answers go to disk before they are applied, so that a recovery can use them when some
    // chapter stays unfinished.
    keep_answers(*s_, sections_);
    charge(*s_, sections_);
    return Stage::Apply;
  }

  Stage apply() {
    s_->phase("reinserting", texts::kApplying, "phase.applyingTranslations");
    // Missing answers are not asked for again here; they leave their chapters unfinished, and the
    // run ends as recoverable.
    const auto outcome = book_->apply(sections_, false, stop_);
    extra_[contract::batch_extra::kUntranslatedBlocks] = book_->untranslated();
    if (stop_.stop_requested()) return Stage::Done;
    if (outcome.failure || !book_->complete()) {
      if (auto unwritten = end_row(kFailed)) return fail(std::move(*unwritten));
      // A failed write or realtime request is returned as it is, without the recoverable mark;
      // that mark is for a book short of answers.
      if (outcome.failure) return fail(*outcome.failure);
      std::string why = outcome.first_error;
      // Compares the provider's own status text, which comes in either spelling, and puts the
      // cause first: "the batch expired: no answer came back".
      if (last_->provider_status == "expired" || last_->provider_status == "BATCH_STATE_EXPIRED")
        why = "the batch expired: " + why;
      return fail(recoverable(record_, fmt::format(fmt::runtime(texts::kFinalizeAborted), outcome.missing_sections,
                                                   outcome.total_sections, why, book_->done(), book_->chapters())));
    }
    // Unrecorded, the batch would look in flight to the next engine, which would fetch
    // and bill it again.
    if (auto unwritten = end_row(kFinalized)) return fail(std::move(*unwritten));
    return Stage::Done;
  }

  // A cancel: the provider stops the batch; what it had finished goes into the book
  // so that Recover can reuse it, and the row ends "cancelled".
  Stage settle() {
    if (stop_.reason() == StopReason::Shutdown) return Stage::Done;
    report(rows_.set_status(row_id_, kCancelling));
    // After a cancel stop_ has already fired, and calls given that token would end at once. This
    // one is not tied to the job, so the cancel, the checks, the download and the chapters' later
    // rounds can run to their end.
    const StopToken settling;
    // A refused cancel is only logged, because the checks below still find out whether the batch
    // has ended.
    if (auto cancelled = service_->cancel(batch_id_, settling); !cancelled)
      log::write("job {}: cancelling batch {}: {}", r_.job_id, batch_id_, cancelled.error());
    // Limits the wait for the batch to end and is looked at between checks. Downloading and
    // applying come after the loop and are not counted in it.
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    std::optional<BatchCheck> ended;
    while (std::chrono::steady_clock::now() < deadline) {
      auto check = service_->check(batch_id_, settling);
      // A failed check changes nothing in the row; the loop pauses and tries again until the
      // deadline.
      if (check) {
        extra_[contract::batch_extra::kBatchProgress] = progress_json(*check);
        report(rows_.checked(row_id_, kCancelling, check->provider_status, std::nullopt,
                             util::unix_now_seconds() + std::chrono::duration<double>(kSettlePoll).count(),
                             extra_.dump()));
        if (check->ended) {
          ended = *check;
          break;
        }
      }
      settling.wait_for(std::min(kSettlePoll, poll_interval()));
    }
    if (ended) {
      // If the download fails nothing is kept or charged, and the row still ends as cancelled
      // below.
      if (auto sections = service_->sections(batch_id_, *ended, settling)) {
        keep_answers(*s_, *sections);
        charge(*s_, *sections);
        (void)book_->apply(*sections, false, settling);
        extra_[contract::batch_extra::kUntranslatedBlocks] = book_->untranslated();
      }
    } else {
      log::write("job {}: batch {} did not settle in time", r_.job_id, batch_id_);
    }
    // A cancelled job ends without a failure to carry this: the log says it.
    (void)end_row(kCancelled);
    log::notef("job {}: batch {} cancelled, {} of {} chapters kept", r_.job_id, batch_id_, book_->done(),
               book_->chapters());
    return Stage::Done;
  }

  // A row write whose loss only delays what the page shows: said in the log, as the
  // job's own progress writes are.
  void report(const std::expected<void, std::string>& written) const {
    if (!written) log::write("cannot record batch {} of job {}: {}", batch_id_, r_.job_id, written.error());
  }

  // The row's end, tried again after the pauses a job's own end gets; a failure when it
  // still cannot be written, so that the job does not end as if it were.
  std::optional<Failure> end_row(std::string_view status) const {
    // One write at once and then one after each pause, so three pauses would make up to four
    // tries. The sleep holds up this thread and does not watch for a stop.
    auto written = rows_.end(row_id_, status, extra_.dump());
    for (const auto pause : state::kEndRetryPauses) {
      if (written) break;
      std::this_thread::sleep_for(pause);
      written = rows_.end(row_id_, status, extra_.dump());
    }
    if (written) return std::nullopt;
    report(written);
    return Failure::plain(fmt::format(fmt::runtime(texts::kRowUnwritten), batch_id_, written.error()));
  }

  // Checks until the batch ends or the job is stopped; the last check of an ended batch.
  std::optional<BatchCheck> checks(const StopToken& token) {
    const auto interval = poll_interval();
    for (;;) {
      auto check = service_->check(batch_id_, token);
      // Looked at before the result, so an answer that arrives together with a stop is dropped and
      // the row keeps its last recorded state.
      if (token.stop_requested()) return std::nullopt;
      // The time of the next check, in Unix seconds, stored with the row.
      const double next = util::unix_now_seconds() + std::chrono::duration<double>(interval).count();
      if (!check) {
        log::write("job {}: {}", r_.job_id, fmt::format(fmt::runtime(texts::kCheckFailed), batch_id_, check.error()));
        report(rows_.checked(row_id_, kPolling, std::nullopt, check.error(), next, extra_.dump()));
      } else {
        extra_[contract::batch_extra::kBatchProgress] = progress_json(*check);
        // extra_ is sent whole with each write, so it has to hold all the keys and not just the
        // progress that changed.
        report(rows_.checked(row_id_, check->ended ? kReadyToFinalize : kPolling, check->provider_status, std::nullopt,
                             next, extra_.dump()));
        if (check->ended) return *check;
      }
      if (token.wait_for(interval)) return std::nullopt;
    }
  }

  std::expected<void, std::string> keep_plan(Session& s) {
    // The request holds a variant of its own commands; the visit lifts whichever one is set into
    // the wider EngineCommand, which can be written as a line. stored_request() parses that line
    // again.
    auto line = contract::command_line(std::visit([](const auto& c) { return contract::EngineCommand(c); }, r_.line));
    if (!line) return std::unexpected(line.error());
    // Without the folder the write below fails and says so.
    (void)util::ensure_private_folder(s.source().folder / contract::book_files::kBatchPlans);
    const json plan = {{"job_id", r_.job_id}, {"provider_batch_id", batch_id_}, {"line", *line}};
    return translate::write_atomic(plan_path(s.source().folder, r_.job_id), plan.dump(2));
  }

  // Every answer the provider gave is billed, at its batch price, whether or not its
  // chapter can be finished now.
  void charge(Session& s, const Sections& sections) {
    // One edit and one moment for all sections, so that a price depending on the time is the same
    // for the whole batch. Sections without a reply cost nothing.
    const auto& prices = pricing::PriceTable::builtin();
    const std::string model = s.route().model;
    const auto now = std::chrono::system_clock::now();
    s.edit([&](JobRecord& record, state::RunProgress&) {
      for (const auto& [id, section] : sections) {
        if (section.reply) record.add_usage(model, section.reply->usage, prices.call_cost_usd(model, section.reply->usage.tokens, true, now));
      }
    });
  }

  // Misses are stored along with the answers. Bytes that are not valid UTF-8 are replaced on
  // writing, since dump() would otherwise throw on them and end the job.
  void keep_answers(Session& s, const Sections& sections) {
    // Without the folder the write below fails and says so.
    (void)util::ensure_private_folder(s.source().folder / contract::book_files::kBatchPlans);
    if (auto written = translate::write_atomic(answers_path(s.source().folder, r_.job_id),
                                               sections_json(sections).dump(-1, ' ', false, json::error_handler_t::replace));
        !written)
      log::write("job {}: {}", r_.job_id, written.error());
  }

  const JobRequest& r_;
  JobRecord& record_;
  const JobContext& ctx_;
  const StopToken& stop_;
  const translate::BookPasses& passes_;
  // Opened on the same path as the job's state store.
  BatchRows rows_;
  std::string epub_id_;
  std::string batch_id_;
  // Set by resume() or submit(), and 0 until then; likewise batch_id_ is empty while no batch is
  // known.
  std::int64_t row_id_ = 0;
  bool cancelling_ = false;
  // The copy in memory of the row's extra column. Each write replaces the stored text with this
  // one.
  json extra_ = json::object();
  Session* s_ = nullptr;
  BookWork* book_ = nullptr;
  std::unique_ptr<BatchService> service_;
  std::vector<BatchRequest> requests_;
  // The check that ended the batch. fetch() and apply() read it without testing, so they may only
  // be reached through poll().
  std::optional<BatchCheck> last_;
  Sections sections_;
  std::optional<Failure> failure_;
};

}  // namespace

std::optional<JobRequest> stored_request(const fs::path& data_folder, const std::string& epub_id,
                                         const std::string& job_id) {
  // A missing file reads as an empty text and parses to a discarded value, so no plan, a broken
  // plan and a plan without a line all give an empty result rather than an exception.
  const json plan = json::parse(util::read_whole_file(plan_path(data_folder / epub_id, job_id)).value_or(""), nullptr, false);
  if (!plan.is_object() || !plan.contains("line") || !plan["line"].is_string()) return std::nullopt;
  auto command = parse_command(plan["line"].get<std::string>());
  if (!command) return std::nullopt;
  auto* start = std::get_if<StartJob>(&*command);
  // Only the two commands that start a batch can be run again from here; any other line counts as
  // no plan.
  if (!start || (start->request.command != JobCommand::StartBatch && start->request.command != JobCommand::StartPolishBatch))
    return std::nullopt;
  // The book is read from its folder: the file it came from may be gone by now.
  start->request.epub_id = epub_id;
  start->request.epub_path.reset();
  // The command line carries the book's place as well as the request does. Both are changed so
  // that a plan written from this request names the folder too.
  if (auto* line = std::get_if<contract::StartBatchCommand>(&start->request.line)) {
    line->epub_path.reset();
    line->epub_id = epub_id;
  }
  return start->request;
}

std::optional<Failure> run_batch(const JobRequest& request, JobRecord& record, const JobContext& context,
                                 const StopToken& stop, const translate::BookPasses& passes) {
  return BatchJob(request, record, context, stop, passes).run();
}

std::optional<Failure> run_recovery(const JobRequest& request, JobRecord& record, const JobContext& context,
                                    const StopToken& stop,
                                    const std::function<translate::BookPasses(const JobRequest&)>& passes_of) {
  const auto nothing = [](std::string why) {
    return Failure::plain(fmt::format(fmt::runtime(texts::kNothingToRecover), why));
  };
  if (!request.epub_id || !context.data_folder) return nothing(std::string(texts::kNoBatchRow));
  auto latest = BatchRows(context.store.path()).latest(*request.epub_id);
  // A failed read of the rows is an error of its own, while a book without a batch row, or a row
  // without a job, simply has nothing to recover.
  if (!latest) return Failure::plain(latest.error());
  if (!*latest || !(*latest)->job_id) return nothing(std::string(texts::kNoBatchRow));
  const BatchRow& row = **latest;
  auto original = stored_request(*context.data_folder, row.epub_id, *row.job_id);
  if (!original) return nothing(fmt::format(fmt::runtime(texts::kNoPlan), row.provider_batch_id));

  // The first run's book, choices and output; this job's id and model.
  JobRequest redo = *original;
  // The new work is booked under the recovering job, while the plan and the answers are still
  // looked up under the job id of the row.
  redo.job_id = request.job_id;
  redo.model = request.model ? request.model : original->model;
  if (auto* line = std::get_if<contract::StartBatchCommand>(&redo.line)) {
    line->job_id = request.job_id;
    line->model = *redo.model;
  }
  if (row.output_path) redo.output_path = row.output_path;

  // If no answers were kept this is empty, and every section of an unfinished chapter is asked
  // again directly.
  const Sections kept = sections_of(
      json::parse(util::read_whole_file(answers_path(*context.data_folder / row.epub_id, *row.job_id)).value_or(""), nullptr, false));
  {
    Session s(redo, record, context, stop);
    BookWork book(s, context);
    if (auto f = book.open()) return f;
    if (stop.stop_requested()) return std::nullopt;
    s.phase("recovery", texts::kRecovering, "phase.recoveringChapters");
    // With resend set, kept answers are used first and only the gaps go to the provider. Chapters
    // that are finished are written at once, so a pause loses none of them.
    const auto outcome = book.apply(kept, true, stop);
    if (stop.stop_requested()) return std::nullopt;
    // The book stays recoverable, and the next recovery finds the chapters written so far on disk.
    // The message names the first unfinished chapter, counted from 1.
    if (!book.complete()) {
      const std::string why = outcome.failure ? outcome.failure->error : outcome.first_error;
      return recoverable(record, fmt::format(fmt::runtime(texts::kRecoveryPaused), outcome.first_unfinished.value_or(0),
                                             book.chapters(), why));
    }
  }
  // What the first job paid, or 0 when that cannot be read. It is added in the summary only, so
  // that this job's own record keeps its own cost.
  const double spent_before = context.store.spent(*row.job_id).transform([](const auto& s) { return s.first; }).value_or(0);
  // passes_of may be empty, and calling an empty std::function throws. It is given redo, so the
  // passes follow the first run's command with this job's id and model.
  return assemble(redo, record, context, stop, "recovery", row.provider_batch_id,
                  passes_of ? passes_of(redo) : translate::BookPasses{}, spent_before);
}

}  // namespace engine::batch
