/*
 * Translates a whole book as one job: checks the request, opens the book, readies glossary and
 * prompt, lets threads translate the pending chapters, runs an optional review, then builds the
 * EPUB and its records. A finished chapter is written to disk before it counts as done, and the
 * book is assembled from those files, so a later run can go on where this one ended. Workers share
 * lists and counters under `mutex_`; where the session's lock is needed too, that one is taken
 * first. Spend that no summary counts goes to a ledger for the next run.
 */
#include "engine/translate/run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/epub/blocks.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/translate/fidelity.hpp"
#include "engine/translate/glossary_run.hpp"
#include "engine/translate/prompt.hpp"
#include "engine/translate/session.hpp"
#include "engine/translate/toc.hpp"
#include "engine/translate/wrong_language.hpp"
#include "engine/translate/texts.hpp"
#include "common/clock.hpp"
#include "common/fd_io.hpp"
#include "common/contract/folder_names.hpp"
#include "common/thread_name.hpp"
#include "common/contract/job_extra.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

inline constexpr std::string_view kCallerLabels = "_translate_contents_labels";
inline constexpr std::string_view kNothingChosen = "No chapter of this book is chosen for translation.";

// Matches do not overlap: "aaa" holds "aa" once. `needle` must not be empty, since the search
// moves on by its length.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Chapters open beyond the requests in flight, per request: see the workers below.
constexpr int kSpareShare = 1;
// The translated book beside its records, unless the command names another path:
// "<title> (<target language>).epub".
constexpr std::string_view kOutputName = "{} ({}).epub";

// A file name from the title that no shell, file manager or archive reads as a path.
std::string file_name_from(std::string_view title) {
  std::string out;
  for (const char c : title) {
    // Bytes from 0x80 up are kept, so letters outside ASCII survive in a UTF-8 title. Dots and
    // slashes are not: "../Emma" turns into "___Emma", and the trim below leaves "Emma".
    const auto u = static_cast<unsigned char>(c);
    const bool keep = u >= 0x80 || std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == ',' || c == '\'';
    out += keep ? c : '_';
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '_')) out.erase(out.begin());
  if (out.size() > 120) out.resize(120);
  while (!out.empty() && (out.back() == ' ' || out.back() == '_')) out.pop_back();
  return out.empty() ? "book" : out;
}

// One run of one book, used once. `list_`, `paths_` and `pending_` are complete before the first
// thread starts and are only read from then on, so workers use them without a lock. What workers
// change is guarded by `mutex_`, or atomic in the case of `next_`.
class BookRun {
 public:
  BookRun(Session& session, const BookPasses& passes) : s_(session), passes_(passes) {}

  // Gives the failure to report, or nothing, both when the book is finished and when the job was
  // stopped. The caller has to ask the stop token to tell these apart.
  std::optional<Failure> run() {
    const double started_at = util::unix_now_seconds();
    if (auto failure = s_.check_request()) return failure;
    if (passes_.check) {
      if (auto failure = passes_.check(s_)) return failure;
    }
    // Asked again between the steps, so that a stopped job does not begin the next one.
    if (s_.stop().stop_requested()) return std::nullopt;
    if (auto failure = s_.open_book()) return failure;
    if (s_.stop().stop_requested()) return std::nullopt;
    if (auto failure = ensure_glossary(s_, s_.source().folder / contract::book_files::kGlossary)) return failure;
    if (s_.stop().stop_requested()) return std::nullopt;
    if (auto failure = s_.prepare_prompt()) return failure;

    json skipped = json::array();  // by the book's defaults or the reader's choice
    for (const epub::Chapter& c : s_.book().chapters) {
      if (s_.included(c)) list_.push_back(&c);
      else skipped.push_back(c.label);
    }
    if (list_.empty()) return Failure::plain(std::string(kNothingChosen));
    json labels = json::array();
    json sids = json::array();
    // `done_`, `pending_` and the index lists of the job record hold positions in `list_`, not in
    // the book: if the book's first chapter is skipped, its second has index 0.
    for (std::size_t i = 0; i < list_.size(); ++i) {
      labels.push_back(list_[i]->label);
      sids.push_back(list_[i]->sid);
      auto path = translated_chapter_path(s_.source().folder, list_[i]->sid);
      if (!path) return Failure::plain(path.error());
      paths_.push_back(*path);
      std::error_code ec;
      // Chapters an earlier run finished are kept and cost nothing, unless asked for again.
      if (fs::is_regular_file(*path, ec) && !s_.options().retranslate.contains(list_[i]->sid)) done_.push_back(i);
      else pending_.push_back(i);
    }
    // No more workers than pending chapters, but at least one: a concurrency of 8 with 3 pending
    // gives 3, with none pending 1. That single worker finds nothing to take and returns, and the
    // book is still assembled.
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(s_.options().concurrency),
                                                               std::max<std::size_t>(pending_.size(), 1)));
    s_.set_workers(workers);
    s_.edit([&](JobRecord& record, state::RunProgress& p) {
      record.set(contract::job_extra::kChapterLabels, labels);
      record.set(contract::job_extra::kChapterSids, sids);
      record.set(contract::job_extra::kSkippedChapterNames, skipped);
      p.total_chapters = static_cast<std::int64_t>(list_.size());
      // With 3 of 10 chapters done this shows 4; with all 10 done it stays at 10.
      p.current_chapter = static_cast<std::int64_t>(std::min(done_.size() + 1, list_.size()));
      write_done(record);
    });
    s_.phase("translating", texts::kTranslatingChapters, "phase.translatingChapters");

    // A token for the workers: `fail` stops the other chapters through it, while `s_.stop()` is
    // asked below whether the job itself was stopped.
    const StopToken work = s_.stop().linked();
    // A chapter whose request sleeps before trying again gives its place in the gate to
    // another, which must be open to take it: under a storm of refusals a good part of
    // the chapters sleep at any time (a 429 waits a second or more, a 500 two), so as
    // many more chapters are open as requests may be in flight.
    const int spare = workers > 1 ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers * kSpareShare),
                                                                            pending_.size() - static_cast<std::size_t>(workers)))
                                  : 0;
    // With a concurrency of 4 and 10 chapters pending, min(4, 10 - 4) = 4 spare threads make 8 in
    // all; with 5 pending there is 1 spare. The subtraction cannot wrap, because more than one
    // worker means at least as many pending chapters.
    std::vector<std::thread> threads;
    for (int w = 0; w < workers + spare; ++w) {
      threads.emplace_back([this, &work, w] {
        util::set_thread_name(fmt::format("chapters {}", w));
        worker(work);
      });
    }
    // The threads use `work` and this object by reference, so they must all end before either goes
    // away. After the join the results can be read without the lock.
    for (auto& t : threads) t.join();
    // Asked before `failure_`, so a job that was stopped ends as stopped even if a chapter also
    // failed.
    if (s_.stop().stop_requested()) {
      keep_unsummarised_spend();
      return std::nullopt;
    }
    if (failure_) {
      s_.record_failure(done_.size(), list_.size(), resent_);
      keep_unsummarised_spend();
      return failure_;
    }
    if (passes_.review) {
      std::vector<TranslatedChapter> chapters;
      // Chapters kept from an earlier run are handed over along with the new ones. `assemble`
      // reads the files afterwards, so the book gets what they hold after the review.
      for (std::size_t i = 0; i < list_.size(); ++i) chapters.push_back({list_[i], paths_[i]});
      auto reviewed = passes_.review(s_, chapters);
      if (s_.stop().stop_requested()) {
        keep_unsummarised_spend();
        return std::nullopt;
      }
      if (!reviewed) {
        keep_unsummarised_spend();
        return reviewed.error();
      }
      review_ = std::move(*reviewed);
    }
    auto failure = assemble(started_at);
    // A stop inside `assemble` also returns nothing and so looks like success here; that path
    // keeps its spend itself.
    if (failure) keep_unsummarised_spend();
    return failure;
  }

 private:
  // Copies the shared lists and counters whole into the job record, so each call replaces what the
  // one before wrote. Once workers run, the caller must hold `mutex_`.
  void write_done(JobRecord& record) {
    record.set(contract::job_extra::kDoneIndices, done_);
    record.set(contract::job_extra::kChaptersDone, static_cast<std::int64_t>(done_.size()));
    record.set(contract::job_extra::kOmissionIndices, omission_);
    record.set(contract::job_extra::kDriftIndices, drift_);
    record.set(contract::job_extra::kFailedIndices, failed_);
    record.set(contract::job_extra::kWrongLanguageIndices, wrong_);
    if (!wrong_.empty()) record.set(contract::job_extra::kWrongLanguageDetail, wrong_detail_);
    // A job without rescued chapters gets none of these fields. With 5 blocks in total and 1
    // failed, 4 are recorded as done.
    if (rescue_chapters_ > 0) {
      record.set(contract::job_extra::kRescueActive, done_.size() < list_.size());
      record.set(contract::job_extra::kRescueChaptersTotal, static_cast<std::int64_t>(rescue_chapters_));
      record.set(contract::job_extra::kRescueBlocksTotal, static_cast<std::int64_t>(rescue_total_));
      record.set(contract::job_extra::kRescueBlocksDone, static_cast<std::int64_t>(rescue_total_ - rescue_failed_));
      record.set(contract::job_extra::kRescueFailed, static_cast<std::int64_t>(rescue_failed_));
    }
  }

  // A finished chapter's checks, under `mutex_`.
  void tally(std::size_t i, const ChapterResult& r) {
    // Chapters finish in any order, so each index is inserted at its sorted place: 4, then 1, then
    // 3 gives 1, 3, 4.
    const auto flag = [i](std::vector<std::size_t>& list, bool on) {
      if (!on) return;
      list.insert(std::ranges::upper_bound(list, i), i);
    };
    flag(omission_, r.omitted > 0);
    flag(drift_, r.drifted > 0);
    flag(failed_, r.failed > 0);
    if (const auto finding = wrong_language(r.text, s_.options().target_tag)) {
      flag(wrong_, true);
      const json detail = {{"expected", finding->expected}, {"detected", finding->detected}};
      // The first flagged chapter's languages at the top, every chapter's by its position.
      if (!wrong_detail_.contains("expected")) wrong_detail_ = detail;
      // Must follow the assignment above, which replaces the whole object and would drop chapters
      // already entered.
      wrong_detail_["chapters"][std::to_string(i)] = detail;
    }
    if (r.rescue_total > 0) ++rescue_chapters_;
    rescue_total_ += r.rescue_total;
    rescue_failed_ += r.rescue_failed;
    blocks_compared_ += r.blocks;
    removed_ += r.removed;
    restored_ += r.restored;
    // Blocks add up, while a chapter counts once per kind: 3 blocks lost in one chapter and 2 in
    // another give 5 blocks and 2 chapters.
    for (std::size_t k = 0; k < kLossKinds; ++k) {
      loss_blocks_[k] += r.loss_blocks[k];
      loss_chapters_[k] += r.loss_blocks[k] > 0 ? 1 : 0;
    }
  }

  // fidelity.json: what markup the answers lost and the book kept lost; chapters an
  // earlier run finished were not checked by this one.
  void write_fidelity() {
    const fs::path path = s_.source().folder / "fidelity.json";
    // Parsing does not throw here: a missing or damaged file gives a value that is no object, and
    // a new record is started. In a readable file only the "translate" entry is replaced and the
    // others stay.
    json record = json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
    if (!record.is_object()) record = json::object();
    json findings = json::object();
    for (std::size_t k = 0; k < kLossKinds; ++k) {
      if (loss_blocks_[k] == 0) continue;
      findings[std::string(loss_name(static_cast<Loss>(k)))] = {{"blocks", loss_blocks_[k]}, {"chapters", loss_chapters_[k]}};
    }
    record["translate"] = {{"blocks_compared", blocks_compared_},
                           {"findings", findings},
                           {"chapters_skipped", list_.size() - pending_.size()},
                           {"restored", restored_},
                           {"removed_from_answers", removed_}};
    if (auto written = write_atomic(path, record.dump(2, ' ', false, json::error_handler_t::replace)); !written)
      log::write("job {}: {}", s_.request().job_id, written.error());
  }

  // Keeps the first failure, the one `run` reports, and stops the other workers. It locks `mutex_`
  // itself, so a caller must not hold it.
  void fail(Failure failure, const StopToken& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
    work.request(StopReason::Cancel);
  }

  void worker(const StopToken& work) {
    const SendRequest send = [&](const providers::ChatRequest& request, std::string_view caller, int attempt) {
      return s_.send(request, caller, attempt, work);
    };
    for (;;) {
      // Gives each pending chapter to exactly one thread. The counter may run past the end, as
      // every thread returns at its first position out of range.
      const std::size_t k = next_.fetch_add(1);
      if (k >= pending_.size() || work.stop_requested()) return;
      const std::size_t i = pending_[k];
      const epub::Chapter& chapter = *list_[i];
      s_.edit([&](JobRecord& record, state::RunProgress& p) {
        p.current_chapter = static_cast<std::int64_t>(i + 1);
        record.set(contract::job_extra::kCurrentChapterSid, chapter.sid);
      });
      auto result = translate_chapter(chapter.source_xhtml, s_.chapter_settings(), send);
      if (!result) {
        // Cancelled means the work was stopped, by the job or by another chapter's `fail`, so this
        // chapter reports no failure of its own.
        if (result.error().kind != providers::ProviderErrorKind::Cancelled) {
          std::size_t done = 0;
          {
            // The count is copied and the lock released, because `fail` below takes the same mutex
            // and would otherwise block on it for good.
            std::lock_guard<std::mutex> lock(mutex_);
            done = done_.size();
          }
          fail(s_.failure_of(result.error(), i + 1, list_.size(), done), work);
        }
        return;
      }
      // The file comes before the entry in `done_`: `assemble` reads it, and a later run takes its
      // presence as proof that the chapter is finished.
      if (auto written = write_atomic(paths_[i], result->xhtml); !written) {
        fail(Failure::plain(written.error()), work);
        return;
      }
      {
        // This lock ends before the edit below, which takes the session's lock and then the mutex.
        // Holding the mutex while waiting for the session could deadlock with another worker
        // inside its edit.
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(i);
        resent_ += result->resent;
        tally(i, *result);
      }
      // Under the session's lock, so that a later edit never writes an older list.
      s_.edit([&](JobRecord& record, state::RunProgress&) {
        std::lock_guard<std::mutex> lock(mutex_);
        write_done(record);
      });
    }
  }

  // Runs on one thread after all workers have ended. The order counts: chapter texts first, since
  // the labels are drawn from them, then the EPUB, the summary, the optional last pass and the
  // finished record.
  std::optional<Failure> assemble(double started_at) {
    s_.phase("rebuilding_epub", texts::kBuildingOutput, "phase.buildingOutput");
    OutputBook out;
    out.book = &s_.book();
    out.source = &s_.zip();
    out.target_tag = s_.options().target_tag;
    out.bilingual = s_.options().bilingual;
    std::size_t untranslated = 0;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      std::string text = util::read_whole_file(paths_[i]).value_or("");
      // Counted in the files rather than in this run's results, so blocks left untranslated by an
      // earlier run are included.
      untranslated += count_of(text, std::string(epub::kUntranslatedAttribute) + "=\"true\"");
      out.chapters.emplace(list_[i]->path, std::move(text));
    }
    out.labels = contents_labels(out.chapters);
    const fs::path output = s_.request().output_path
                                ? fs::path(*s_.request().output_path)
                                : s_.source().folder / fmt::format(kOutputName, file_name_from(s_.book().package.title),
                                                                   file_name_from(s_.options().target));
    if (auto written = write_output_epub(out, output); !written) {
      s_.record_failure(list_.size(), list_.size(), resent_);
      return Failure::plain(fmt::format(fmt::runtime(texts::kCannotWriteOutput), written.error()));
    }
    // Inside the book folder the book is as private as the folder; a path the user chose
    // keeps the mode the user's files get.
    if (!s_.request().output_path) make_private(output);
    // Written before `after_book`, so that `summarised_` marks what is already counted and only
    // the later spend goes to the ledger if that pass fails or is stopped.
    write_summary(started_at, untranslated);
    write_fidelity();
    if (passes_.after_book) {
      if (auto failure = passes_.after_book(s_)) return failure;
      if (s_.stop().stop_requested()) {
        keep_unsummarised_spend();
        return std::nullopt;
      }
    }
    s_.edit([&](JobRecord& record, state::RunProgress& p) {
      record.set_phase_key("phase.done");
      record.set(contract::job_extra::kUntranslatedBlocks, static_cast<std::int64_t>(untranslated));
      std::lock_guard<std::mutex> lock(mutex_);
      write_done(record);
      p.current_chapter = static_cast<std::int64_t>(list_.size());
    });
    // The EPUB is in place by now, so a record that cannot be written is logged and the run does
    // not fail for it.
    if (auto finished = s_.finish(output.string()); !finished)
      log::write("cannot record job {}: {}", s_.request().job_id, finished.error());
    log::notef("job {} complete: {}", s_.request().job_id, output.string());
    return std::nullopt;
  }

  // The contents' labels: a chapter heading's translation where the label is that
  // heading, the others asked for in one request. A label the model leaves out keeps
  // its source text; a failed request leaves them all so, and the book is still made.
  Labels contents_labels(const std::map<std::string, std::string>& chapters) {
    Labels labels;
    for (const epub::Chapter* c : list_) {
      if (const auto it = chapters.find(c->path); it != chapters.end()) add_heading_translations(c->source_xhtml, it->second, labels);
    }
    std::vector<std::string> rest;
    for (std::string& label : toc_labels(s_.book(), s_.zip())) {
      if (!labels.contains(label)) rest.push_back(std::move(label));
    }
    if (rest.empty()) return labels;
    std::vector<std::string> passages;
    std::size_t chars = 0;
    for (const std::string& label : rest) {
      // The prompt lets passages hold tags, so a label's plain text is escaped to keep it from
      // being read as markup: "Q & A" goes out as "Q &amp; A".
      passages.push_back(escaped(label));
      chars += label.size();
    }
    providers::ChatRequest request = s_.chapter_settings().base;
    request.user = user_prompt(passages);
    // The room for the answer grows with the bytes of the labels: 900 of them allow 2048 + 900 =
    // 2948 tokens, unless the chapters' cap is lower.
    request.max_tokens = std::min<std::int64_t>(s_.chapter_settings().max_tokens_cap,
                                                2048 + static_cast<std::int64_t>(chars));
    auto reply = s_.send(request, kCallerLabels, 1, s_.stop());
    if (!reply) {
      log::notef("job {}: the contents keep their labels: {}", s_.request().job_id, reply.error().text);
      return labels;
    }
    const auto answer = read_answer(reply->text);
    for (std::size_t k = 0; k < rest.size(); ++k) {
      // Passages count from 1 and `rest` from 0, so answer 3 belongs to `rest[2]`.
      const auto it = answer.find(static_cast<int>(k + 1));
      if (it == answer.end()) continue;
      std::string text = label_from_answer(it->second);
      if (!text.empty()) labels.emplace(rest[k], std::move(text));
    }
    return labels;
  }

  static std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  }

  // What the book's earlier runs spent, so that a later run (Try again, Re-translate) adds
  // to the book's cost instead of replacing it. A rewrite by the same job (a resume) already
  // counts that job's spend in its own total.
  static double earlier_spend(const fs::path& path, const std::string& job_id) {
    const json old = json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
    if (!old.is_object()) return 0;
    const auto number = [&](const char* key) {
      const auto it = old.find(key);
      // A key that is missing, no number or not finite counts as 0, so a damaged summary cannot
      // spoil the sum.
      return it != old.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : 0.0;
    };
    const auto id = old.find("job_id");
    // For the same job, its `cost_usd` would count its own spend a second time, so only the part
    // from before that job is taken.
    if (id != old.end() && id->is_string() && *id == job_id) return number("earlier_cost_usd");
    return number("cost_usd") + number("glossary_cost_usd");
  }

  // A run that ends without its summary (cancelled, failed), or stops after it (in the
  // polish), has still spent: what no summary counts is kept by job id until the book's
  // next summary counts it, so that Try again adds to it.
  void keep_unsummarised_spend() {
    // Before the summary is written `summarised_` is 0 and the whole spend is kept. After it, with
    // 2.00 summarised and 2.30 spent, 0.30 is kept.
    const double spent = s_.cost_usd() - summarised_;
    if (!std::isfinite(spent) || spent <= 0) return;
    const fs::path path = s_.source().folder / contract::book_files::kUnsummarisedSpend;
    json ledger = json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
    if (!ledger.is_object()) ledger = json::object();
    // One entry per job id: a job that ends early again overwrites its own amount and leaves those
    // of other jobs alone.
    ledger[s_.request().job_id] = spent;
    if (auto written = write_atomic(path, ledger.dump()); !written) log::write("job {}: {}", s_.request().job_id, written.error());
  }

  // What other jobs kept in the ledger; a resumed job's own spend is in its total already.
  static double unsummarised_spend(const fs::path& path, const std::string& job_id) {
    const json ledger = json::parse(util::read_whole_file(path).value_or(""), nullptr, false);
    double sum = 0;
    if (!ledger.is_object()) return sum;
    for (const auto& [job, spent] : ledger.items()) {
      if (job != job_id && spent.is_number() && std::isfinite(spent.get<double>())) sum += spent.get<double>();
    }
    return sum;
  }

  void write_summary(double started_at, std::size_t untranslated) {
    const RunOptions& o = s_.options();
    const JobRequest& r = s_.request();
    std::string glossary_mode = "none";
    // `glossary_built()` is tested for holding a value, not for its amount, so a glossary built at
    // a cost of 0 is still "auto". An unused glossary gives "off" if the options say so, else
    // "none".
    if (s_.glossary_used()) glossary_mode = s_.glossary_built() ? "auto" : "reused";
    else if (o.glossary_mode == "off") glossary_mode = "off";
    const fs::path path = s_.source().folder / contract::book_files::kProductionSummary;
    const fs::path ledger = s_.source().folder / contract::book_files::kUnsummarisedSpend;
    // If the last summary says 3.00 with no glossary cost, another job stopped after 1.20 and this
    // one spends 2.00, then `earlier` is 4.20 and `cost_usd` becomes 6.20. Both files must be read
    // before the summary is replaced and the ledger removed.
    const double earlier = earlier_spend(path, r.job_id) + unsummarised_spend(ledger, r.job_id);
    json summary = {{"job_id", r.job_id},
                    {"model", s_.route().model},
                    {"mode", "standard"},
                    {"kind", "translate"},
                    {"target_language", o.target},
                    {"glossary_mode", glossary_mode},
                    {"cost_usd", earlier + s_.cost_usd()},
                    {"run_cost_usd", s_.cost_usd()},
                    {"earlier_cost_usd", earlier},
                    {"glossary_cost_usd", s_.glossary_built().value_or(0.0)},
                    {"cache_savings_usd", s_.cache_savings_usd()},
                    {"cost_estimate_usd", r.cost_estimate_usd ? json(*r.cost_estimate_usd) : json(nullptr)},
                    {"usage_by_model", json::parse(s_.usage_summary())},
                    {"glossary_usage_by_model", json::object()},
                    {"started_at", started_at},
                    {"finished_at", util::unix_now_seconds()},
                    {"translatable_chapters", list_.size()},
                    {"total_chapters", s_.book().chapters.size()},
                    {"chapters_reused", list_.size() - pending_.size()},
                    {"untranslated_blocks", untranslated},
                    {"translate_temperature", o.temperature ? json(*o.temperature) : json(nullptr)},
                    {"include_colophon", o.include_colophon},
                    {"bilingual", o.bilingual.has_value()},
                    {"rate_limit_waits", s_.rate_limit_waits()},
                    {"provider_retry_waits", s_.provider_retry_waits()},
                    {"blocks_rescued", resent_},
                    {"split_fallback_events", 0}};
    if (!s_.glossary_used() && o.glossary_mode == "auto") summary["glossary_note"] = texts::kNoGlossaryNote;
    if (!review_.is_null()) summary["review"] = review_;
    // The book's chapter choices, which its next assessment offers again.
    if (!o.overrides.empty()) summary["chapter_overrides"] = o.overrides;
    if (auto written = write_atomic(path, summary.dump(2, ' ', false, json::error_handler_t::replace));
        !written) {
      log::write("job {}: {}", r.job_id, written.error());
      return;
    }
    std::error_code ec;
    // The new summary includes the ledger's amounts, so leaving the file would count them again
    // next time. It goes only after the summary is written; when that write fails, the early
    // return above keeps it.
    fs::remove(ledger, ec);
    summarised_ = s_.cost_usd();
  }

  // Must outlive this object, as must `passes_`; both are held by reference.
  Session& s_;
  const BookPasses& passes_;
  json review_;  // the reviewer's counts, when it read the book
  double summarised_ = 0;  // the spend the book's summary already counts
  std::vector<const epub::Chapter*> list_;  // the chapters this run translates, in book order
  std::vector<fs::path> paths_;
  // Positions in `list_` still to be translated; `next_` is the place in this list that the next
  // free worker takes.
  std::vector<std::size_t> pending_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  // Starts with the chapters found finished, in book order, and then grows in the order in which
  // workers finish, so it need not be sorted.
  std::vector<std::size_t> done_;
  std::size_t resent_ = 0;
  std::vector<std::size_t> omission_;
  std::vector<std::size_t> drift_;
  std::vector<std::size_t> failed_;
  std::vector<std::size_t> wrong_;
  json wrong_detail_ = json::object();
  std::size_t rescue_chapters_ = 0;
  std::size_t rescue_total_ = 0;
  std::size_t rescue_failed_ = 0;
  std::size_t blocks_compared_ = 0;
  std::size_t removed_ = 0;
  std::size_t restored_ = 0;
  std::array<std::size_t, kLossKinds> loss_blocks_{};
  std::array<std::size_t, kLossKinds> loss_chapters_{};
  std::optional<Failure> failure_;
};

}  // namespace

// The session is a local that outlives the run using it. Its progress and results reach the caller
// through `record` and the files, the return value carrying only a failure.
std::optional<Failure> run_translation(const JobRequest& request, JobRecord& record, const JobContext& context,
                                       const StopToken& stop, const BookPasses& passes) {
  Session session(request, record, context, stop);
  return BookRun(session, passes).run();
}

}  // namespace engine::translate
