/*
 * Keeps the grades of each book and phase in one JSON file and changes them by reading the whole
 * file, altering the map and writing it back. load splits the file into readable books and entries
 * it could not read; a change by set or clear saves both, so it does not lose what it could not
 * understand. set and clear hold one mutex across that cycle, so two changes cannot overwrite each
 * other. The commands check their input, find the state database and go through the _at functions.
 */
#include "ratings/ratings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_write.hpp"
#include "common/clock.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/fd_io.hpp"
#include "common/json_store.hpp"
#include "common/state_db_path.hpp"
#include "book_folder/book_folder.hpp"

namespace ratings {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// One lock for every store file, created on first use. It orders the threads of this process only.
// It is not recursive, so load_for_change and save must not take it themselves.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

bool valid_rating(std::string_view r) { return r == "very_good" || r == "good" || r == "bad"; }
bool valid_phase(std::string_view p) { return p == "translate" || p == "polish"; }

std::optional<std::string> check_rating_and_phase(const std::string& rating, const std::string& phase) {
  if (!valid_rating(rating)) return fmt::format(fmt::runtime(kInvalidRating), rating);
  if (!valid_phase(phase)) return fmt::format(fmt::runtime(kInvalidPhase), phase);
  return std::nullopt;
}

// A text member that may be missing or null; none with `ok` false for another type.
std::optional<std::string> optional_text(const json& v, bool& ok) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) {
    ok = false;
    return std::nullopt;
  }
  return v.get<std::string>();
}

// Reads a grade from either form: the array [rating, rated_at, model, target_language] with
// exactly four places, such as ["good", 1700000000, null, "fr"], or an object with these names.
// The rating's text is not compared with the known grades, so an unknown one loads and is written
// back.
std::optional<Rating> rating_from(const json& v) {
  const json* rating = nullptr;
  const json* rated_at = nullptr;
  json model, language;
  if (v.is_array()) {
    if (v.size() != 4) return std::nullopt;
    rating = &v[0];
    rated_at = &v[1];
    model = v[2];
    language = v[3];
  } else if (v.is_object()) {
    if (auto it = v.find("rating"); it != v.end()) rating = &*it;
    if (auto it = v.find("rated_at"); it != v.end()) rated_at = &*it;
    model = v.value("model", json());
    language = v.value("target_language", json());
  } else {
    return std::nullopt;
  }
  if (!rating || !rating->is_string() || !rated_at || !rated_at->is_number()) return std::nullopt;
  // Both optional_text calls share this flag, so a number in either place refuses the grade.
  bool ok = true;
  Rating r{rating->get<std::string>(), rated_at->get<double>(), optional_text(model, ok), optional_text(language, ok)};
  if (!ok) return std::nullopt;
  return r;
}

// A grade slot: missing or null is none; anything unreadable fails the entry.
bool slot_from(const json& v, std::optional<Rating>& out) {
  if (v.is_null()) return true;
  out = rating_from(v);
  return out.has_value();
}

// Takes three forms: the pair [translate, polish], an object with those members, and a bare grade.
// One bad slot refuses the whole book, so load keeps the entire entry as unreadable instead of
// half of it. An object with none of these members is a book without grades.
std::optional<BookRatings> book_from(const json& v) {
  BookRatings b;
  if (v.is_array()) {
    if (v.size() != 2 || !slot_from(v[0], b.translate) || !slot_from(v[1], b.polish)) return std::nullopt;
    return b;
  }
  if (!v.is_object()) return std::nullopt;
  if (v.contains("rating") && !v.contains("translate") && !v.contains("polish")) {
    // The older form: one grade, the translation's.
    b.translate = rating_from(v);
    if (!b.translate) return std::nullopt;
    return b;
  }
  if (v.contains("translate") && !slot_from(v["translate"], b.translate)) return std::nullopt;
  if (v.contains("polish") && !slot_from(v["polish"], b.polish)) return std::nullopt;
  return b;
}

enum class Found { missing, store, damaged };

struct Loaded {
  Found found = Found::missing;
  Map map;
  std::vector<std::pair<std::string, json>> unreadable;  // kept verbatim
};

// Reports its outcome in found instead of an error. One bad entry goes to unreadable and the other
// books still load.
Loaded load(const fs::path& file) {
  Loaded out;
  auto text = util::read_whole_file(file);
  if (!text) {
    // Only a file that is not there counts as missing. Another error, such as a denied permission,
    // must not pass for an empty store, since the next save would then replace the grades.
    out.found = (text.error() == ENOENT || text.error() == ENOTDIR) ? Found::missing : Found::damaged;
    return out;
  }
  // A member whose own object names a key twice cannot be read; nlohmann would
  // silently keep the later value, so the parse callback notes such members.
  std::vector<std::optional<std::set<std::string>>> open;  // one per open object (none for arrays)
  std::string current;
  std::set<std::string> duplicated;
  const json doc = json::parse(
      *text,
      [&](int, json::parse_event_t event, json& parsed) {
        // For {"b1": {"rating": "good", "rating": "bad"}} the outer object makes depth 1 and b1
        // becomes current; the inner object makes depth 2, where the second rating fails to
        // insert, so b1 is noted. Repeats in deeper objects are charged to the same id. Arrays
        // push an entry too, which keeps the depth right.
        switch (event) {
          case json::parse_event_t::object_start: open.emplace_back(std::set<std::string>{}); break;
          case json::parse_event_t::array_start: open.emplace_back(std::nullopt); break;
          case json::parse_event_t::object_end:
          case json::parse_event_t::array_end:
            if (!open.empty()) open.pop_back();
            break;
          case json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            if (open.size() == 1) current = key;
            else if (!open.empty() && open.back() && !open.back()->insert(key).second) duplicated.insert(current);
            break;
          }
          case json::parse_event_t::value: break;
        }
        return true;
      },
      false);
  // With exceptions off, malformed text gives a discarded value, which is no object, so it counts
  // as damaged together with valid JSON of another type.
  if (!doc.is_object()) {
    out.found = Found::damaged;
    return out;
  }
  out.found = Found::store;
  for (const auto& [id, value] : doc.items()) {
    std::optional<BookRatings> b;
    if (!duplicated.contains(id)) b = book_from(value);
    if (b) out.map.insert_or_assign(id, std::move(*b));
    else out.unreadable.emplace_back(id, value);
  }
  return out;
}

ojson rating_json(const Rating& r) {
  ojson j = {{"rating", r.rating}, {"rated_at", std::isfinite(r.rated_at) ? ojson(r.rated_at) : ojson(nullptr)}};
  if (r.model) j["model"] = *r.model;
  if (r.target_language) j["target_language"] = *r.target_language;
  return j;
}

std::expected<void, std::string> save(const fs::path& file, const Map& map,
                                      const std::vector<std::pair<std::string, json>>& unreadable) {
  std::error_code ec;
  if (file.has_parent_path()) {
    ec = util::ensure_private_folder(file.parent_path());
    if (ec) return std::unexpected(util::os_error_text(ec.value()));
  }
  ojson doc = ojson::object();
  for (const auto& [id, b] : map) {
    // Every readable book is written as an object with named slots, so array and older entries
    // change form at the first save.
    ojson entry = ojson::object();
    if (b.translate) entry["translate"] = rating_json(*b.translate);
    if (b.polish) entry["polish"] = rating_json(*b.polish);
    doc[id] = std::move(entry);
  }
  for (const auto& [id, value] : unreadable) {
    // An id that is in the map wins: a new grade for a book replaces its unreadable entry.
    if (!map.contains(id)) doc[id] = value;
  }
  std::string bytes;
  try {
    // Built in memory before the file is touched, so a failure here leaves the old store as it
    // was.
    bytes = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {  // an id that is not UTF-8
    return std::unexpected(std::string(e.what()));
  }
  // The caller's lock makes this the file's only writer.
  if (auto written = util::write_file_atomic(file, bytes, {.mode = 0600, .exact_mode = true, .sole_writer = true});
      !written)
    return std::unexpected(util::os_error_text(written.error()));
  return {};
}

// Reads under the caller's lock; a damaged file is moved aside and refuses the change.
std::expected<Loaded, std::string> load_for_change(const fs::path& file) {
  Loaded loaded = load(file);
  if (loaded.found != Found::damaged) return loaded;
  // Each damaged copy keeps its own name: a later damage never overwrites an earlier one.
  const auto bad = util::set_aside_damaged(file);
  if (!bad) return std::unexpected(util::os_error_text(bad.error()));
  if (bad->empty()) return Loaded{};  // taken away meanwhile: a fresh store
  std::fprintf(stderr, "[ratings] %s could not be read; moved aside to %s\n", file.c_str(), bad->c_str());
  return std::unexpected(fmt::format(fmt::runtime(kDamagedStore), bad->string()));
}

std::optional<std::string> check_id(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return contract::invalid_epub_id(epub_id);
  return std::nullopt;
}

std::expected<fs::path, std::string> current_state_db() { return util::state_db_path(); }

std::expected<nlohmann::ordered_json, std::string> as_null(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

// Without a data folder the result is the bare file name, a path relative to the working
// directory; the _at functions check for the folder first.
fs::path ratings_path(const fs::path& state_db) {
  const auto folder = util::data_folder(state_db);
  return folder ? *folder / contract::data_files::kRatings : fs::path(contract::data_files::kRatings);
}

fs::path ratings_path() {
  auto db = util::state_db_path();
  return db ? ratings_path(*db) : fs::path(contract::data_files::kRatings);
}

// Takes no lock and moves nothing aside: a missing or damaged file reads as an empty map, and
// unreadable entries are left out.
Map read_all_at(const fs::path& file) { return load(file).map; }

std::expected<void, std::string> set(const fs::path& file, const std::string& epub_id, const std::string& phase,
                                     const std::string& rating, std::optional<std::string> model,
                                     std::optional<std::string> target_language) {
  // Refused before the file is touched. The book id is not checked here; set_book_rating_at does
  // that.
  if (auto bad = check_rating_and_phase(rating, phase)) return std::unexpected(*bad);
  std::lock_guard lock(store_mutex());
  auto loaded = load_for_change(file);
  if (!loaded) return std::unexpected(loaded.error());
  // Creates the book if it is new and leaves the other phase's grade alone. The graded slot is
  // replaced whole, with a new time, so no old model remains.
  BookRatings& book = loaded->map[epub_id];
  (phase == "polish" ? book.polish : book.translate) =
      Rating{rating, util::unix_now_seconds(), std::move(model), std::move(target_language)};
  return save(file, loaded->map, loaded->unreadable);
}

std::expected<void, std::string> clear(const fs::path& file, const std::string& epub_id, const std::string& phase) {
  if (!valid_phase(phase)) return std::unexpected(fmt::format(fmt::runtime(kInvalidPhase), phase));
  std::lock_guard lock(store_mutex());
  auto loaded = load_for_change(file);
  if (!loaded) return std::unexpected(loaded.error());
  const auto it = loaded->map.find(epub_id);
  // Nothing to clear is a success without a write; a book found only among the unreadable entries
  // ends here too.
  if (it == loaded->map.end()) return {};
  (phase == "polish" ? it->second.polish : it->second.translate).reset();
  // Clearing one of two grades keeps the book; clearing the last removes it, so no empty object is
  // stored.
  if (!it->second.translate && !it->second.polish) loaded->map.erase(it);
  return save(file, loaded->map, loaded->unreadable);
}

// Replaces the store without loading it, so unreadable entries are not carried over.
std::expected<void, std::string> write_all(const fs::path& file, const Map& map) {
  std::lock_guard lock(store_mutex());
  return save(file, map, {});
}

std::expected<void, std::string> set_book_rating_at(const fs::path& state_db, const std::string& epub_id,
                                                    const std::string& phase, const std::string& rating) {
  if (auto bad = check_id(epub_id)) return std::unexpected(*bad);
  if (auto bad = check_rating_and_phase(rating, phase)) return std::unexpected(*bad);
  const auto folder = util::data_folder(state_db);
  if (!folder) return std::unexpected(std::string(kNoParent));
  const fs::path book = contract::book_folder(*folder, epub_id);
  // Stored untrimmed, exactly as the records hold them.
  auto untrimmed = [](const std::optional<json>& record, std::string_view key) -> std::optional<std::string> {
    if (!record || !book_folder::trimmed_member(*record, key)) return std::nullopt;
    return book_folder::string_member(*record, key);
  };
  // The model comes from the summary of the graded phase. The grade is saved even when a record is
  // missing, then without model or language.
  const auto summary = book_folder::read_json_file(book, phase == "polish" ? "polish_summary.json" : "production_summary.json");
  const auto meta = book_folder::read_json_file(book, contract::book_files::kMeta);
  return set(ratings_path(state_db), epub_id, phase, rating, untrimmed(summary, "model"),
             untrimmed(meta, "target_language"));
}

std::expected<void, std::string> clear_book_rating_at(const fs::path& state_db, const std::string& epub_id,
                                                      const std::string& phase) {
  if (auto bad = check_id(epub_id)) return std::unexpected(*bad);
  if (!valid_phase(phase)) return std::unexpected(fmt::format(fmt::runtime(kInvalidPhase), phase));
  if (!util::data_folder(state_db)) return std::unexpected(std::string(kNoParent));
  return clear(ratings_path(state_db), epub_id, phase);
}

std::expected<nlohmann::ordered_json, std::string> set_book_rating(const std::string& epub_id,
                                                                   const std::string& phase,
                                                                   const std::string& rating) {
  // Checked before the path lookup, so a bad request gets its own message even when no state
  // database is found; set_book_rating_at repeats the checks for direct callers.
  if (auto bad = check_id(epub_id)) return std::unexpected(*bad);
  if (auto bad = check_rating_and_phase(rating, phase)) return std::unexpected(*bad);
  auto db = current_state_db();
  if (!db) return std::unexpected(db.error());
  return as_null(set_book_rating_at(*db, epub_id, phase, rating));
}

std::expected<nlohmann::ordered_json, std::string> clear_book_rating(const std::string& epub_id,
                                                                     const std::string& phase) {
  if (auto bad = check_id(epub_id)) return std::unexpected(*bad);
  if (!valid_phase(phase)) return std::unexpected(fmt::format(fmt::runtime(kInvalidPhase), phase));
  auto db = current_state_db();
  if (!db) return std::unexpected(db.error());
  // Clearing a grade that does not exist is a success as well and answers null.
  return as_null(clear_book_rating_at(*db, epub_id, phase));
}

}  // namespace ratings
