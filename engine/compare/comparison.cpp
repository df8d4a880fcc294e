#include "engine/compare/comparison.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/json_writer.hpp"
#include "common/parallel.hpp"
#include "engine/assess/library_book.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/compare/book.hpp"
#include "engine/compare/edits.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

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

// Small parts as a map-backed document writes them: members in key order.
void append_sorted(std::string& out, const json& value) {
  out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_failure(std::string& out, std::string_view error) {
  out.assign(1, '{');
  util::json_text::append_key(out, "error", true);
  util::json_text::append_string(out, error);
  out += R"(,"ok":false})";
}

// One chapter's member of the reply; no text for a chapter the reply leaves out.
struct ChapterPart {
  std::string text;
  bool translated = false;
  bool polished = false;
};

ChapterPart chapter_part(const fs::path& folder, const epub::Chapter& c, const assess::ChapterState* state) {
  namespace text = util::json_text;
  const auto translation = read_pass_chapter(folder, Pass::Translate, c.sid);
  const auto polish = read_pass_chapter(folder, Pass::Polish, c.sid);
  ChapterPart part;
  part.translated = translation.has_value();
  part.polished = polish.has_value();
  std::string& out = part.text;
  out.reserve(c.source_xhtml.size() + (translation ? translation->size() : 0) + (polish ? polish->size() : 0) + 512);
  out += '{';
  text::append_key(out, "chapter_id", true);
  text::append_string(out, c.sid);
  text::append_key(out, "href");
  text::append_string(out, c.path);
  text::append_key(out, "name");
  text::append_string(out, c.label);
  if (polish) {
    text::append_key(out, "polished_html");
    text::append_string(out, *polish);
  }
  text::append_key(out, "safe_id");
  text::append_string(out, c.sid);
  // The page's block model, not the translation's (`c.blocks`): the two count differently.
  text::append_key(out, "source_blocks");
  out += std::to_string(block_count(c.source_xhtml));
  text::append_key(out, "source_html");
  text::append_string(out, c.source_xhtml);
  text::append_key(out, "state");
  text::append_string(out, state ? state->prior_state : std::string("unknown"));
  const bool counted = state && state->unchanged_blocks;
  if (counted) {
    text::append_key(out, "total_blocks");
    out += std::to_string(state->total_blocks);
  }
  if (translation) {
    text::append_key(out, "translated_html");
    text::append_string(out, *translation);
  }
  if (counted) {
    text::append_key(out, "unchanged_blocks");
    out += std::to_string(*state->unchanged_blocks);
  }
  out += '}';
  return part;
}

// head, the parts' texts separated by commas, tail: copied into one buffer of the final
// size side by side, which also spreads the first touch of its pages over the threads.
void join(std::string& out, std::string_view head, std::vector<ChapterPart>& parts, std::string_view tail) {
  std::vector<std::size_t> at(parts.size());
  std::size_t size = head.size();
  bool first = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].text.empty()) continue;
    if (!first) ++size;
    first = false;
    at[i] = size;
    size += parts[i].text.size();
  }
  out.resize_and_overwrite(size + tail.size(), [&](char* buffer, std::size_t n) noexcept {
    const auto copy = [&](std::size_t i) {
      if (parts[i].text.empty()) return;
      if (at[i] > head.size()) buffer[at[i] - 1] = ',';
      std::memcpy(buffer + at[i], parts[i].text.data(), parts[i].text.size());
    };
    std::memcpy(buffer, head.data(), head.size());
    try {
      util::parallel_for(parts.size(), util::worker_threads(), copy);
    } catch (...) {
      // Only the threads' set-up can fail, before any copy: copy on this one.
      for (std::size_t i = 0; i < parts.size(); ++i) copy(i);
    }
    std::memcpy(buffer + size, tail.data(), tail.size());
    return n;
  });
}

}  // namespace

// Written as text, every object's members in key order, so that the core can hand the
// reply (tens of megabytes for a long book) to the page as it stands.
std::string comparison(const std::vector<std::string>& args) {
  namespace text = util::json_text;
  std::string out;
  if (args.size() != 2) return append_failure(out, "usage: compare <epub_id>"), out;
  auto book = open_source_book(args[1]);
  if (!book) return append_failure(out, book.error()), out;
  const fs::path& folder = book->folder;

  // Saved edits first: a store that cannot be read fails the whole reply.
  json edits = json::object();
  for (const Pass pass : {Pass::Translate, Pass::Polish}) {
    auto saved = read_edits(folder, pass);
    if (!saved) return append_failure(out, saved.error()), out;
    edits[std::string(pass_name(pass))] = saved_edits_json(*saved);
  }

  const std::vector<epub::Chapter>& all = book->book->chapters;
  const auto states = assess::chapter_states(folder, all);
  // Each chapter's member is written on its own, side by side; the reply joins them in order.
  std::vector<ChapterPart> parts(all.size());
  util::parallel_for(all.size(), util::worker_threads(), [&](std::size_t i) {
    if (contract::valid_chapter_id(all[i].sid)) parts[i] = chapter_part(folder, all[i], i < states.size() ? &states[i] : nullptr);
  });
  bool translated = false, polished = false;
  for (const ChapterPart& part : parts) {
    translated = translated || part.translated;
    polished = polished || part.polished;
  }

  std::string tail = "],";
  // The saved edits keep the order the store gives them; the core sorts this small part.
  text::append_key(tail, "edits", true);
  tail += edits.dump(-1, ' ', false, json::error_handler_t::replace);
  tail += R"(,"ok":true)";
  if (json run = run_facts(read_object(folder / book_files::kPolishSummary), false); run.is_object()) {
    text::append_key(tail, "polish_run");
    append_sorted(tail, run);
  }
  text::append_key(tail, "polished");
  tail += polished ? "true" : "false";
  if (json run = run_facts(read_object(folder / book_files::kProductionSummary), true); run.is_object()) {
    text::append_key(tail, "run");
    append_sorted(tail, run);
  }
  const json meta = read_object(folder / book_files::kMeta);
  for (const auto& [key, from] : {std::pair{"source_language", "language"}, std::pair{"target_language", "target_language"}}) {
    if (meta.is_object() && meta.contains(from) && meta[from].is_string() && !meta[from].get<std::string>().empty()) {
      text::append_key(tail, key);
      text::append_string(tail, meta[from].get<std::string>());
    }
  }
  text::append_key(tail, "translated");
  tail += translated ? "true" : "false";
  tail += '}';

  join(out, R"({"chapters":[)", parts, tail);
  return out;
}

}  // namespace engine::compare
