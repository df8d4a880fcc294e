/*
 * Carries one job from its command line to a finished row: it reads the options, checks the
 * request, opens the book, builds the prompt, sends the requests and keeps the accounts. The steps
 * build on one another: check_request sets the route and target tag, open_book the book and the
 * exchange log, prepare_prompt the system prompt, and set_workers the gate that send_to takes its
 * places from. Workers change the counters and the record under mutex_ and leave a numbered
 * snapshot of the progress. A separate writer thread takes the newest snapshot to the store, and
 * finish joins that thread before it completes the row.
 */
#include "engine/translate/session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/chapters/chapters.hpp"
#include "engine/epub/split.hpp"
#include "engine/jobs/job_texts.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/translate/glossary.hpp"
#include "engine/translate/prompt.hpp"
#include "engine/translate/texts.hpp"
#include "common/languages.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/contract/job_extra.hpp"
#include "common/paths.hpp"
#include "common/uuid.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;
using providers::ChatReply;
using providers::ProviderError;
using providers::ProviderErrorKind;
using providers::Provider;

namespace {

// Further rounds after the client's own tries while the provider limits the rate or is
// unreachable: a storm slows the run down instead of ending it.
constexpr int kExtraRounds = 4;
// Doubled with each round: the four waits are 2, 4, 8 and 16 seconds.
constexpr std::chrono::milliseconds kRoundWait{2000};
// Limits the doubling alone; a longer wait named by the provider is kept as it is.
constexpr std::chrono::milliseconds kMaxRoundWait{60000};
constexpr int kMaxConcurrency = 8;
// A charge within half a cent or 1 % of the priced cost confirms it: providers round.
constexpr double kCostTolerance = 0.005;
// The two tolerances are alternatives: for 0.10 priced, 0.104 charged passes by the half cent; for
// 2.00 priced, 2.015 passes by the share, whose limit there is 0.02.
constexpr double kCostShareTolerance = 0.01;
// Thinking budget when the reader turns Anthropic's extended thinking on.
constexpr std::int64_t kAnthropicThinkingBudget = 4096;

// The two overloads give a plain member and an optional one the same type, so the macro below can
// return either from one visit without nesting optionals.
template <class T>
std::optional<T> maybe(const T& v) { return v; }
template <class T>
std::optional<T> maybe(const std::optional<T>& v) { return v; }

// A member of the translate command that started the run, absent on commands without it.
#define TARNO_LINE_MEMBER(line, member)                                                  \
  std::visit(                                                                           \
      [](const auto& c) {                                                                \
        if constexpr (requires { c.member; }) return maybe(c.member);                    \
        else return decltype(maybe(contract::StartCommand{}.member))();                  \
      },                                                                                 \
      line)

// Failures that may pass by themselves and so earn another round in send_to. An HTTP error counts
// only with a status that providers::retryable_status accepts; one without a status ends the
// request.
bool transient(const ProviderError& e) {
  return e.kind == ProviderErrorKind::Timeout || e.kind == ProviderErrorKind::Connection ||
         e.kind == ProviderErrorKind::Malformed ||
         (e.kind == ProviderErrorKind::Http && e.status && providers::retryable_status(*e.status));
}

}  // namespace

// Reads every option from the command line once, so later steps look at options_ and not at the
// command's type. Nothing is checked here: a constructor cannot return a Failure, so an unknown
// target or chapter id waits for check_request.
Session::Session(const JobRequest& request, JobRecord& record, const JobContext& context, const StopToken& stop)
    : r_(request), record_(record), ctx_(context), stop_(stop) {
  RunOptions& o = options_;
  const contract::JobLine& line = r_.line;
  o.target = r_.target_language.value_or("");
  o.custom_instructions = TARNO_LINE_MEMBER(line, translate_custom_instructions).value_or("");
  // A preview carries a plain switch for the glossary, the other commands a mode; both end up as
  // one mode string, "off" when none is given.
  if (const auto* preview = std::get_if<contract::StartPreviewCommand>(&line))
    o.glossary_mode = preview->enable_glossary ? "auto" : "off";
  else
    o.glossary_mode = r_.glossary_mode.value_or("off");
  o.temperature = TARNO_LINE_MEMBER(line, translate_temperature);
  // The command's own number wins over the custom endpoint's setting, and both are held to 1 to 8:
  // 0 becomes 1 and 20 becomes 8. Clamping before the cast keeps a huge unsigned value from
  // turning negative.
  if (const auto concurrency = TARNO_LINE_MEMBER(line, chapter_concurrency))
    o.concurrency = static_cast<int>(std::clamp<std::uint32_t>(*concurrency, 1, kMaxConcurrency));
  else if (r_.model && r_.model->starts_with("custom/") && ctx_.client.settings().custom)
    o.concurrency = std::clamp(ctx_.client.settings().custom->parallel, 1, kMaxConcurrency);
  // An empty options_.bilingual means a plain translation. With the mode on, a missing or unknown
  // order falls to translation first.
  if (TARNO_LINE_MEMBER(line, bilingual_mode).value_or(false))
    o.bilingual = TARNO_LINE_MEMBER(line, bilingual_order) == std::optional<std::string>("original_first")
                      ? BilingualOrder::OriginalFirst
                      : BilingualOrder::TranslationFirst;
  o.include_colophon = TARNO_LINE_MEMBER(line, include_colophon).value_or(false);
  // The one switch here that is on when the command says nothing.
  o.skip_boilerplate = TARNO_LINE_MEMBER(line, skip_boilerplate).value_or(true);
  if (auto overrides = TARNO_LINE_MEMBER(line, chapter_overrides)) o.overrides = std::move(*overrides);
  if (auto redo = TARNO_LINE_MEMBER(line, retranslate_chapter_ids)) o.retranslate.insert(redo->begin(), redo->end());
  progress_.phase = "starting";
  progress_.phase_label = std::string(engine::texts::kStarting);
  // Started last, when the first phase is in place, because the thread reads progress_ and the
  // other members from here on.
  writer_ = std::thread([this] { writer(); });
}

// The writer is joined first, since it works on this object's members. The cut copy is then
// removed with an error code, as nothing may be thrown out of a destructor.
Session::~Session() {
  stop_writer();
  if (!split_file_.empty()) {
    std::error_code ec;
    fs::remove(split_file_, ec);
  }
}

// Cuts the book at the reader's boundaries into a temporary EPUB and points source_.epub at it, so
// that open_book reads the cut book as if it were the source. Any step that fails returns the same
// refusal with its own reason, and source_.epub then still names the uncut file.
std::optional<Failure> Session::split_at_boundaries(const contract::JsonList& boundaries) {
  const auto refused = [](const std::string& why) {
    return Failure::plain(fmt::format(fmt::runtime(texts::kCannotCutChapters), why));
  };
  nlohmann::json list = nlohmann::json::array();
  // Parsed with exceptions off: an item that is no JSON becomes a discarded value in the list,
  // which is left for read_boundaries to judge.
  for (const std::string& item : boundaries.items) list.push_back(nlohmann::json::parse(item, nullptr, false));
  auto cuts = engine::chapters::read_boundaries(list);
  if (!cuts) return refused(cuts.error());
  auto zip = util::ZipReader::open(source_.epub);
  if (!zip) return refused(zip.error());
  auto book = epub::read_book(*zip, options_.skip_boilerplate);
  if (!book) return refused(book.error());
  const auto temp = util::private_temp_folder();
  if (!temp) return refused(temp.error());
  // The path is stored before the file is written, so the destructor also removes a copy that was
  // cut short by a failure. The random part keeps runs side by side from sharing a file.
  split_file_ = *temp / fmt::format("tarno-split-{}.epub", util::random_uuid());
  auto split = epub::split_book(*zip, *book, std::move(*cuts), split_file_);
  if (!split) return refused(split.error().text);
  // The page lists the text before the first cut as front matter, skipped unless chosen.
  split_front_ = split->front_part;
  source_.epub = split_file_;
  return std::nullopt;
}

// Checks what can be known without the book and turns the options into the settings each chapter
// request starts from. The first problem found is returned; on success route_, target_tag and
// chapter_settings_ are filled, which open_book's readout, prepare_prompt and send rely on.
std::optional<Failure> Session::check_request() {
  if (!r_.model) return Failure::plain(fmt::format(fmt::runtime(contract::kMissingField), command_tag(r_.command), "model"));
  route_ = providers::route_model(*r_.model);
  if (!route_)
    return Failure::keyed(fmt::format(fmt::runtime(engine::texts::kUnknownModel), util::debug_quoted(*r_.model)),
                          "error.unknownModelId", "model", *r_.model);
  if (auto problem = ctx_.client.unusable(route_->provider)) {
    // A missing key gets its own message key with the variable's name, so the page can say which
    // one to set; other problems go out as plain text.
    if (problem->missing_key_variable)
      return Failure::keyed(problem->text, "error.apiKeyMissingInEngine", "envVar", *problem->missing_key_variable);
    return Failure::plain(problem->text);
  }
  const auto tag = util::language_tag(options_.target);
  if (!tag) return Failure::plain(fmt::format(fmt::runtime(texts::kUnknownTarget), util::debug_quoted(options_.target)));
  options_.target_tag = *tag;
  // Chapter ids of the command are compared with the book's, never joined to a path;
  // one that is no id at all says the command is broken.
  for (const auto& sid : options_.retranslate) {
    if (!contract::valid_chapter_id(sid))
      return Failure::plain(fmt::format(fmt::runtime(texts::kInvalidChapterChoice), util::debug_quoted(sid)));
  }
  for (const auto& [sid, on] : options_.overrides) {
    if (!contract::valid_chapter_id(sid))
      return Failure::plain(fmt::format(fmt::runtime(texts::kInvalidChapterChoice), util::debug_quoted(sid)));
  }

  const contract::JobLine& line = r_.line;
  providers::ChatRequest& base = chapter_settings_.base;
  const Provider p = route_->provider;
  const bool thinking_on = p == Provider::Anthropic && TARNO_LINE_MEMBER(line, anthropic_thinking) == std::optional<std::string>("on");
  // The temperature is left out where the model does not take one: with Anthropic's thinking on,
  // and for OpenAI's reasoning models. Elsewhere it is held to the provider's range, so 1.5 is
  // sent as 1.0 to Anthropic and unchanged to the others.
  if (options_.temperature && !thinking_on && !(p == Provider::OpenAI && providers::openai_reasoning_model(route_->wire_model)))
    base.temperature = std::clamp(*options_.temperature, 0.0, p == Provider::Anthropic ? 1.0 : 2.0);
  if (p == Provider::OpenAI || p == Provider::OpenRouter) {
    const auto effort = TARNO_LINE_MEMBER(line, openai_reasoning);
    // OpenRouter gets the effort for whichever model is chosen, OpenAI only for its reasoning
    // models.
    if (effort && *effort != "off" && (p == Provider::OpenRouter || providers::openai_reasoning_model(route_->wire_model)))
      base.reasoning_effort = *effort;
    // The choice is kept as the reader made it, even when no effort is sent; it is what the
    // exchange log shows beside each request.
    options_.thinking = effort;
  } else if (p == Provider::DeepSeek) {
    const auto thinking = TARNO_LINE_MEMBER(line, deepseek_thinking);
    // Two levels are sent: "low" stays low, and any other choice but "off" becomes high, so
    // "medium" goes out as "high".
    if (thinking && *thinking != "off") base.reasoning_effort = *thinking == "low" ? "low" : "high";
    options_.thinking = thinking;
  } else if (p == Provider::Anthropic) {
    if (thinking_on) base.anthropic_thinking_budget = kAnthropicThinkingBudget;
    options_.thinking = TARNO_LINE_MEMBER(line, anthropic_thinking);
  } else if (p == Provider::Google) {
    base.gemini_thinking_level = TARNO_LINE_MEMBER(line, gemini_thinking);
    options_.thinking = base.gemini_thinking_level;
  } else if (p == Provider::Custom && ctx_.client.settings().custom) {
    const auto& reasoning = ctx_.client.settings().custom->reasoning;
    if (reasoning && *reasoning != "none") base.reasoning_effort = *reasoning;
    options_.thinking = reasoning;
  }
  const auto& custom = ctx_.client.settings().custom;
  // A custom endpoint brings its own limits, with at least one block to a request; for the other
  // providers the cap on the answer comes from the price table's entry for the model.
  if (p == Provider::Custom && custom) {
    chapter_settings_.max_blocks = static_cast<std::size_t>(std::max(custom->max_blocks, 1));
    chapter_settings_.max_tokens_cap = custom->max_tokens;
  } else {
    chapter_settings_.max_tokens_cap = pricing::PriceTable::builtin().output_cap(route_->model);
  }
  chapter_settings_.target_tag = options_.target_tag;
  chapter_settings_.quotes = quotes_in_force(options_.target_tag);
  return std::nullopt;
}

// Finds the book, cuts it anew if asked, reads it, clears what another language left behind, and
// registers it. The cut must come first, since the reading below takes whatever source_.epub names
// by then.
std::optional<Failure> Session::open_book() {
  phase("reading_epub", engine::texts::kReadingBook, "phase.readingEpub");
  auto resolved = resolve_book(r_.epub_path, r_.epub_id, ctx_.data_folder, command_tag(r_.command));
  if (!resolved) return resolved.error();
  source_ = std::move(*resolved);
  if (const auto boundaries = TARNO_LINE_MEMBER(r_.line, resplit_boundaries); boundaries && !boundaries->items.empty()) {
    if (auto failure = split_at_boundaries(*boundaries)) return failure;
  }
  const auto unreadable = [&](const std::string& why) {
    return Failure::keyed(fmt::format(fmt::runtime(texts::kCouldNotParseEpub), why), "error.couldNotParseEpub", "exc", why);
  };
  auto zip = util::ZipReader::open(source_.epub);
  if (!zip) return unreadable(zip.error());
  // The reader and the book are kept as members because the later steps work from them;
  // prepare_prompt takes the language and the texts from book_.
  zip_ = std::make_unique<util::ZipReader>(std::move(*zip));
  auto book = epub::read_book(*zip_, options_.skip_boilerplate);
  if (!book) return unreadable(book.error());
  book_ = std::make_unique<epub::Book>(std::move(*book));
  // After a cut, the text before the first boundary is the part with number 0. Marking it skipped
  // is only a default: included() still lets the command's override bring it back.
  if (split_front_) {
    for (epub::Chapter& c : book_->chapters) {
      if (c.sid != epub::split_chapter_id(0)) continue;
      c.default_skip = true;
      c.skip_reason = std::string(texts::kFrontMatter);
    }
  }
  // Blocks are counted over the whole book, skipped chapters too: this refuses a book without
  // text, not a choice that leaves nothing to translate.
  if (std::ranges::none_of(book_->chapters, [](const epub::Chapter& c) { return c.blocks > 0; })) {
    Failure f = Failure::plain(std::string(texts::kNoTextContent));
    f.error_key = "error.noTextContent";
    return f;
  }

  // Chapters translated into another language are not this run's to reuse. A preview
  // writes only under preview/: the book's translation and its target stay as they are.
  const bool preview = std::holds_alternative<contract::StartPreviewCommand>(r_.line);
  const fs::path chapters = source_.folder / book_files::kChapters;
  std::string target = options_.target;
  {
    // A missing or broken file parses to a discarded value, which is no object: the book then
    // counts as having no earlier target, and nothing is deleted.
    std::ifstream in(source_.folder / book_files::kMeta, std::ios::binary);
    const json meta = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (meta.is_object() && meta.contains("target_language") && meta["target_language"].is_string() &&
        meta["target_language"].get<std::string>() != options_.target) {
      if (preview) {
        // The book is registered under the target it already has: a French preview of a book
        // translated into German hands "German" to register_book.
        target = meta["target_language"].get<std::string>();
      } else {
        // With the error code, a chapters folder that does not exist yet gives an empty loop
        // instead of an exception. Files with another extension are left alone.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(chapters, ec)) {
          if (entry.path().extension() == book_files::kChapterExtension) fs::remove(entry.path(), ec);
        }
      }
    }
  }
  if (auto registered = register_book(source_, *book_, *zip_, target); !registered)
    return Failure::plain(fmt::format(fmt::runtime(texts::kCannotRegister), registered.error()));
  // A failure here is logged and the run goes on: the translation does not depend on the id in the
  // row.
  if (auto written = ctx_.store.set_epub_id(r_.job_id, source_.epub_id); !written)
    log::write("cannot record job {}: {}", r_.job_id, written.error());
  std::vector<std::string> secrets = ctx_.client.settings().secrets;
  // Made here because its path needs the resolved folder. send_to writes to it without asking
  // whether it exists, so no request may go out before this line.
  exchange_ = std::make_unique<ExchangeLog>(source_.folder / book_files::kExchangeLog, std::move(secrets));
  return std::nullopt;
}

// Three answers in rising order, the last that applies wins: the book's default, the colophon
// switch, the reader's choice for this chapter. A colophon switched on by the option but set to
// false in the overrides stays out.
bool Session::included(const epub::Chapter& c) const {
  bool on = !c.default_skip;
  if (options_.include_colophon && c.skip_reason.ends_with("colophon")) on = true;
  if (const auto it = options_.overrides.find(c.sid); it != options_.overrides.end()) on = it->second;
  return on;
}

// Builds the system prompt all chapter requests share and records it beside the book. Needs
// open_book and check_request before it. The two optional paths replace the book's own glossary
// file and the folder of the record, for a caller that must not use the book's.
std::optional<Failure> Session::prepare_prompt(const std::optional<fs::path>& glossary_file,
                                               const std::optional<fs::path>& record_folder) {
  PromptInputs in;
  in.target_language = options_.target;
  // A book that names no language leaves this empty instead of passing a guess to the prompt.
  in.source_language = book_->package.language.empty() ? "" : util::language_name(book_->package.language);
  in.custom_instructions = options_.custom_instructions;
  std::optional<GlossaryUse> glossary;
  // Both "off" and "none" mean no glossary; any other mode loads it, and a load that fails ends
  // the run here instead of translating without it.
  if (options_.glossary_mode != "off" && options_.glossary_mode != "none") {
    auto loaded = load_glossary(glossary_file.value_or(source_.folder / book_files::kGlossary), book_texts(*book_));
    if (!loaded) return Failure::plain(loaded.error());
    glossary = std::move(*loaded);
  }
  if (glossary) in.glossary = glossary->prompt_section;
  glossary_used_ = glossary.has_value();
  chapter_settings_.base.system = system_prompt(in);
  // Chinese, Japanese and Korean say in one character what other scripts say in several.
  const auto dense = [](std::string_view tag) { return tag.starts_with("zh") || tag.starts_with("ja") || tag.starts_with("ko"); };
  const bool from_dense = dense(book_->package.language);
  const bool to_dense = dense(options_.target_tag);
  // The expected length of a translation against its source, in characters. From English to
  // Japanese 1000 characters are expected to give about 350, from Japanese to English about 2500;
  // between two dense languages, or two others, the ratio is 1.
  chapter_settings_.length_ratio = to_dense == from_dense ? 1.0 : (to_dense ? 0.35 : 2.5);

  const json record = {{"job_id", r_.job_id},
                       {"model", route_->model},
                       {"target_language", options_.target},
                       {"voice_profile_included", glossary && glossary->voice_profile},
                       {"voice_overridden_by_custom", false},
                       {"custom_instructions_included", !options_.custom_instructions.empty()},
                       {"glossary_included", glossary_used_},
                       {"system_prompt", chapter_settings_.base.system},
                       {"user_prompt_template", user_prompt_template()}};
  // Bytes that are not valid UTF-8, as custom instructions may hold, are replaced instead of
  // making dump throw. The record is for reading afterwards, so failing to write it is only
  // logged.
  if (auto written = write_atomic(record_folder.value_or(source_.folder) / book_files::kTranslatePrompt,
                                  record.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    log::write("job {}: {}", r_.job_id, written.error());
  if (!glossary_used_ && options_.glossary_mode == "auto") log::notef("job {}: {}", r_.job_id, texts::kNoGlossaryNote);
  // The journey says what this run really does: no glossary step without a glossary.
  edit([&](JobRecord& record_ref, state::RunProgress&) {
    record_ref.set(contract::job_extra::kJourney, {{"glossary", glossary_used_}, {"voice", glossary && glossary->voice_profile},
                               {"series", r_.journey.series}, {"reviewer", false},
                               {"bilingual", options_.bilingual.has_value()}});
  });
  return std::nullopt;
}

// Sends over the route check_request found; send_to is for a caller that brings another model.
std::expected<ChatReply, ProviderError> Session::send(const providers::ChatRequest& request, std::string_view caller,
                                                      int attempt, const StopToken& work) {
  return send_to(*route_, request, caller, attempt, work);
}

// Sends one request until it is answered, stopped or given up. Each round takes a place at the
// gate and lets the client make its own tries; the two callbacks below give the place back while
// the client waits and take a new one before it goes on. Called by several workers at once, so all
// counting is done under mutex_, and no lock is held during the request itself. Needs set_workers
// and open_book first.
std::expected<ChatReply, ProviderError> Session::send_to(const providers::ModelRoute& route,
                                                         const providers::ChatRequest& request, std::string_view caller,
                                                         int attempt, const StopToken& work) {
  const ProviderError cancelled{ProviderErrorKind::Cancelled, "", "cancelled", std::nullopt, std::nullopt};
  const auto timeout = ctx_.client.reply_timeout(route, request);
  // Failures that came with an answer of the provider's, as against none at all.
  const auto answered = [](std::string_view error_class) {
    return error_class != "Timeout" && error_class != "APIConnectionError";
  };
  // Each try is logged under its own number, counted on from the caller's.
  int tries = 0;
  // Rounds 0 to 4: five calls of the client at the most, each with the client's own tries inside.
  for (int round = 0;; ++round) {
    // No ticket means the run was stopped while this request was queuing; nothing was sent, so
    // nothing is counted or logged.
    auto ticket = gate_->acquire(work);
    if (!ticket) return std::unexpected(cancelled);
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::uint64_t sent = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent = request_sent_locked(timeout);
    }
    flush();
    // A try that waits to go again gives its place to another request meanwhile.
    bool holding = true;
    const auto observer = [&](const providers::RetryNotice& n) {
      // A rate limit also lowers how many requests may run, so the others stop pushing against the
      // same limit; other failures leave the gate as it is.
      if (n.rate_limit) gate_->slow_down(*ticket);
      gate_->release();
      holding = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The failed try leaves the list now, or its wait would be shown as a late reply.
        in_flight_.erase(sent);
        if (answered(n.error_class)) ++requests_answered_;
        ++(n.rate_limit ? rate_limit_waits_ : provider_retry_waits_);
        retry_wait_ = RetryWait{std::string(providers::info(n.provider).id), n.failures, n.error_class,
                                std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(n.wait_seconds)),
                                n.rate_limit};
        write_locked();
      }
      flush();
      // With attempt 1 from the caller and two failed tries inside the client, the lines are
      // numbered 1 and 2, and the answer that follows gets 3.
      exchange_->append(Exchange{std::string(caller), attempt + tries++, route.model, options_.thinking, request.max_tokens,
                                 seconds(), nullptr, nullptr, n.error_class,
                                 n.rate_limit ? std::optional<long>(429) : std::nullopt});
    };
    // Queues for a new place before the next try and enters it as a request of its own, with a
    // fresh deadline. If the run is stopped meanwhile, holding stays false, so the place given up
    // in the observer is not released a second time below.
    const auto resume = [&] {
      ticket = gate_->acquire(work);
      holding = ticket.has_value();
      if (holding) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sent = request_sent_locked(timeout);
        }
        flush();
      }
      return holding;
    };
    auto reply = ctx_.client.chat(route, request, work, observer, resume);
    if (holding) gate_->release();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // This is the id of the latest try. After a resume that got no place, the id was already
      // erased in the observer and this does nothing.
      in_flight_.erase(sent);
      if (reply || (reply.error().kind != ProviderErrorKind::Cancelled && answered(reply.error().error_class)))
        ++requests_answered_;
    }
    if (reply) {
      exchange_->append(Exchange{std::string(caller), attempt + tries, route.model, options_.thinking, request.max_tokens,
                                 seconds(), &*reply, nullptr, std::nullopt, std::nullopt});
      const auto now = std::chrono::system_clock::now();
      const auto& prices = pricing::PriceTable::builtin();
      const double cost = prices.call_cost_usd(route.model, reply->usage.tokens, false, now);
      // The same call priced as if nothing had been cached: 1000 fresh and 9000 cached tokens
      // become 10000 plain ones. The difference to the real cost is the saving. Both prices use
      // one time, so a change of tariff between them cannot distort it.
      pricing::TokenCounts uncached = reply->usage.tokens;
      uncached.input += uncached.cache_read + uncached.cache_write;
      uncached.cache_read = uncached.cache_write = 0;
      const double savings = prices.call_cost_usd(route.model, uncached, false, now) - cost;
      gate_->succeeded();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.add_usage(route.model, reply->usage, cost);
        cache_savings_usd_ += savings;
        ++answers_;
        priced_usd_ += cost;
        // Counted apart from the answers: finish compares the two counts to see whether each
        // answer came with a charge.
        if (reply->usage.charged_usd) {
          ++charged_answers_;
          charged_usd_ += *reply->usage.charged_usd;
        }
        // The wait shown is shared by all workers, so an answer to any of them takes it off the
        // display.
        retry_wait_.reset();
        write_locked();
      }
      flush();
      return reply;
    }
    // A stop is no failure: it is neither logged as an exchange nor tried again.
    if (reply.error().kind == ProviderErrorKind::Cancelled) return reply;
    exchange_->append(Exchange{std::string(caller), attempt + tries++, route.model, options_.thinking, request.max_tokens,
                               seconds(), nullptr, &reply.error(), std::nullopt, std::nullopt});
    // The last round's error goes back as it came. Otherwise the wait follows the round, unless
    // the provider asked for more: in round 0 that is 2 seconds, or 30 if its reply named 30.
    if (!transient(reply.error()) || round >= kExtraRounds) return reply;
    const bool limited = reply.error().status == std::optional<long>(429);
    if (limited && ticket) gate_->slow_down(*ticket);
    // Never earlier than the provider named: its refusal would only come again.
    const auto wait = std::max(std::min(kMaxRoundWait, kRoundWait * (1 << round)),
                               reply.error().retry_after.value_or(std::chrono::milliseconds(0)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(limited ? rate_limit_waits_ : provider_retry_waits_);
      retry_wait_ = RetryWait{std::string(providers::info(route.provider).id), round + 1, reply.error().error_class,
                              std::chrono::steady_clock::now() + wait, limited};
      write_locked();
    }
    flush();
    log::notef("job {}: {}; trying again in {} s", r_.job_id, reply.error().text, wait.count() / 1000);
    // The place was given back before this wait, so other requests go on meanwhile. A stop ends
    // the wait early.
    if (work.wait_for(wait)) return std::unexpected(cancelled);
  }
}

// Enters a request in the list the readout is made from; the caller holds mutex_. It counts as
// late from half its timeout: with 120 seconds, late after 60 and cut off at 120.
std::uint64_t Session::request_sent_locked(std::chrono::milliseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t id = next_request_++;
  in_flight_[id] = InFlight{now + timeout / 2, now + timeout};
  ++requests_sent_;
  return id;
}

// Turns the waits into the row's rate limit entry; the caller holds mutex_. A wait after a failure
// goes before a late reply, and with neither the entry is removed. The branch for late replies
// reads route_, which write_locked checks beforehand.
void Session::readout_locked() {
  using std::chrono::steady_clock;
  const auto now = steady_clock::now();
  const auto seconds_until = [&](steady_clock::time_point t) {
    // Tenths of a second: finer would change the row on every write for nothing.
    return std::round(std::max(0.0, std::chrono::duration<double>(t - now).count()) * 10) / 10;
  };
  std::int64_t late = 0;
  std::optional<steady_clock::time_point> first_cut;
  for (const auto& [id, request] : in_flight_) {
    if (now < request.late_at) continue;
    ++late;
    // The earliest end among the late ones is shown: with two due to be cut off in 40 and 15
    // seconds, the reader sees 15.
    first_cut = first_cut ? std::min(*first_cut, request.cut_at) : request.cut_at;
  }
  json readout;
  if (retry_wait_) {
    readout = {{"provider", retry_wait_->provider},
               {"consecutive_failures", retry_wait_->failures},
               {"last_error", retry_wait_->error_class},
               {"waiting_seconds", seconds_until(retry_wait_->until)},
               {"waiting_is_rate_limit", retry_wait_->rate_limit}};
  } else if (first_cut) {
    // Nothing failed yet: the wait shown is the one before a late reply is given up
    // and asked for again.
    readout = {{"provider", providers::info(route_->provider).id},
               {"consecutive_failures", 0},
               {"last_error", nullptr},
               {"waiting_seconds", seconds_until(*first_cut)},
               {"waiting_is_rate_limit", false}};
  } else {
    record_.clear_rate_limit();
    return;
  }
  readout["requests_sent"] = requests_sent_;
  readout["requests_answered"] = requests_answered_;
  // Late requests alone, not sent minus answered: with 10 sent, 7 answered and one of the other
  // three late, this is 1.
  readout["requests_unanswered"] = late;
  record_.set(contract::job_extra::kRateLimit, readout);
}

// Whether the writer should write again although nothing changed. A wait counts for one second
// past its end, so that a last write can show it at zero; without that limit the row would be
// rewritten each second until the next answer.
bool Session::readout_moving_locked() const {
  const auto now = std::chrono::steady_clock::now();
  if (retry_wait_ && retry_wait_->until + std::chrono::seconds(1) > now) return true;
  return std::ranges::any_of(in_flight_, [&](const auto& entry) { return now >= entry.second.late_at; });
}

// Sets the phase and its texts in one locked step, so no snapshot pairs a new phase with an old
// label. The parameters are set only when given.
void Session::phase(std::string_view id, std::string_view label, std::string_view key, const json* params) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.phase = std::string(id);
    progress_.phase_label = std::string(label);
    record_.set_phase_key(key);
    if (params) record_.set_phase_params(*params);
    write_locked();
  }
  flush();
}

// Runs the change with mutex_ held and takes a snapshot afterwards. The function must therefore
// not call phase, edit, cost_usd or another method that locks: the mutex is not recursive.
void Session::edit(const std::function<void(JobRecord&, state::RunProgress&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    change(record_, progress_);
    write_locked();
  }
  flush();
}

// Must come before the first request, and not while requests run: the old gate is destroyed here,
// and with it the places others may hold.
void Session::set_workers(int workers) {
  workers_ = std::max(workers, 1);
  gate_ = std::make_unique<RequestGate>(workers_);
}

// Makes the snapshot the writer takes; the caller holds mutex_ and calls flush once it has let go.
// The readout and the limit go into the record first, because extra_json is taken from it
// afterwards.
void Session::write_locked() {
  if (route_) readout_locked();
  // The gate's limit can be below the number of workers after a slowdown; the smaller one is what
  // really runs.
  if (gate_) record_.set(contract::job_extra::kChapterConcurrency, std::min(workers_, gate_->limit()));
  progress_.cost_usd = record_.cost_usd();
  progress_.usage_by_model = record_.usage_json();
  progress_.extra = record_.extra_json();
  pending_ = progress_;
  ++pending_seq_;
}

// Called after the lock is released, so the woken writer does not run straight into a held mutex.
void Session::flush() { written_.notify_one(); }

void Session::writer() {
  // Progress reaches the database off the workers' path: the newest state is written,
  // the ones a quicker change made old are skipped.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto due = [this] { return pending_seq_ != written_seq_ || stopping_; };
    if (!due()) {
      // While a late reply or a wait for another try counts down, the readout moves on
      // its own: it is written again each second. A request sent starts the count.
      if (in_flight_.empty() && !retry_wait_)
        written_.wait(lock, [&] { return due() || !in_flight_.empty() || retry_wait_.has_value(); });
      else if (!written_.wait_for(lock, std::chrono::seconds(1), due) && readout_moving_locked())
        write_locked();
      // Back to the test with the lock still held; a write_locked just made has raised
      // pending_seq_, so the next pass writes it.
      continue;
    }
    // Only a stop leads here with nothing new. A snapshot still open at the stop is written first,
    // in the passes before this one.
    if (pending_seq_ == written_seq_) return;
    // Copied so that the lock can be dropped during the store call: workers do not wait for the
    // database.
    const state::RunProgress snapshot = pending_;
    const std::uint64_t seq = pending_seq_;
    lock.unlock();
    // A failed write is logged and not repeated; each snapshot holds the whole state, so the next
    // one makes up for it.
    if (auto written = ctx_.store.update_run(r_.job_id, snapshot); !written)
      log::write("cannot record job {}: {}", r_.job_id, written.error());
    lock.lock();
    // The number written, not the newest: if 7 was written while changes went up to 9, the next
    // pass sees the difference and writes 9, and 8 is skipped.
    written_seq_ = seq;
  }
}

// May be called twice, as finish and the destructor do; the second call finds nothing to join. The
// caller must not hold mutex_, which the writer needs to come to its end.
void Session::stop_writer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the writer cannot miss it between its test and its wait.
    stopping_ = true;
  }
  written_.notify_one();
  if (writer_.joinable()) writer_.join();
}

// Completes the row. The writer is joined first, or a late progress write could land on the
// finished row, and the lock is taken only after that, because the writer needs it to end.
std::expected<void, std::string> Session::finish(const std::optional<std::string>& output_path) {
  stop_writer();
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a provider that reported the charge of every answer can confirm the cost. What
  // an earlier run under this id spent counts on both sides as it was.
  if (answers_ > 0 && charged_answers_ == answers_) {
    // What the record holds beyond this run's priced answers. With 1.70 in all and 0.50 priced
    // here, 1.20 is from before; 0.503 charged then matches, and 1.703 is recorded.
    const double earlier = record_.cost_usd() - priced_usd_;
    const bool match = std::abs(charged_usd_ - priced_usd_) < kCostTolerance ||
                       std::abs(charged_usd_ - priced_usd_) <= kCostShareTolerance * priced_usd_;
    record_.set(contract::job_extra::kCostReconciliation, {{"status", match ? "match" : "mismatch"}, {"charged_usd", earlier + charged_usd_}});
  }
  // Taken after the reconciliation is set, so the final row includes it. These go straight to the
  // store, as no writer is left to pick up a snapshot.
  progress_.cost_usd = record_.cost_usd();
  progress_.usage_by_model = record_.usage_json();
  progress_.extra = record_.extra_json();
  return ctx_.store.finish_complete(r_.job_id, output_path, progress_);
}

// This and the getters below lock because workers may still be counting; none of them may be
// called from inside edit.
std::int64_t Session::rate_limit_waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_limit_waits_;
}

std::int64_t Session::provider_retry_waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return provider_retry_waits_;
}

double Session::cost_usd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_.cost_usd();
}

double Session::cache_savings_usd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_savings_usd_;
}

// Cuts the record's usage down to two token counts for each model, as JSON text. A missing count
// becomes 0, and usage that does not parse as an object gives "{}".
std::string Session::usage_summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const json usage = json::parse(record_.usage_json(), nullptr, false);
  json out = json::object();
  if (usage.is_object()) {
    for (const auto& [model, entry] : usage.items()) {
      out[model] = {{"prompt_tokens", entry.value("prompt_tokens", std::int64_t{0})},
                    {"completion_tokens", entry.value("completion_tokens", std::int64_t{0})}};
    }
  }
  return out.dump();
}

// Gives a provider's error the message key the page can translate, for a refused key and for a
// rate limit. Other errors keep the provider's text without a key. The chapter numbers are used
// only for the rate limit.
Failure Session::failure_of(const ProviderError& error, std::size_t current, std::size_t total, std::size_t done) const {
  Failure f = Failure::plain(error.text);
  if (error.status == std::optional<long>(401) || error.error_class == "AuthenticationError") {
    f.error_key = "error.auth.invalidKey";
    f.params = {{"detail", error.text}};
  } else if (error.status == std::optional<long>(429)) {
    f.error_key = "error.outage.rateLimited";
    f.params = {{"current", std::to_string(current)}, {"total", std::to_string(total)}, {"done", std::to_string(done)},
                {"detail", error.text}};
  }
  return f;
}

// Leaves a summary of the failed run in the book folder. Must not be called with mutex_ held,
// since the getters used here lock it one after another.
void Session::record_failure(std::size_t chapters_written, std::size_t total_chapters, std::size_t blocks_rescued) {
  // Without a folder the run failed before the book was found, and there is nowhere to write.
  if (source_.folder.empty()) return;
  json failure = {{"job_id", r_.job_id},
                  {"model", r_.model.value_or("")},
                  {"chapters_written", chapters_written},
                  {"total_chapters", total_chapters},
                  {"cost_usd", cost_usd()},
                  {"cost_estimate_usd", r_.cost_estimate_usd ? json(*r_.cost_estimate_usd) : json(nullptr)},
                  {"wrong_language_chapters", 0},
                  {"critic_failed", 0},
                  {"rate_limit_waits", rate_limit_waits()},
                  {"provider_retry_waits", provider_retry_waits()},
                  {"blocks_rescued", blocks_rescued}};
  // Only logged if it fails: the run has failed already, and its own error is the one to report.
  if (auto written = write_atomic(source_.folder / book_files::kRunFailure, failure.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    log::write("job {}: {}", r_.job_id, written.error());
}

}  // namespace engine::translate
