/*
 * Turns one job's command line into the extra passes a translation run can make: a check of the
 * models asked for, a review of the translated chapters, a polish of the finished book, and a
 * polish of a preview's sample. book_passes reads the command once into a shared Asked and hands
 * out closures over it. The check has to run before the others, because it fills in the default
 * model and intensity and the routes they read. The review spreads chapters over worker threads,
 * rewrites the flagged ones in place, and gives its tallies back as JSON.
 */
#include "engine/polish/in_run.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/job_extra.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/thread_name.hpp"
#include "engine/epub/book.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/polish/book.hpp"
#include "engine/polish/chapter.hpp"
#include "engine/polish/prompt.hpp"
#include "engine/polish/run.hpp"
#include "engine/polish/texts.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/translate/book_folder.hpp"
#include "engine/translate/session.hpp"
#include "engine/translate/texts.hpp"

namespace engine::polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
namespace extra = contract::job_extra;
using json = nlohmann::ordered_json;
using providers::ProviderErrorKind;

namespace {

// The two caller names keep the reviewer's requests apart from the mending requests when they go
// through the session.
constexpr std::string_view kCallerReview = "_review_translation";
constexpr std::string_view kCallerReviewFix = "_review_fix";
constexpr std::string_view kReviewing = "Reviewing translation…";
constexpr std::string_view kDefaultIntensity = "standard";
// Upper bound for the concurrency a command may ask of the whole-book polish. The review's workers
// are bounded by the session's own setting instead.
constexpr int kMaxConcurrency = 8;

// What the command asks for, read from its line once.
struct Asked {
  bool review = false;
  // Absent and empty mean the same: the review uses the translation's own route.
  std::optional<std::string> review_model;
  bool polish = false;  // the whole book, after it is made
  bool preview_polish = false;
  PolishOptions polish_options;  // model empty: the translation's
  // Filled by the check: the models' routes.
  std::optional<providers::ModelRoute> review_route;
  // Set by check() whenever polish or preview_polish is asked. polish_sample dereferences it
  // without a test, so it relies on check() having passed.
  std::optional<providers::ModelRoute> polish_route;
};

// A template because the start, batch and preview commands are separate types that share these
// four fields.
template <class C>
void reasoning_of(const C& c, PolishOptions& o) {
  o.deepseek_thinking = c.deepseek_thinking;
  o.openai_reasoning = c.openai_reasoning;
  o.anthropic_thinking = c.anthropic_thinking;
  o.gemini_thinking = c.gemini_thinking;
}

// Folds an absent value and an empty string into one case, so later code needs only an empty()
// test.
std::string nonempty_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value && !value->empty() ? *value : std::string(fallback);
}

// Validates what was asked and completes it in place, so a bad model or intensity ends the job
// before either pass sends a request. It writes into the Asked that the other passes share, which
// is how they get the routes and defaults. The first problem found is returned; nullopt means
// everything asked can be used.
std::optional<Failure> check(Asked& a, translate::Session& s) {
  const auto& client = s.context().client;
  // With no model named, review_route stays empty and ReviewPass::run falls back to the session's
  // route.
  if (a.review && a.review_model && !a.review_model->empty()) {
    auto route = usable_route(*a.review_model, client);
    if (!route) return route.error();
    a.review_route = *route;
  }
  if (a.polish || a.preview_polish) {
    PolishOptions& o = a.polish_options;
    // The default goes in before the test, so an empty intensity becomes "standard" and passes,
    // while an unknown word is refused and quoted in the message.
    if (o.intensity.empty()) o.intensity = kDefaultIntensity;
    if (!valid_intensity(o.intensity))
      return Failure::plain(fmt::format(fmt::runtime(texts::kUnknownIntensity), util::debug_quoted(o.intensity)));
    // An empty model takes the translation's. This must come before usable_route, and the polish
    // of the whole book later reads the same filled-in name.
    if (o.model.empty()) o.model = s.route().model;
    auto route = usable_route(o.model, client);
    if (!route) return route.error();
    a.polish_route = *route;
  }
  return std::nullopt;
}

// The reviewer over the translated chapters, on the run's workers: each chapter's report
// in polish_chapters/, and the chapters it flags asked of the translator again with its
// findings. A mended passage that fails the markup guard keeps its translation.
class ReviewPass {
 public:
  // Keeps references only, so the command, the session and the chapter list must outlive run().
  // The workers are joined before run() returns, so none of them uses these references afterwards.
  ReviewPass(const Asked& asked, translate::Session& s, const std::vector<translate::TranslatedChapter>& chapters)
      : a_(asked), s_(s), chapters_(chapters) {}

  // Prepares both request templates, then lets the workers take chapters until none is left, the
  // run is stopped or one of them fails. The templates are written before the first thread starts
  // and only read afterwards, so they need no lock.
  std::expected<json, Failure> run() {
    const fs::path reports = s_.source().folder / book_files::kPolishChapters;
    if (auto ec = util::ensure_private_folder(reports))
      return std::unexpected(Failure::plain(
          fmt::format(fmt::runtime(translate::kCannotWriteFile), reports.string(), ec.message())));
    route_ = a_.review_route.value_or(s_.route());
    // The command's reasoning choices; the reviewer keeps its model's own temperature.
    PolishOptions reasoning = a_.polish_options;
    reasoning.temperature.reset();
    review_base_ = request_base(reasoning, route_);
    review_base_.system = translation_review_system_prompt(s_.options().target);
    // Room for one JSON object with a short list of issues. An object cut off before its last
    // brace does not parse, and read_review then gives no review.
    review_base_.max_tokens = 2048;
    // Mending uses the translator's own request settings and passage limits. The base is copied
    // first and its system prompt replaced after; the other way round, the copy would overwrite
    // the prompt.
    fix_.base = s_.chapter_settings().base;
    fix_.base.system = translation_fix_system_prompt(s_.options().target, s_.options().custom_instructions);
    fix_.max_tokens_cap = s_.chapter_settings().max_tokens_cap;
    fix_.max_blocks = s_.chapter_settings().max_blocks;
    fix_.max_chars = s_.chapter_settings().max_chars;

    s_.phase("reviewing_translation", kReviewing, "phase.reviewingTranslation");
    // Writes the zero counts and the chapter total before any work, so the row shows the total
    // from the start.
    tally();
    // The token the workers watch. A failing worker requests a stop on it to hold back the others.
    const StopToken work = s_.stop().linked();
    // No more workers than chapters, and at least one. A concurrency of 4 over 2 chapters gives 2
    // workers. With no chapters the upper bound is still 1, which keeps clamp's range valid, and
    // the one worker ends at once.
    const int workers = static_cast<int>(
        std::clamp<std::size_t>(static_cast<std::size_t>(s_.options().concurrency), 1, std::max<std::size_t>(chapters_.size(), 1)));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([this, &work, w] {
        util::set_thread_name(fmt::format("review {}", w));
        for (;;) {
          // The atomic counter hands each index to one worker, so two workers never rewrite the
          // same chapter file.
          const std::size_t k = next_.fetch_add(1);
          if (k >= chapters_.size() || work.stop_requested()) return;
          if (auto failure = one(chapters_[k], work)) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              // Only the first failure is kept. Others that arrive while the workers wind down are
              // dropped.
              if (!failure_) failure_ = std::move(*failure);
            }
            work.request(StopReason::Cancel);
            return;
          }
          tally(1);
        }
      });
    }
    // After the joins no other thread touches the counters or failure_, so the lines below read
    // them without the mutex.
    for (auto& t : threads) t.join();
    if (failure_) return std::unexpected(*failure_);
    return json{{"reviewer_model", route_.model},
                {"chapters_reviewed", done_},
                {"chapters_flagged", flagged_},
                {"chapters_fixed", fixed_},
                {"passages_kept_translation", kept_},
                {"reviews_failed", failed_},
                {"fixes_failed", fixes_failed_}};
  }

 private:
  // Adds `done` to the count and writes the row's tallies.
  void tally(std::size_t done = 0) {
    // mutex_ is taken inside the session's edit. Nothing in this class calls the session while
    // holding mutex_, and that has to stay so, or the two could wait on each other.
    s_.edit([&](JobRecord& record, state::RunProgress&) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ += done;
      record.set(extra::kCriticDone, static_cast<std::int64_t>(done_));
      record.set(extra::kCriticTotal, static_cast<std::int64_t>(chapters_.size()));
      record.set("review_chapters_flagged", static_cast<std::int64_t>(flagged_));
      record.set("review_chapters_fixed", static_cast<std::int64_t>(fixed_));
      record.set("review_passages_kept_translation", static_cast<std::int64_t>(kept_));
      // The row has one figure for both kinds of failure, while the JSON that run() returns lists
      // failed reviews and failed fixes apart.
      record.set("review_failed", static_cast<std::int64_t>(failed_ + fixes_failed_));
    });
  }

  void count(std::size_t& counter, std::size_t n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    counter += n;
  }

  // A failure ends the run; a stop or a chapter the reviewer could not read answers none.
  std::optional<Failure> one(const translate::TranslatedChapter& c, const StopToken& work) {
    // Reads the chapter as it now stands on disk, the same path the mended text is written back
    // to.
    auto text = util::read_whole_file(c.path);
    if (!text) return Failure::plain(util::os_error_text(text.error()));
    auto source = chapter_passages(c.chapter->source_xhtml);
    auto translation = chapter_passages(*text);
    // If either side cannot be split into passages there is nothing to compare. The chapter counts
    // as a failed review, keeps its translation, and the run goes on.
    if (!source || !translation) {
      count(failed_);
      return std::nullopt;
    }
    // Each chapter fills in its own copy, since review_base_ is shared by all the workers.
    providers::ChatRequest request = review_base_;
    request.user = translation_review_user_prompt(*source, *translation);
    auto reply = s_.send_to(route_, request, kCallerReview, 1, work);
    if (!reply) {
      // A stop is not the reviewer's failure, so it leaves without touching failed_.
      if (reply.error().kind == ProviderErrorKind::Cancelled) return std::nullopt;
      log::notef("job {}: the reviewer could not read {}: {}", s_.request().job_id, c.chapter->sid, reply.error().text);
      count(failed_);
      return std::nullopt;
    }
    const auto review = read_review(reply->text);
    if (!review) {
      count(failed_);
      return std::nullopt;
    }
    // The report is written before the decision is looked at, so a chapter the reviewer passes has
    // one too.
    const json report = review_report(*review, c.chapter->sid, route_.model, Stage::Draft);
    const fs::path path =
        s_.source().folder / book_files::kPolishChapters / (c.chapter->sid + std::string(book_files::kCriticSuffix));
    // By default dump() throws on invalid UTF-8, and an exception that leaves a worker thread ends
    // the process. The replace handler writes a substitute character instead.
    if (auto written = translate::write_atomic(path, report.dump(2, ' ', false, json::error_handler_t::replace)); !written)
      return Failure::plain(written.error());
    // Only "skip" leaves the chapter alone. Any other decision flags it, whatever the score and
    // however few issues are listed.
    if (review->decision == "skip") return std::nullopt;
    count(flagged_);

    // Goes through the session's send, which takes no route, and not through the reviewer's
    // route_. The caller name that polish_chapter passes is ignored, so each of these requests is
    // marked as a review fix.
    const SendRequest send = [&](const providers::ChatRequest& r, std::string_view, int attempt) {
      return s_.send(r, kCallerReviewFix, attempt, work);
    };
    // The same routine that polishes chapters does the mending here. The reviewer's notes and the
    // correcting system prompt are what make it a correction.
    auto fixed = polish_chapter(*text, translation_fix_notes(*review, *source), fix_, send);
    if (!fixed) {
      if (fixed.error().kind == ProviderErrorKind::Cancelled) return std::nullopt;
      log::notef("job {}: {} keeps its translation: {}", s_.request().job_id, c.chapter->sid, fixed.error().text);
      count(fixes_failed_);
      return std::nullopt;
    }
    // Counted before the test for changes, so passages that fell back to their translation show up
    // even when the chapter ends up unchanged.
    count(kept_, fixed->kept.total());
    // With no passage changed the file is not rewritten, and the chapter counts as flagged but not
    // as fixed.
    if (fixed->changed == 0) return std::nullopt;
    if (auto written = translate::write_atomic(c.path, fixed->xhtml); !written) return Failure::plain(written.error());
    count(fixed_);
    return std::nullopt;
  }

  const Asked& a_;
  translate::Session& s_;
  const std::vector<translate::TranslatedChapter>& chapters_;
  providers::ModelRoute route_;
  providers::ChatRequest review_base_;
  PassageSettings fix_;
  // Index of the next chapter to hand out. It runs past the end, because each worker takes one
  // index too many before it stops.
  std::atomic<std::size_t> next_{0};
  // Guards the counters and failure_ while the workers run.
  std::mutex mutex_;
  // done_ also goes up for chapters counted in failed_ or fixes_failed_, so these counts overlap
  // and do not add up to the total. kept_ counts passages; the others count chapters.
  std::size_t done_ = 0, flagged_ = 0, fixed_ = 0, kept_ = 0, failed_ = 0, fixes_failed_ = 0;
  std::optional<Failure> failure_;
};

// The editor over a preview's one chapter, with the polish model.
std::expected<std::optional<std::pair<std::string, json>>, Failure> polish_sample(const Asked& a, translate::Session& s,
                                                                                  const std::string& xhtml) {
  // Has three outcomes: an error when the editor fails, an empty optional when the run was
  // stopped, and otherwise the polished markup with its figures.
  const PolishOptions& o = a.polish_options;
  const providers::ModelRoute& route = *a.polish_route;
  PassageSettings settings;
  settings.base = request_base(o, route);
  settings.base.system = system_prompt(s.options().target, o.intensity, o.custom_instructions);
  settings.max_tokens_cap = pricing::PriceTable::builtin().output_cap(route.model);
  settings.quotes = translate::quotes_in_force(s.options().target_tag);
  // Sends on the polish model's route, which may differ from the translation's, and stops with the
  // session.
  const SendRequest send = [&](const providers::ChatRequest& r, std::string_view caller, int attempt) {
    return s.send_to(route, r, caller, attempt, s.stop());
  };
  s.phase("polishing", texts::kPolishing, "phase.polishingChapters");
  // The notes are empty because no reviewer reads a preview's sample first.
  auto result = polish_chapter(xhtml, "", settings, send);
  if (!result) {
    if (result.error().kind == ProviderErrorKind::Cancelled) return std::optional<std::pair<std::string, json>>();
    return std::unexpected(Failure::plain(result.error().text));
  }
  const json counts = {{"model", route.model},
                       {"intensity", o.intensity},
                       {"blocks", result->blocks},
                       {"blocks_changed", result->changed},
                       {"passages_kept_draft", result->kept.total()}};
  return std::pair<std::string, json>(std::move(result->xhtml), counts);
}

}  // namespace

// Reads the command's type at compile time and sets only the passes it asks for; a command of
// another type leaves every flag false. The request is held by reference in after_book, so it must
// outlive the returned passes.
translate::BookPasses book_passes(const JobRequest& request) {
  // Shared by all the closures, so what check() writes is seen by the passes that run later. A
  // copy in each closure would leave them without routes.
  auto asked = std::make_shared<Asked>();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // A batch start can ask for the review but not for the polish, so the fields below this
        // block are read from a single start only.
        if constexpr (std::is_same_v<C, contract::StartCommand> || std::is_same_v<C, contract::StartBatchCommand>) {
          asked->review = c.review_translation.value_or(false);
          asked->review_model = c.review_model;
          reasoning_of(c, asked->polish_options);
        }
        if constexpr (std::is_same_v<C, contract::StartCommand>) {
          PolishOptions& o = asked->polish_options;
          // Only the exact word "auto" polishes the book in the same job.
          asked->polish = c.polish_mode == "auto";
          o.model = nonempty_or(c.polish_model, "");
          o.intensity = c.polish_intensity;
          o.custom_instructions = c.polish_custom_instructions;
          o.temperature = c.polish_temperature;
          // Reads the flag set in the block above, so the order of the two blocks matters. A book
          // that is reviewed after translation also gets the critic in its polish, with the same
          // model choice.
          o.critic = asked->review;
          o.critic_model = c.review_model;
          o.include_colophon = c.include_colophon.value_or(false);
          // A request for 0 becomes 1 and a request for 20 becomes 8. When the field is absent,
          // the default of PolishOptions stands.
          if (c.chapter_concurrency)
            o.concurrency = static_cast<int>(std::clamp<std::uint32_t>(*c.chapter_concurrency, 1, kMaxConcurrency));
        }
        if constexpr (std::is_same_v<C, contract::StartPreviewCommand>) {
          PolishOptions& o = asked->polish_options;
          asked->preview_polish = c.enable_polish;
          o.model = nonempty_or(c.polish_model, "");
          // An absent intensity becomes empty here, and check() turns that into the default.
          o.intensity = c.polish_intensity.value_or("");
          o.custom_instructions = c.polish_custom_instructions.value_or("");
          o.temperature = c.polish_temperature;
          reasoning_of(c, o);
        }
      },
      request.line);

  translate::BookPasses passes;
  // Returns before any closure is set, so a command that asks for nothing leaves the run without a
  // check either.
  if (!asked->review && !asked->polish && !asked->preview_polish) return passes;
  passes.check = [asked](translate::Session& s) { return check(*asked, s); };
  if (asked->review) {
    passes.review = [asked](translate::Session& s, const std::vector<translate::TranslatedChapter>& chapters) {
      return ReviewPass(*asked, s, chapters).run();
    };
  }
  if (asked->polish) {
    passes.after_book = [asked, &request](translate::Session& s) -> std::optional<Failure> {
      // Works on a copy, filled in with what is known only once the book exists: its folder's
      // name, which serves as the id, and the target language.
      PolishOptions o = asked->polish_options;
      o.epub_id = s.source().folder.filename().string();
      o.target = s.options().target;
      // The record is the translation's: its spend so far stays in the row's cost.
      return polish_translated_book(request, s.record(), s.context(), s.stop(), o);
    };
  }
  if (asked->preview_polish) {
    passes.preview_chapter = [asked](translate::Session& s, const epub::Chapter&, const std::string& xhtml,
                                     const fs::path&) { return polish_sample(*asked, s, xhtml); };
  }
  return passes;
}

}  // namespace engine::polish
