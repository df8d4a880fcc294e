/*
 * Produces a one-chapter sample of a book's translation: it picks a chapter, translates it,
 * optionally polishes it, and writes a small EPUB with a JSON summary into the book's preview
 * folder. The session carries the options, the opened book, the running cost and the job record
 * from step to step, so the request check, opening the book and preparing the prompt must come in
 * that order before any chapter is sent. A stop and a finished run both return nothing; a failure
 * is returned to the caller. Polishing and an extra check come in as optional passes.
 */
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/paths.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/translate/glossary_run.hpp"
#include "engine/translate/run.hpp"
#include "engine/translate/session.hpp"
#include "engine/translate/texts.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/job_extra.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

// A chapter this long shows the translation's voice; the first one that is gets chosen.
constexpr std::size_t kPreviewWords = 400;
// These two values go into the summary as the reason for the chapter's choice.
constexpr std::string_view kFirstMeetingThreshold = "first_chapter_meeting_threshold";
constexpr std::string_view kLongestAvailable = "longest_available_no_chapter_met_threshold";
constexpr std::string_view kNothingToPreview = "No chapter of this book has text to preview.";

// The translation a polished sample was made from.
constexpr std::string_view kTranslatedChapter = "translated_chapter.xhtml";

// Estimates one token per four characters, rounded up: 0 gives 0, 4 gives 1 and 5 gives 2.
std::size_t tokens_of(std::size_t chars) { return (chars + 3) / 4; }

}  // namespace

std::optional<Failure> run_preview(const JobRequest& request, JobRecord& record, const JobContext& context,
                                   const StopToken& stop, const BookPasses& passes) {
  Session s(request, record, context, stop);
  if (auto failure = s.check_request()) return failure;
  if (passes.check) {
    if (auto failure = passes.check(s)) return failure;
  }
  if (stop.stop_requested()) return std::nullopt;
  if (auto failure = s.open_book()) return failure;
  if (stop.stop_requested()) return std::nullopt;

  const epub::Chapter* chosen = nullptr;
  std::string_view reason = kFirstMeetingThreshold;
  std::size_t book_words = 0;
  std::size_t book_chars = 0;
  // The loop runs on after a chapter is chosen, because the word and character totals cover every
  // included chapter that has blocks.
  for (const epub::Chapter& c : s.book().chapters) {
    if (!s.included(c) || c.blocks == 0) continue;
    book_words += c.words;
    book_chars += c.chars;
    if (!chosen && c.words >= kPreviewWords) chosen = &c;
  }
  // No chapter reached the threshold, so the longest one serves. The strict comparison keeps the
  // earlier of equals: 120, 350 and 350 words choose the second chapter.
  if (!chosen) {
    reason = kLongestAvailable;
    for (const epub::Chapter& c : s.book().chapters) {
      if (s.included(c) && c.blocks > 0 && (!chosen || c.words > chosen->words)) chosen = &c;
    }
  }
  if (!chosen) return Failure::plain(std::string(kNothingToPreview));

  const fs::path folder = s.source().folder / book_files::kPreview;
  std::error_code ec;
  fs::remove_all(folder, ec);  // an earlier preview is replaced whole
  ec = util::ensure_private_folder(folder / book_files::kChapters);
  if (ec) return Failure::plain(fmt::format(fmt::runtime(texts::kCannotRegister), ec.message()));
  // The book's own prompt record stays the last translation's. The book's own glossary serves when it has one; else the preview builds its own,
  // beside the preview and nowhere else.
  fs::path glossary = s.source().folder / book_files::kGlossary;
  // An error while looking for the file is not taken as absence: the book's own path is kept, and
  // no second glossary is built.
  if (!fs::exists(glossary, ec) && !ec) {
    glossary = folder / book_files::kGlossary;
    // No batch answerer is passed, so the glossary's requests go out one by one.
    if (auto failure = ensure_glossary(s, glossary)) return failure;
    if (stop.stop_requested()) return std::nullopt;
  }
  if (auto failure = s.prepare_prompt(glossary, folder)) return failure;

  s.set_workers(1);
  const json params = {{"chapter", chosen->label}};
  // The record describes a book of one chapter: the lists hold a single entry and the total is 1,
  // while the done list starts empty and receives index 0 at the end.
  s.edit([&](JobRecord& r, state::RunProgress& p) {
    r.set(contract::job_extra::kPreviewChapterName, chosen->label);
    r.set(contract::job_extra::kPreviewWordCount, static_cast<std::int64_t>(chosen->words));
    r.set(contract::job_extra::kChapterLabels, json::array({chosen->label}));
    r.set(contract::job_extra::kChapterSids, json::array({chosen->sid}));
    r.set(contract::job_extra::kDoneIndices, json::array());
    r.set(contract::job_extra::kChaptersDone, 0);
    p.total_chapters = 1;
    p.current_chapter = 1;
  });
  s.phase("translating", fmt::format(fmt::runtime(texts::kPreviewChapter), chosen->label), "phase.previewChapter", &params);

  const SendRequest send = [&](const providers::ChatRequest& req, std::string_view caller, int attempt) {
    return s.send(req, caller, attempt, stop);
  };
  auto result = translate_chapter(chosen->source_xhtml, s.chapter_settings(), send);
  if (!result) {
    // A cancelled request is a stop, not a failure, so nothing is reported.
    if (result.error().kind == providers::ProviderErrorKind::Cancelled) return std::nullopt;
    return s.failure_of(result.error(), 1, 1, 0);
  }
  // Taken before polishing, so that the two costs can be told apart later. It still includes a
  // glossary built in this run, which the summary subtracts.
  const double translation_cost = s.cost_usd();
  // With a polish pass the sample shows the polished chapter; the translation it was
  // made from stays beside it.
  std::string shown = result->xhtml;
  json polish = nullptr;
  if (passes.preview_chapter) {
    auto polished = passes.preview_chapter(s, *chosen, result->xhtml, folder);
    // Checked before the result is looked at, so an error that comes with a stop is not recorded
    // as a failure.
    if (stop.stop_requested()) return std::nullopt;
    if (!polished) return polished.error();
    // An empty result means there was no polished version, and the translation stays the one
    // shown. Otherwise the pair holds the polished chapter and the polish details for the summary.
    if (*polished) {
      if (auto written = write_atomic(folder / kTranslatedChapter, result->xhtml); !written)
        return Failure::plain(written.error());
      shown = std::move((*polished)->first);
      polish = std::move((*polished)->second);
    }
  }
  s.phase("rebuilding_epub", texts::kBuildingPreview, "phase.buildingPreviewEpub");
  for (const auto& [name, text] :
       {std::pair<fs::path, std::string_view>{folder / book_files::kPreviewSourceChapter, chosen->source_xhtml},
        {contract::translated_chapter_path(folder, chosen->sid), shown}}) {
    if (auto written = write_atomic(name, text); !written) return Failure::plain(written.error());
  }
  OutputBook out;
  out.book = &s.book();
  out.source = &s.zip();
  out.target_tag = s.options().target_tag;
  out.chapters.emplace(chosen->path, shown);
  // Limits the reading order to the sample and makes write_output_epub give the file the preview
  // identifier. The other chapters stay in the archive in their source text.
  out.spine_only = std::set<std::string>{chosen->path};
  const fs::path epub = folder / book_files::kPreviewEpub;
  if (auto written = write_output_epub(out, epub); !written)
    return Failure::plain(fmt::format(fmt::runtime(texts::kCannotWriteOutput), written.error()));
  make_private(epub);

  json toggles = json::array();
  if (s.glossary_used()) toggles.push_back("glossary");
  if (!polish.is_null()) toggles.push_back("polish");
  const double cost = s.cost_usd();
  const std::size_t chapter_tokens = tokens_of(chosen->chars);
  // For example, 0.30 spent in all, 0.22 before polishing and 0.05 on a new glossary give a
  // translation cost of 0.17 and a polish cost of 0.08.
  json summary = {{"job_id", request.job_id},
                        {"model", s.route().model},
                        {"target_language", s.options().target},
                        {"preview_chapter_sid", chosen->sid},
                        {"preview_chapter_name", chosen->label},
                        {"preview_selection_reason", reason},
                        {"preview_word_count", chosen->words},
                        {"preview_chapter_tokens", chapter_tokens},
                        {"total_book_words", book_words},
                        {"total_book_tokens", tokens_of(book_chars)},
                        {"cost_usd", cost},
                        {"translation_cost_usd", translation_cost - s.glossary_built().value_or(0.0)},
                        {"glossary_mode", !s.glossary_used() ? "none" : s.glossary_built() ? "auto" : "reused"},
                        {"preview_toggles", toggles},
                        {"untranslated_blocks", result->untranslated},
                        {"blocks_rescued", result->resent},
                        {"usage_by_model", json::parse(s.usage_summary())}};
  if (!polish.is_null()) {
    summary["polish_cost_usd"] = cost - translation_cost;
    summary["polish"] = polish;
  }
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw.
  if (auto written = write_atomic(folder / book_files::kProductionSummary,
                                  summary.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    return Failure::plain(written.error());
  // The chapter counts as done only after the EPUB and the summary are written.
  s.edit([&](JobRecord& r, state::RunProgress&) {
    r.set_phase_key("phase.previewReady");
    r.set(contract::job_extra::kDoneIndices, json::array({0}));
    r.set(contract::job_extra::kChaptersDone, 1);
  });
  // The preview's files exist by now, so a record that cannot be saved is logged and not returned
  // as a failure.
  if (auto finished = s.finish(epub.string()); !finished)
    log::write("cannot record job {}: {}", request.job_id, finished.error());
  return std::nullopt;
}

}  // namespace engine::translate
