/*
 * Polishes one chapter of an already translated book and writes it, with its cost and size
 * figures, to a folder of its own. The settings are checked first, then every chapter is measured,
 * both to choose one and to total the book. The chosen draft goes through the same polish_chapter
 * call as other polishing. Progress and spending live in a record shared with the sender under one
 * mutex. The row is marked complete only after the files are written.
 */
#include "engine/polish/preview.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/job_extra.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/languages.hpp"
#include "common/paths.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/polish/book.hpp"
#include "engine/polish/chapter.hpp"
#include "engine/polish/prompt.hpp"
#include "engine/polish/sender.hpp"
#include "engine/polish/texts.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

// A chapter this long shows what the editor does; the first one that is gets chosen.
constexpr std::size_t kPreviewWords = 400;
// These two strings go into the summary to tell whether the chapter met the word threshold or was
// merely the longest there was.
constexpr std::string_view kFirstMeetingThreshold = "first_chapter_meeting_threshold";
constexpr std::string_view kLongestAvailable = "longest_available_no_chapter_met_threshold";
constexpr std::string_view kTranslatedChapter = "translated_chapter.xhtml";

// A rough estimate of four characters to a token, rounded up: 0 gives 0, 1 gives 1, and 10 gives
// 13 / 4 = 3.
std::size_t tokens_of(std::size_t chars) { return (chars + 3) / 4; }

// Words come from the plain text and decide which chapter is chosen. Chars come from the markup,
// tags included, and feed the token estimate.
struct Measure {
  std::size_t words = 0;
  std::size_t chars = 0;  // of the blocks' markup, as the editor is sent them
};

// A chapter that does not parse measures zero, so it can never meet the threshold and adds nothing
// to the book's totals.
Measure measure(std::string_view xhtml) {
  Measure m;
  auto doc = epub::parse_xhtml(xhtml);
  if (!doc) return m;
  for (xmlNode* b : epub::segment(doc->get())) {
    m.words += epub::word_count(epub::plain_text(b));
    m.chars += epub::inner_markup(doc->get(), b).size();
  }
  return m;
}

// What the translation cost, from the summary in the book's own folder, not the one the preview
// writes in its subfolder. A missing file, broken JSON or a cost that is no number gives 0.0, so
// the preview goes on without it.
double summary_cost(const fs::path& folder) {
  const json summary = json::parse(util::read_whole_file(folder / book_files::kProductionSummary).value_or(""), nullptr,
                                   false);
  const auto it = summary.is_object() ? summary.find("cost_usd") : summary.end();
  return it != summary.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Returns nullopt both when the preview is complete and when it was stopped. Only the complete
// case reaches finish_complete, so a stopped run leaves the row unfinished. The intensity and the
// model are checked before the book is opened.
std::optional<Failure> run_polish_preview(const JobRequest& request, JobRecord& record, const JobContext& context,
                                          const StopToken& stop) {
  PolishOptions o = options_of(request.line);
  if (!valid_intensity(o.intensity))
    return Failure::plain(fmt::format(fmt::runtime(texts::kUnknownIntensity), util::debug_quoted(o.intensity)));
  auto route = usable_route(o.model, context.client);
  if (!route) return route.error();
  // Guards record and progress. The sender gets the same mutex, because it works on the record
  // too.
  std::mutex record_mutex;
  state::RunProgress progress;
  // Copies the record's figures into progress and saves it. The caller must hold record_mutex. A
  // failed save is only logged, since losing a progress update should not end the preview.
  const auto write = [&] {
    progress.cost_usd = record.cost_usd();
    progress.usage_by_model = record.usage_json();
    progress.extra = record.extra_json();
    if (auto written = context.store.update_run(request.job_id, progress); !written)
      log::write("cannot record job {}: {}", request.job_id, written.error());
  };
  // Takes record_mutex itself, and the mutex is not recursive, so it must not be called with the
  // lock held. This is why the block that sets the chapter's figures closes before the next phase
  // begins.
  const auto phase = [&](const char* id, std::string_view label, const char* key) {
    std::lock_guard<std::mutex> lock(record_mutex);
    progress.phase = id;
    progress.phase_label = std::string(label);
    record.set_phase_key(key);
    write();
  };
  phase("reading_epub", texts::kReadingBook, "phase.readingEpub");
  auto opened = open_translated_book(o.epub_id, context.data_folder, false);
  if (!opened) return opened.error();
  TranslatedBook book = std::move(*opened);
  if (stop.stop_requested()) return std::nullopt;

  std::vector<std::string> drafts;
  // Points into book.chapters, so that vector must not change while the preview runs.
  const TranslatedChapter* chosen = nullptr;
  std::string chosen_draft;
  Measure chosen_measure, book_measure;
  std::string_view reason = kFirstMeetingThreshold;
  // Goes on after a chapter is chosen, because the totals need the whole book. With chapters of
  // 120, 450 and 900 words the second is chosen, the first to reach 400, not the longest.
  for (const TranslatedChapter& c : book.chapters) {
    // A draft that cannot be read counts as empty and does not end the preview.
    std::string draft = util::read_whole_file(c.draft).value_or("");
    const Measure m = measure(draft);
    book_measure.words += m.words;
    book_measure.chars += m.chars;
    if (!chosen && m.words >= kPreviewWords) {
      chosen = &c;
      chosen_draft = std::move(draft);
      chosen_measure = m;
    }
  }
  // Reads the drafts a second time, since the first pass kept only a draft that met the threshold.
  if (!chosen) {
    reason = kLongestAvailable;
    for (const TranslatedChapter& c : book.chapters) {
      std::string draft = util::read_whole_file(c.draft).value_or("");
      const Measure m = measure(draft);
      // The first chapter is taken even at zero words. After it only a strictly longer one wins,
      // so of 120, 300 and 300 words the second is chosen.
      if (!chosen || m.words > chosen_measure.words) {
        chosen = &c;
        chosen_draft = std::move(draft);
        chosen_measure = m;
      }
    }
  }
  {
    // Set before the phase change, so the update that announces the polishing already carries the
    // chapter's name and word count.
    std::lock_guard<std::mutex> lock(record_mutex);
    record.set(contract::job_extra::kPreviewChapterName, chosen->chapter->label);
    record.set(contract::job_extra::kPreviewWordCount, static_cast<std::int64_t>(chosen_measure.words));
    progress.total_chapters = 1;
    progress.current_chapter = 1;
  }
  phase("polishing", texts::kPolishing, "phase.polishing");

  PassageSettings settings;
  settings.base = request_base(o, *route);
  settings.base.system = system_prompt(o.target, o.intensity, o.custom_instructions);
  settings.max_tokens_cap = pricing::PriceTable::builtin().output_cap(route->model);
  // A language with no known tag passes an empty one on.
  settings.quotes = translate::quotes_in_force(util::language_tag(o.target).value_or(""));
  Sender sender(request, record, context, record_mutex, 1,
                std::make_unique<translate::ExchangeLog>(book.folder / book_files::kExchangeLog,
                                                         context.client.settings().secrets));
  const SendRequest send = [&](const providers::ChatRequest& r, std::string_view caller, int attempt) {
    return sender.send(*route, r, caller, attempt, stop);
  };
  auto polished = polish_chapter(chosen_draft, "", settings, send);
  if (!polished) {
    // Nothing has been written to the preview folder yet, so an earlier preview stays as it was.
    if (polished.error().kind == providers::ProviderErrorKind::Cancelled) return std::nullopt;
    return Failure::plain(polished.error().text);
  }

  const fs::path folder = book.folder / book_files::kPolishPreview;
  if (auto ec = util::ensure_private_folder(folder))
    return Failure::plain(fmt::format(fmt::runtime(translate::kCannotWriteFile), folder.string(), ec.message()));
  const std::string& sid = chosen->chapter->sid;
  double cost = 0;
  {
    // The record is shared with the sender, so the cost is read under the lock once and the copy
    // goes into the summary.
    std::lock_guard<std::mutex> lock(record_mutex);
    cost = record.cost_usd();
  }
  // Holds the chapter's and the book's sizes side by side so that the cost can be scaled. A
  // chapter of 8,000 characters is 2,000 tokens and a book of 400,000 is 100,000, so the book is
  // 50 times the chapter.
  const json summary = {{"job_id", request.job_id},
                        {"model", route->model},
                        {"intensity", o.intensity},
                        {"preview_chapter_sid", sid},
                        {"preview_chapter_name", chosen->chapter->label},
                        {"preview_selection_reason", reason},
                        {"preview_word_count", chosen_measure.words},
                        {"preview_chapter_tokens", tokens_of(chosen_measure.chars)},
                        {"total_book_words", book_measure.words},
                        {"total_book_tokens", tokens_of(book_measure.chars)},
                        {"cost_usd", cost},
                        {"translation_cost_usd", summary_cost(book.folder)},
                        {"one_time_cost_usd", 0.0},
                        {"passages_kept_draft", polished->kept.total()}};
  // The chapters first and the summary last: a summary on disk names files that are there.
  for (const auto& [name, bytes] : {std::pair<std::string, const std::string*>{std::string(kTranslatedChapter), &chosen_draft},
                                    {sid + std::string(book_files::kChapterExtension), &polished->xhtml}}) {
    // Writes the draft under a fixed name and the polished text under the chapter's id, so both
    // versions can be compared.
    if (auto written = translate::write_atomic(folder / name, *bytes); !written) return Failure::plain(written.error());
  }
  if (auto written = translate::write_atomic(folder / book_files::kProductionSummary,
                                             summary.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    return Failure::plain(written.error());

  state::RunProgress final_progress;
  {
    // Sets the final state without write(), because finish_complete saves it together with the
    // completion. The copy lets the store be called after the lock is released.
    std::lock_guard<std::mutex> lock(record_mutex);
    progress.phase = "done";
    progress.phase_label = "Done";
    record.set_phase_key("phase.polishPreviewReady");
    progress.cost_usd = record.cost_usd();
    progress.usage_by_model = record.usage_json();
    progress.extra = record.extra_json();
    final_progress = progress;
  }
  // The files are already in place, so a row that cannot be saved is logged and the preview still
  // counts as done.
  if (auto finished = context.store.finish_complete(request.job_id, std::nullopt, final_progress); !finished)
    log::write("cannot record job {}: {}", request.job_id, finished.error());
  log::notef("polish preview {} complete: {}", request.job_id, sid);
  return std::nullopt;
}

}  // namespace engine::polish
