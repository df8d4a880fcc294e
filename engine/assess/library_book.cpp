/*
 * Reads what an earlier translation left in a book folder and reports it chapter by chapter.
 * library_book_folder tells whether an EPUB path belongs to the library at all; library_fields
 * then turns the folder's JSON records into chapter choices and glossary scope. It shares one
 * template with the public chapter_states, which looks at the translated files themselves. A
 * record that is absent or malformed counts as no record, not as an error.
 */
#include "engine/assess/library_book.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/parallel.hpp"
#include "common/state_db_path.hpp"

namespace engine::assess {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// An unopenable file gives nullopt, an empty one an empty string; chapter_states relies on that
// difference to tell "unknown" from "translated".
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::optional<json> read_object(const fs::path& file) {
  const auto text = read_text(file);
  if (!text) return std::nullopt;
  // With exceptions switched off, broken JSON comes back as a discarded value instead of throwing.
  // Arrays and scalars are refused too, so callers can go straight to find on an object.
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Matches don't overlap, since the search resumes behind the whole match: "aa" occurs twice in
// "aaaa". The needle must not be empty, or the search would never advance.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// These two overloads let the template below take scanned chapters as well as plain ones. A
// scanned chapter must have its pointer set.
const epub::Chapter& chapter_of(const ScannedChapter& s) { return *s.chapter; }
const epub::Chapter& chapter_of(const epub::Chapter& c) { return c; }

// What the last translation left of each chapter; `blocks` counts a chapter's blocks.
template <class Chapters, class Blocks>
std::vector<ChapterState> chapter_states(const fs::path& folder, const std::optional<json>& summary,
                                         const Chapters& chapters, Blocks blocks) {
  std::vector<ChapterState> states;
  std::map<std::string, bool> last_choices;
  if (summary) {
    if (const auto it = summary->find("chapter_overrides"); it != summary->end() && it->is_object()) {
      for (const auto& [sid, on] : it->items()) {
        // A bad entry is dropped on its own; the remaining choices still count.
        if (on.is_boolean() && contract::valid_chapter_id(sid)) last_choices[sid] = on.template get<bool>();
      }
    }
  }
  std::error_code ec;
  const fs::path translated = folder / contract::book_files::kChapters;
  // Either sign of a run, the summary or the folder of translated chapters, is enough to go on.
  // Only without both is the result empty, which callers read as never translated.
  if (!summary && !fs::is_directory(translated, ec)) return states;
  // Each chapter's translated file is read on its own; a long book has hundreds.
  states.resize(chapters.size());
  // The vector has its full size before the workers start and each worker writes only its own
  // element. The choices and chapters are only read, so no lock is needed.
  util::parallel_for(chapters.size(), util::worker_threads(), [&](std::size_t i) {
    const auto& s = chapters[i];
    const epub::Chapter& c = chapter_of(s);
    ChapterState& state = states[i];
    // Each pass needs its own error code, because the outer one would be shared between threads.
    std::error_code error;
    const std::size_t total = blocks(s);
    state.total_blocks = total;
    const fs::path file = contract::translated_chapter_path(folder, c.sid);
    if (total == 0) {
      state.prior_state = "no_text";
    } else if (fs::exists(file, error)) {
      const auto text = read_text(file);
      if (!text) {
        state.prior_state = "unknown";
      } else {
        // The attribute may occur more often than the blocks counted, so the cap keeps
        // unchanged_blocks within total_blocks. With 12 blocks, 0 marks give "translated", 3 give
        // "gaps" and 12 or more give "unchanged_selected".
        const std::size_t untranslated =
            std::min(total, count_of(*text, std::string(epub::kUntranslatedAttribute) + "=\"true\""));
        state.prior_state = untranslated == 0 ? "translated" : (untranslated >= total ? "unchanged_selected" : "gaps");
        state.unchanged_blocks = untranslated;
      }
    } else {
      // Without a translated file, the recorded choice outranks the chapter's default: a chapter
      // switched on in the last run is "missing" even if it would be skipped by default.
      const auto choice = last_choices.find(c.sid);
      const bool was_included = choice != last_choices.end() ? choice->second : !c.default_skip;
      if (!was_included) state.prior_state = "unchanged_skipped";
      else if (!summary && c.default_skip) state.prior_state = "unchanged_unknown";
      else state.prior_state = "missing";
    }
  });
  return states;
}

}  // namespace

std::vector<ChapterState> chapter_states(const fs::path& folder, const std::vector<epub::Chapter>& chapters) {
  return chapter_states(folder, read_object(folder / contract::book_files::kProductionSummary), chapters,
                        [](const epub::Chapter& c) { return c.blocks; });
}

std::optional<fs::path> library_book_folder(const fs::path& epub) {
  if (epub.filename() != contract::book_files::kSource) return std::nullopt;
  const fs::path folder = epub.parent_path();
  if (!contract::valid_epub_id(folder.filename().string())) return std::nullopt;
  const auto db = util::state_db_path();
  const auto data = db ? util::data_folder(*db) : std::nullopt;
  if (!data) return std::nullopt;
  std::error_code ec1, ec2;
  // Resolving links and relative parts lets two spellings of one folder compare equal. Both paths
  // must exist; a failure on either side means the book is not treated as part of the library.
  const fs::path a = fs::canonical(folder.parent_path(), ec1);
  // An empty data folder stands for the current directory, since an empty path cannot be resolved.
  const fs::path b = fs::canonical(data->empty() ? fs::path(".") : *data, ec2);
  if (ec1 || ec2 || a != b) return std::nullopt;
  return folder;
}

LibraryFields library_fields(const fs::path& folder, const std::vector<ScannedChapter>& chapters) {
  LibraryFields out;
  const auto summary = read_object(folder / contract::book_files::kProductionSummary);

  // The last run's choices, as the translation recorded them; only valid chapter ids.
  std::map<std::string, bool> last_choices;
  if (summary) {
    if (const auto it = summary->find("chapter_overrides"); it != summary->end() && it->is_object()) {
      for (const auto& [sid, on] : it->items()) {
        if (on.is_boolean() && contract::valid_chapter_id(sid)) last_choices[sid] = on.get<bool>();
      }
      // Left unset when no valid choice remains, so a reader never meets an empty map here.
      if (!last_choices.empty()) out.chapter_overrides = last_choices;
    }
  }

  // A glossary built from part of the book says which part; without that record it
  // was built from the chapters included by default.
  if (const auto glossary = read_object(folder / contract::book_files::kGlossary)) {
    // A recorded scope is kept even if it ends up empty; only a missing or non-array record falls
    // back to the default chapters that have blocks. Without a readable glossary the scope stays
    // unset.
    std::vector<std::string> scope;
    if (const auto it = glossary->find("glossary_scope"); it != glossary->end() && it->is_array()) {
      for (const auto& sid : *it) {
        if (sid.is_string() && contract::valid_chapter_id(sid.get<std::string>())) scope.push_back(sid.get<std::string>());
      }
    } else {
      for (const auto& s : chapters) {
        if (!s.chapter->default_skip && !s.blocks.empty()) scope.push_back(s.chapter->sid);
      }
    }
    out.glossary_scope = std::move(scope);
  }

  // Hands on the summary already parsed above and counts the blocks found by the scan, not those
  // counted by the book reader.
  out.chapter_states = chapter_states(folder, summary, chapters, [](const ScannedChapter& s) { return s.blocks.size(); });
  return out;
}

}  // namespace engine::assess
