#include "engine/compare/comparison.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/assess/library_book.hpp"
#include "engine/assess/scan.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/compare/book.hpp"
#include "engine/compare/edits.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

json read_object(const fs::path& file) {
  auto bytes = util::read_whole_file(file);
  if (!bytes) return json();
  json j = json::parse(*bytes, nullptr, false);
  return j.is_object() ? j : json();
}

// The run's facts as its summary recorded them; none when there is no summary.
json run_facts(const json& summary, bool translation) {
  if (!summary.is_object()) return json();
  json out = json::object();
  const char* keys[] = {"model", "mode", "intensity", "cost_usd", "started_at", "finished_at",
                        "translatable_chapters", "total_chapters"};
  for (const char* key : keys) {
    if (!translation && (std::string_view(key) == "translatable_chapters" || std::string_view(key) == "total_chapters"))
      continue;
    if (translation && std::string_view(key) == "intensity") continue;
    if (const auto it = summary.find(key); it != summary.end() && !it->is_null()) out[key] = *it;
  }
  return out;
}

std::size_t block_count(const std::string& xhtml) {
  auto chapter = chapter_blocks(xhtml);
  return chapter ? chapter->blocks.size() : 0;
}

}  // namespace

json comparison(const std::vector<std::string>& args) {
  if (args.size() != 2) return failure("usage: compare <epub_id>");
  auto book = open_source_book(args[1]);
  if (!book) return failure(book.error());
  const fs::path& folder = book->folder;

  const auto scanned = assess::scan_book(*book->book);
  const auto fields = assess::library_fields(folder, scanned);
  json chapters = json::array();
  bool translated = false, polished = false;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    const epub::Chapter& c = *scanned[i].chapter;
    if (!contract::valid_chapter_id(c.sid)) continue;
    json ch{{"chapter_id", c.sid}, {"safe_id", c.sid}, {"name", c.label}, {"href", c.path}};
    const auto* state = i < fields.chapter_states.size() ? &fields.chapter_states[i] : nullptr;
    ch["state"] = state ? state->prior_state : std::string("unknown");
    ch["source_html"] = c.source_xhtml;
    ch["source_blocks"] = block_count(c.source_xhtml);
    if (auto t = read_pass_chapter(folder, Pass::Translate, c.sid)) {
      translated = true;
      ch["translated_html"] = std::move(*t);
    }
    if (auto p = read_pass_chapter(folder, Pass::Polish, c.sid)) {
      polished = true;
      ch["polished_html"] = std::move(*p);
    }
    if (state && state->unchanged_blocks) {
      ch["unchanged_blocks"] = *state->unchanged_blocks;
      ch["total_blocks"] = state->total_blocks;
    }
    chapters.push_back(std::move(ch));
  }

  json edits = json::object();
  for (const Pass pass : {Pass::Translate, Pass::Polish}) {
    auto saved = read_edits(folder, pass);
    if (!saved) return failure(saved.error());
    edits[std::string(pass_name(pass))] = saved_edits_json(*saved);
  }

  json out{{"ok", true}, {"translated", translated}, {"polished", polished}, {"chapters", std::move(chapters)},
           {"edits", std::move(edits)}};
  const json meta = read_object(folder / book_files::kMeta);
  for (const auto& [key, from] : {std::pair{"source_language", "language"}, std::pair{"target_language", "target_language"}}) {
    if (meta.is_object() && meta.contains(from) && meta[from].is_string() && !meta[from].get<std::string>().empty())
      out[key] = meta[from];
  }
  if (json run = run_facts(read_object(folder / book_files::kProductionSummary), true); run.is_object()) out["run"] = run;
  if (json run = run_facts(read_object(folder / book_files::kPolishSummary), false); run.is_object())
    out["polish_run"] = run;
  return out;
}

}  // namespace engine::compare
