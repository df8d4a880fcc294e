/*
 * Turns a subcommand name into one call and writes its reply followed by a line feed. run_one_shot
 * looks first in kLandedAsText, whose handlers return finished text that goes out as it is, then
 * asks handler_for, which searches kLanded and falls back to a not-available reply for names found
 * only in kSubcommands. Replies built as documents share one way out, where failures are logged
 * and the document is serialised. A new subcommand needs its name in kSubcommands and its handler
 * in one of the two landed tables.
 */
#include "engine/oneshot/oneshot.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/assess/assess.hpp"
#include "engine/calibre/calibre.hpp"
#include "engine/collect/fetch_article.hpp"
#include "engine/collect/pile.hpp"
#include "engine/chapters/chapters.hpp"
#include "engine/compare/comparison.hpp"
#include "engine/compare/edits.hpp"
#include "engine/compare/export.hpp"
#include "engine/compare/paragraph_action.hpp"
#include "engine/compare/rebuild.hpp"
#include "engine/kepub/kepub.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/oneshot/glossary_files.hpp"
#include "engine/oneshot/name_audit.hpp"
#include "engine/oneshot/progress.hpp"
#include "engine/oneshot/structure_pass.hpp"
#include "engine/pdf/convert.hpp"
#include "engine/polish/assess.hpp"
#include "engine/proof/commands.hpp"
#include "common/errors.hpp"

namespace engine::oneshot {

namespace {

using json = nlohmann::ordered_json;
using Handler = std::function<json(const std::vector<std::string>& args)>;

// Names only: one missing here but present in a landed table would still run, yet subcommands()
// would not list it.
constexpr std::string_view kSubcommands[] = {
    "assess",          "calibre-list",       "convert-pdf",     "detect-chapters",    "fetch-article",
    "pile",            "resplit",            "audit-glossary-names", "count-occurrences", "save-glossary",
    "assess-polish",   "compare",            "export-bilingual", "save-chapter-edits", "save-book-edits",
    "clear-book-edits", "count-edits",       "paragraph-action", "rebuild-epub",       "compare-source",
    "edit-source",     "export-source",      "proof-flags",     "structure-pass",     "kepub",
};

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// Its pages read are progress lines on stderr, which the native core relays as they come.
json convert_pdf(const std::vector<std::string>& args) {
  // emit_progress has a fourth parameter with a default, which a plain function pointer would
  // lose, so a lambda makes the call and the descriptor stays 2.
  return pdf::run(args, [](std::string_view phase, std::int64_t done, std::int64_t total) {
    emit_progress(phase, done, total);
  });
}

// The subcommands whose work has landed, one line each.
const std::pair<std::string_view, json (*)(const std::vector<std::string>&)> kLanded[] = {
    {"assess", &assess::run},
    {"convert-pdf", &convert_pdf},
    {"detect-chapters", &chapters::detect_chapters},
    {"fetch-article", &collect::fetch_article},
    {"pile", &collect::run},
    {"resplit", &chapters::resplit},
    {"audit-glossary-names", &audit_glossary_names},
    {"count-occurrences", &count_occurrences},
    {"save-glossary", &save_glossary},
    {"assess-polish", &polish::assess},
    {"kepub", &kepub::run},
    {"save-chapter-edits", &compare::save_chapter_edits},
    {"save-book-edits", &compare::save_book_edits},
    {"clear-book-edits", &compare::clear_book_edits},
    {"count-edits", &compare::count_edits},
    {"rebuild-epub", &compare::rebuild_epub},
    {"export-bilingual", &compare::export_bilingual},
    {"paragraph-action", &compare::paragraph_action},
    {"compare-source", &proof::compare_source},
    {"edit-source", &proof::edit_source},
    {"proof-flags", &proof::proof_flags},
    {"export-source", &proof::export_source},
    {"structure-pass", &structure_pass},
};

// Those whose large replies are written as JSON text rather than built as a document.
using TextHandler = std::pair<std::string_view, std::string (*)(const std::vector<std::string>&)>;
// Their text skips the serialiser and the failure log in run_one_shot, so each handler must itself
// return one valid JSON document.
const TextHandler kLandedAsText[] = {
    {"calibre-list", &calibre::run},
    {"compare", &compare::comparison},
};

bool landed(std::string_view name) {
  const auto named = [&](const auto& entry) { return entry.first == name; };
  return std::ranges::any_of(kLanded, named) || std::ranges::any_of(kLandedAsText, named);
}

// The work of each subcommand lands with its own feature; until then it says so.
std::optional<Handler> handler_for(std::string_view name) {
  for (const auto& [sub, handler] : kLanded) {
    if (sub == name) return Handler(handler);
  }
  for (const std::string_view sub : kSubcommands) {
    if (sub != name) continue;
    // Captures sub, which views a string literal, rather than name, whose characters belong to the
    // caller and may be gone when the handler runs.
    return Handler([sub](const std::vector<std::string>&) {
      return failure(fmt::format(fmt::runtime(kNotAvailableYet), sub));
    });
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> subcommands() { return kSubcommands; }

std::vector<std::string_view> unavailable_subcommands() {
  std::vector<std::string_view> names;
  for (const std::string_view sub : kSubcommands) {
    if (!landed(sub)) names.push_back(sub);
  }
  return names;
}

int run_one_shot(const std::vector<std::string>& args, std::ostream& out) {
  json reply;
  const std::string name = args.empty() ? std::string() : args.front();
  const auto as_text = std::ranges::find(kLandedAsText, std::string_view(name), &TextHandler::first);
  try {
    // Must come before handler_for, which does not look in kLandedAsText and would answer
    // calibre-list and compare with the not-available reply.
    if (as_text != std::end(kLandedAsText)) {
      // The handler finishes before anything is written, so if it throws, the failure built below
      // is still the only document.
      out << as_text->second(args) << '\n' << std::flush;
      return 0;
    }
    if (auto handler = handler_for(name)) {
      reply = (*handler)(args);
    } else {
      reply = failure(fmt::format(fmt::runtime(kUnknownSubcommand), util::debug_quoted(name)));
    }
  } catch (const std::exception& e) {
    reply = failure(fmt::format(fmt::runtime(kSubcommandFailed), name, e.what()));
  }
  // A reply without ok counts as a success. This runs outside the try, so reply must be a JSON
  // object: value() throws on other types.
  if (!reply.value("ok", true)) log::line(reply.value("error", std::string()));
  // Invalid UTF-8 from the arguments is replaced: the reply must stay one JSON document.
  out << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  // The exit code is 0 for failures too; the outcome is told by ok in the reply.
  return 0;
}

}  // namespace engine::oneshot
