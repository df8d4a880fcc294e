/*
 * Turns the facts of a scanned book into a list of signals and reduces that list to one verdict. A
 * single pass over the chapters gathers totals and the chapters worth naming; fixed thresholds
 * then decide which signals are added, in display order. Chapters skipped by default show only
 * that the book has text and stay out of the totals. Each signal carries a plain text as well as
 * keys and parameters for a translated one.
 */
#include "engine/assess/findings.hpp"

#include <cmath>

#include <fmt/args.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/assess/texts.hpp"

namespace engine::assess {

namespace {

using json = nlohmann::ordered_json;

json signal(const SignalText& text, std::string_view severity, std::string_view detail_key, json params,
            json chapters = json::array()) {
  std::string detail(text.detail);
  // The plain detail takes the parameters in the order the catalogue text names them.
  if (detail.find("{}") != std::string::npos) {
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    // Arguments are added in this fixed order whatever the order in params: pct 12 and count 3
    // fill the first two "{}" with 12 and 3. Names that are absent are passed over.
    for (const char* name : {"pct", "count", "skipped"}) {
      if (params.contains(name)) args.push_back(params[name].dump());
    }
    // If the text has more placeholders than there are arguments, formatting throws before the
    // assignment and detail keeps its unformatted text.
    try {
      detail = fmt::vformat(detail, args);
    } catch (const fmt::format_error&) {
    }
  }
  return json{{"key", text.key},
              {"severity", severity},
              {"title", text.title},
              {"title_key", fmt::format("assess.signal.{}.title", text.key)},
              {"detail", detail},
              {"detail_key", fmt::format("assess.signal.{}.{}", text.key, detail_key)},
              {"params", std::move(params)},
              {"chapters", std::move(chapters)}};
}

int percent(std::size_t part, std::size_t whole) {
  // An empty whole gives 0 instead of a division by zero. Halves round up, so 3 of 200 bytes, 1.5
  // percent, become 2.
  return whole == 0 ? 0 : static_cast<int>(std::lround(100.0 * static_cast<double>(part) / static_cast<double>(whole)));
}

}  // namespace

json findings(const BookFacts& facts) {
  const auto& chapters = *facts.chapters;
  json signals = json::array();
  std::size_t with_text = 0, included = 0, text_bytes = 0, unreachable = 0, nonprose = 0, notes = 0;
  json unreachable_chapters = json::array(), large = json::array();
  for (const auto& s : chapters) {
    // A chapter whose text is all unreachable still counts as having text; one with neither is
    // ignored.
    if (s.blocks.empty() && s.unreachable_bytes == 0) continue;
    ++with_text;
    if (s.chapter->default_skip) continue;
    ++included;
    text_bytes += s.text_bytes;
    unreachable += s.unreachable_bytes;
    nonprose += s.nonprose_bytes;
    notes += s.note_refs;
    // Smaller amounts are not listed by chapter but have already gone into the book's total.
    if (s.unreachable_bytes >= kUnreachableChapterBytes)
      unreachable_chapters.push_back(
          json{{"name", s.chapter->label},
               {"detail", fmt::format(fmt::runtime(kChapterUnreachable), s.unreachable_bytes)},
               {"detail_key", "assess.chapterDetail.unreachable"},
               {"detail_params", json{{"chars", s.unreachable_bytes}}}});
    if (s.chapter->chars > kLargeChapterBytes) {
      // Both figures round up: a chapter of 102401 bytes is shown as 101 KB in 4 pieces.
      const std::size_t kb = (s.chapter->chars + 1023) / 1024;
      const std::size_t pieces = (s.chapter->chars + kPieceBytes - 1) / kPieceBytes;
      large.push_back(json{{"name", s.chapter->label},
                           {"detail", fmt::format(fmt::runtime(kChapterLarge), kb, pieces)},
                           {"detail_key", "assess.chapterDetail.large"},
                           {"detail_params", json{{"kb", kb}, {"batches", pieces}}}});
    }
  }

  // Without text the other findings have nothing to measure, so this one stands alone.
  if (with_text == 0) {
    signals.push_back(signal(kEmptyBook, "red", "detail", json::object()));
    return signals;
  }
  if (included == 0)
    signals.push_back(signal(kAllSkipped, "red", "detail", json{{"count", chapters.size()}}));
  if (facts.monolith && facts.monolith->is_monolith) signals.push_back(signal(kMonolith, "yellow", "detail", json::object()));
  const int unreachable_pct = percent(unreachable, text_bytes);
  // Needs both the share of the whole book and at least one listed chapter, so small losses spread
  // thinly over many chapters raise nothing.
  if (unreachable_pct >= kUnreachablePassPct && !unreachable_chapters.empty()) {
    const bool refuse = unreachable_pct >= kUnreachableRefusePct;
    signals.push_back(signal(refuse ? kUnreachableRefuse : kUnreachablePass, refuse ? "red" : "yellow",
                             refuse ? "detailRefuse" : "detailPass",
                             json{{"pct", unreachable_pct}, {"count", unreachable_chapters.size()}},
                             unreachable_chapters));
  }
  if (!large.empty())
    signals.push_back(signal(kLargeChapters, "yellow", "detail", json{{"count", large.size()}}, large));
  if (facts.fixed_layout) signals.push_back(signal(kFixedLayout, "yellow", "detail", json::object()));
  // Without the first test a book with no included text would pass, as 0 >= 0 holds.
  if (text_bytes > 0 && static_cast<double>(nonprose) >= kNonproseShare * static_cast<double>(text_bytes))
    signals.push_back(signal(kNonprose, "yellow", "detail", json{{"pct", percent(nonprose, text_bytes)}}));
  if (notes >= kManyNotesCount) signals.push_back(signal(kManyNotes, "yellow", "detail", json{{"count", notes}}));
  return signals;
}

std::string verdict_of(const json& signals) {
  std::string verdict = "green";
  for (const auto& s : signals) {
    // One red settles the verdict at once. Any other severity, even a missing one, makes it
    // yellow, and only an empty list stays green.
    if (s.value("severity", "") == "red") return "red";
    verdict = "yellow";
  }
  return verdict;
}

}  // namespace engine::assess
