/*
 * Builds a book's glossary from model answers, either as a job of its own (run_glossary) or ahead
 * of another run that finds no glossary yet (ensure_glossary). Both turn the command into a Plan
 * and hand it to GlossaryBuild::run(), which reads what exists, resolves the models, asks the
 * prompts one by one or through the caller's batch function, merges the answers and writes under
 * the book's lock. No failure returned means either success or a stop, so the callers look at the
 * stop token to tell them apart.
 */
#include "engine/translate/glossary_run.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/glossary/build.hpp"
#include "engine/glossary/occurrences.hpp"
#include "engine/glossary/series.hpp"
#include "engine/jobs/job_texts.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/translate/glossary.hpp"
#include "engine/translate/texts.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using glossary::Json;

namespace {

constexpr std::string_view kRegistering = "Getting the book ready…";
constexpr std::string_view kExtracting = "Extracting names and terms…";
constexpr std::string_view kAnalysingVoice = "Analysing voice and style…";
constexpr std::string_view kCarryingOver = "Carrying over the earlier book's glossary…";
constexpr std::string_view kSeedWithoutGlossary = "The earlier book {} has no glossary to carry over.";
constexpr std::string_view kNothingAnswered = "The model answered none of the glossary's {} requests in a usable form.";
constexpr std::string_view kCaller = "_glossary";

// Wraps a plain member so that the macro yields an optional whether or not the command declares
// the member as one.
template <class T>
std::optional<T> maybe(const T& v) { return v; }
// The more specialised overload wins for a member that is already optional, so the result is not
// an optional within an optional.
template <class T>
std::optional<T> maybe(const std::optional<T>& v) { return v; }

// A member of whichever command started the run, absent on commands without it.
#define TARNO_GLOSSARY_MEMBER(line, member, T)                  \
  std::visit(                                                  \
      [](const auto& c) -> std::optional<T> {                  \
        if constexpr (requires { c.member; }) return maybe(c.member); \
        else return std::nullopt;                              \
      },                                                       \
      line)

struct Plan {
  glossary::BuildOptions options;
  std::optional<std::string> seed;
  // A seed alone counts as work: the earlier glossary is carried over without a request to a
  // model.
  bool any() const { return options.collect || options.voice || seed.has_value(); }
};

// Members the command lacks fall back here, so the build itself need not know which command
// started it.
Plan plan_of(const JobRequest& r, const std::string& target, bool collect, bool voice) {
  const contract::JobLine& line = r.line;
  Plan plan;
  glossary::BuildOptions& o = plan.options;
  o.target_language = target;
  o.collect = collect;
  o.voice = voice;
  o.deep_terms = TARNO_GLOSSARY_MEMBER(line, deep_terms, bool).value_or(true);
  // An absent list leaves the default of BuildOptions; a present one replaces it, even when empty.
  if (auto fields = TARNO_GLOSSARY_MEMBER(line, collect_fields, std::vector<std::string>))
    o.collect_fields = std::set<std::string>(fields->begin(), fields->end());
  const auto policy = TARNO_GLOSSARY_MEMBER(line, name_policy, std::string);
  // Any other value is dropped and leaves the policy as BuildOptions sets it.
  if (policy == std::optional<std::string>("domesticate") || policy == std::optional<std::string>("preserve"))
    o.name_policy = policy;
  // The command's own model comes first, then the request's; an empty string means neither named
  // one.
  const std::string run_model = TARNO_GLOSSARY_MEMBER(line, model, std::string).value_or(r.model.value_or(""));
  o.fast_model = TARNO_GLOSSARY_MEMBER(line, glossary_fast_model, std::string).value_or(run_model);
  o.style_model = TARNO_GLOSSARY_MEMBER(line, glossary_style_model, std::string).value_or(run_model);
  // One named model serves both roles: with only a style model "m" given, the fast model is empty
  // here and becomes "m".
  if (o.fast_model.empty()) o.fast_model = o.style_model;
  if (o.style_model.empty()) o.style_model = o.fast_model;
  if (auto seed = TARNO_GLOSSARY_MEMBER(line, series_seed_epub_id, std::string); seed && !seed->empty()) plan.seed = seed;
  return plan;
}

// Resolves a model name to a route the client can use now. Failing here costs nothing, since no
// request has been sent; a missing key is reported with the variable that should hold it.
std::expected<providers::ModelRoute, Failure> usable_route(const std::string& model, const JobContext& ctx) {
  const auto route = providers::route_model(model);
  if (!route)
    return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(engine::texts::kUnknownModel), util::debug_quoted(model)),
                                          "error.unknownModelId", "model", model));
  if (auto problem = ctx.client.unusable(route->provider)) {
    if (problem->missing_key_variable)
      return std::unexpected(
          Failure::keyed(problem->text, "error.apiKeyMissingInEngine", "envVar", *problem->missing_key_variable));
    return std::unexpected(Failure::plain(problem->text));
  }
  return *route;
}

// One build of one glossary file. It holds the session and the context by reference, so both must
// outlive it.
class GlossaryBuild {
 public:
  GlossaryBuild(Session& s, const JobContext& ctx, Plan plan, fs::path file, AnswerAll answer_all = {})
      : s_(s), ctx_(ctx), plan_(std::move(plan)), file_(std::move(file)), answer_all_(std::move(answer_all)) {}

  std::optional<Failure> run() {
    // What the book has already is read first: a file that cannot be read stops the run
    // before anything is spent, and is never written over.
    auto existing = glossary::read_glossary(file_);
    if (!existing) return Failure::plain(existing.error());
    std::optional<Json> seed;
    std::optional<std::string> seed_title;
    if (plan_.seed) {
      // The id is about to become part of a path, so it is checked before the folder name is made
      // from it.
      if (!contract::valid_epub_id(*plan_.seed)) return Failure::plain(contract::invalid_epub_id(util::debug_quoted(*plan_.seed)));
      if (!ctx_.data_folder) return Failure::plain(std::string(engine::texts::kNoDataFolder));
      const fs::path folder = contract::book_folder(*ctx_.data_folder, *plan_.seed);
      auto read = glossary::read_glossary(folder / book_files::kGlossary);
      if (!read) return Failure::plain(read.error());
      if (!*read) return Failure::plain(fmt::format(fmt::runtime(kSeedWithoutGlossary), *plan_.seed));
      seed = std::move(**read);
      // A missing or malformed file parses to a discarded value instead of throwing, and the seed
      // then simply goes without a title.
      const Json meta = Json::parse(util::read_whole_file(folder / book_files::kMeta).value_or(""), nullptr, false);
      if (meta.is_object() && meta.contains("title") && meta["title"].is_string()) seed_title = meta["title"].get<std::string>();
    }
    // Resolved only for the parts that are wanted. The prompts below dereference them, so a voice
    // prompt relies on the voice option and any other prompt on the collect option.
    std::optional<providers::ModelRoute> fast;
    std::optional<providers::ModelRoute> style;
    if (plan_.options.collect) {
      auto r = usable_route(plan_.options.fast_model, ctx_);
      if (!r) return r.error();
      fast = *r;
    }
    if (plan_.options.voice) {
      auto r = usable_route(plan_.options.style_model, ctx_);
      if (!r) return r.error();
      style = *r;
    }

    // One text per chapter, empty ones included, so texts[i] belongs to chapter i below.
    const std::vector<std::string> texts = book_texts(s_.book());
    const bool scope = TARNO_GLOSSARY_MEMBER(s_.request().line, glossary_scope, bool).value_or(false);
    std::vector<glossary::ChapterText> chapters;
    for (std::size_t i = 0; i < s_.book().chapters.size(); ++i) {
      const epub::Chapter& c = s_.book().chapters[i];
      // With the scope flag the run's own choice of chapters decides; without it, the chapters not
      // skipped by default are read.
      if (scope ? s_.included(c) : !c.default_skip) chapters.push_back({c.sid, texts[i]});
    }
    const auto prompts = glossary::build_prompts(chapters, plan_.options);
    std::vector<std::optional<std::string>> answers;
    std::size_t answered = 0;
    s_.set_workers(1);
    // The caller's function gets the requests in prompt order and its answers are merged against
    // the prompts, so they must come back in that order.
    if (answer_all_) {
      std::vector<GlossaryAsk> asks;
      for (const glossary::Prompt& p : prompts) {
        GlossaryAsk ask{p.voice ? *style : *fast, {}};
        ask.request.system = p.system;
        ask.request.user = p.user;
        ask.request.max_tokens = p.max_tokens;
        asks.push_back(std::move(ask));
      }
      auto got = answer_all_(s_, asks);
      if (!got) return got.error();
      answers = std::move(*got);
      answered = static_cast<std::size_t>(std::ranges::count_if(answers, [](const auto& a) { return a && glossary::answer_object(*a); }));
    }
    // Starts at the end when the batch function has already answered, which skips the loop.
    for (std::size_t i = answer_all_ ? prompts.size() : 0; i < prompts.size(); ++i) {
      const glossary::Prompt& p = prompts[i];
      if (p.voice) s_.phase("glossary_style", kAnalysingVoice, "phase.analyzingVoiceStyle");
      else if (i == 0) s_.phase("glossary_fast", kExtracting, "phase.extractingNamesTerms");
      providers::ChatRequest request;
      request.system = p.system;
      request.user = p.user;
      request.max_tokens = p.max_tokens;
      auto reply = s_.send_to(p.voice ? *style : *fast, request, kCaller, 1, s_.stop());
      if (!reply) {
        // A cancel is no failure; the callers see it by the stop token.
        if (reply.error().kind == providers::ProviderErrorKind::Cancelled) return std::nullopt;
        return s_.failure_of(reply.error(), i + 1, prompts.size(), i);
      }
      // An unusable answer is kept in the list all the same, so that answers stay aligned with
      // their prompts for the merge.
      if (glossary::answer_object(reply->text)) ++answered;
      else log::notef("job {}: glossary answer {} of {} holds no JSON object", s_.request().job_id, i + 1, prompts.size());
      answers.push_back(std::move(reply->text));
    }
    // One usable answer is enough to go on: 1 of 12 passes, 0 of 12 fails. With no prompts, as
    // when only a seed is carried over, there is nothing to fail.
    if (!prompts.empty() && answered == 0)
      return Failure::plain(fmt::format(fmt::runtime(kNothingAnswered), prompts.size()));

    Json built = glossary::merge_answers(prompts, answers, plan_.options);
    std::optional<Json> series_record;
    if (seed) {
      s_.phase("glossary_series", kCarryingOver, "phase.carryingOverGlossary");
      // The seed is merged into the new result before the book's own file is read again, so the
      // user's entries are applied last.
      auto merged = glossary::merge_series(*seed, built, *plan_.seed, seed_title, plan_.options.name_policy);
      built = std::move(merged.glossary);
      series_record = std::move(merged.record);
    }
    // The last look at the stop token: once writing begins, the glossary and the files beside it
    // are written without a break for a stop.
    if (s_.stop().stop_requested()) return std::nullopt;
    // Read again under the book's lock: what the user saved while the model read is kept.
    const fs::path folder = file_.parent_path();
    // Held until run() returns, so the read, the merge and the writes below happen under one lock.
    auto lock = glossary::BookLock::take(folder);
    if (!lock) return Failure::plain(lock.error());
    existing = glossary::read_glossary(file_);
    if (!existing) return Failure::plain(existing.error());
    const Json result = *existing ? glossary::keep_user_entries(**existing, built) : built;
    if (auto written = glossary::write_glossary(file_, result); !written) return Failure::plain(written.error());
    // Counted over the whole book, including chapters that were not sent to the model.
    const auto counts = glossary::count_occurrences(result, texts);
    // A failed write of the counts is only logged and the glossary stands, whereas a failed series
    // record below fails the run.
    if (auto w = write_atomic(folder / book_files::kGlossaryOccurrences, glossary::occurrences_json(counts).dump(2)); !w)
      log::write("job {}: {}", s_.request().job_id, w.error());
    if (series_record) {
      if (auto w = write_atomic(folder / book_files::kSeriesMerge, series_record->dump(2)); !w)
        return Failure::plain(w.error());
    }
    log::notef("job {}: glossary written: {}", s_.request().job_id, file_.string());
    return std::nullopt;
  }

 private:
  Session& s_;
  const JobContext& ctx_;
  Plan plan_;
  fs::path file_;
  AnswerAll answer_all_;
};

}  // namespace

// Builds the glossary only if the run wants one and the file is not there. The session's book must
// be open already, because the build reads its chapters.
std::optional<Failure> ensure_glossary(Session& s, const fs::path& file, const AnswerAll& answer_all) {
  const JobRequest& r = s.request();
  bool wanted = false;
  bool voice = false;
  // A preview carries its own switches; other commands follow the session's glossary mode.
  if (const auto* preview = std::get_if<contract::StartPreviewCommand>(&r.line)) {
    wanted = preview->enable_glossary;
    voice = preview->enable_voice_analysis;
  } else {
    wanted = s.options().glossary_mode == "auto";
    voice = TARNO_GLOSSARY_MEMBER(r.line, deep_analysis, bool).value_or(false);
  }
  if (!wanted) return std::nullopt;
  std::error_code ec;
  // An error while looking counts as present, so a file that cannot be examined is not built anew.
  if (fs::exists(file, ec) || ec) {
    // There is one to use; whether it can be read shows when it is loaded.
    return std::nullopt;
  }
  Plan plan = plan_of(r, s.options().target, true, voice);
  const double before = s.cost_usd();
  auto failure = GlossaryBuild(s, s.context(), std::move(plan), file, answer_all).run();
  // Reports this build's share of the session's cost: 0.10 before and 0.25 after gives 0.15. A
  // failed or stopped build reports none.
  if (!failure && !s.stop().stop_requested()) s.glossary_built(s.cost_usd() - before);
  return failure;
}

// The glossary as a job of its own. The command and the models are checked before the book is
// opened, and each step that may take long is followed by a look at the stop token.
std::optional<Failure> run_glossary(const JobRequest& request, JobRecord& record, const JobContext& context,
                                    const StopToken& stop, const AnswerAll& answer_all) {
  Session s(request, record, context, stop);
  const auto& line = request.line;
  // Collecting is on unless the command turns it off; the voice analysis is off unless asked for.
  const bool collect = TARNO_GLOSSARY_MEMBER(line, auto_glossary, bool).value_or(true);
  const bool voice = TARNO_GLOSSARY_MEMBER(line, deep_analysis, bool).value_or(false);
  Plan plan = plan_of(request, request.target_language.value_or(""), collect, voice);
  // Chapter ids name files: one that is no id says the command is broken.
  using Choices = std::map<std::string, bool>;
  for (const auto& [sid, on] : TARNO_GLOSSARY_MEMBER(line, chapter_overrides, Choices).value_or(Choices{})) {
    if (!contract::valid_chapter_id(sid))
      return Failure::plain(fmt::format(fmt::runtime(translate::texts::kInvalidChapterChoice), util::debug_quoted(sid)));
  }
  // A plan with nothing to build needs no model, so neither the model nor the request is checked
  // for it.
  if (plan.any()) {
    if (!request.model) return Failure::plain(std::string(engine::texts::kGlossaryNoModel));
    if (auto failure = s.check_request()) return failure;
    if (stop.stop_requested()) return std::nullopt;
  }
  s.phase("glossary_register", kRegistering, "phase.registeringBook");
  if (auto failure = s.open_book()) return failure;
  if (stop.stop_requested()) return std::nullopt;
  // Writing the glossary oneself: the book is registered, nothing is read for it.
  if (plan.any()) {
    if (auto failure =
            GlossaryBuild(s, context, std::move(plan), s.source().folder / book_files::kGlossary, answer_all).run())
      return failure;
    if (stop.stop_requested()) return std::nullopt;
  }
  s.edit([](JobRecord& r, state::RunProgress&) { r.set_phase_key("phase.glossaryReady"); });
  // The glossary is already on disk, so a record that cannot be written is logged and the job does
  // not fail for it.
  if (auto finished = s.finish(std::nullopt); !finished)
    log::write("cannot record job {}: {}", request.job_id, finished.error());
  log::notef("job {} complete: glossary of {}", request.job_id, s.source().epub_id);
  return std::nullopt;
}

}  // namespace engine::translate
