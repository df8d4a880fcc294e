/*
 * Walks the data folder and turns each book folder with a usable glossary into a seed, then sorts
 * the seeds by upload text. Every folder is judged on its own: a missing or malformed file drops
 * that book and the walk goes on. The JSON helpers treat a member of the wrong type like an absent
 * one, so a damaged glossary gives zero counts, not an exception.
 */
#include "glossary/series_seeds.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"

namespace glossary {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::optional<json> read_json(const fs::path& data, const fs::path& file) {
  auto text = util::read_file_inside(data, file);
  if (!text) return std::nullopt;
  // The false argument turns parse exceptions off; bad text gives a discarded value, which is
  // answered like an unreadable file.
  json parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// A string member, trimmed; none when absent, of another type or blank.
std::optional<std::string> trimmed_text(const json& meta, const char* key) {
  if (!meta.is_object()) return std::nullopt;
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return std::nullopt;
  // For "  Emma \n" first is 2 and the last kept character is at 5, so 5 - 2 + 1 = 4 characters
  // are copied.
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The pointer reaches into `glossary` and is valid only while that value lives unchanged.
const json* member(const json& glossary, const char* key) {
  if (!glossary.is_object()) return nullptr;
  const auto it = glossary.find(key);
  return it == glossary.end() ? nullptr : &*it;
}

std::uint32_t array_size(const json& glossary, const char* key) {
  const json* m = member(glossary, key);
  return m && m->is_array() ? static_cast<std::uint32_t>(m->size()) : 0;
}

// An empty profile object or empty arrays do not count as a style.
bool has_voice_style(const json& glossary) {
  const json* profile = member(glossary, "voice_profile");
  if (profile && profile->is_object() && !profile->empty()) return true;
  return array_size(glossary, "character_voices") > 0 || array_size(glossary, "style_examples") > 0;
}

std::optional<SeriesSeed> seed_of(const fs::path& data, const fs::directory_entry& entry) {
  std::error_code ec;
  // The error_code overload keeps a failed status query from throwing; the entry is then skipped.
  if (!entry.is_directory(ec)) return std::nullopt;  // follows a link to a folder
  const std::string name = entry.path().filename().string();
  if (!contract::valid_epub_id(name)) return std::nullopt;
  const auto meta = read_json(data, entry.path() / contract::book_files::kMeta);
  if (!meta) return std::nullopt;
  const auto glossary = read_json(data, entry.path() / contract::book_files::kGlossary);
  if (!glossary) return std::nullopt;
  SeriesSeed seed;
  seed.epub_id = name;
  seed.voice_style = has_voice_style(*glossary);
  seed.names = array_size(*glossary, "names");
  seed.terms = array_size(*glossary, "terms");
  // Character voices need no test of their own here, since has_voice_style already counts them.
  if (seed.names == 0 && seed.terms == 0 && !seed.voice_style) return std::nullopt;
  seed.character_voices = array_size(*glossary, "character_voices");
  seed.title = trimmed_text(*meta, "title");
  seed.author = trimmed_text(*meta, "author");
  seed.target_language = trimmed_text(*meta, "target_language");
  seed.uploaded_at = trimmed_text(*meta, "uploaded_at");
  return seed;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SeriesSeed& seed) {
  const auto text = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json{{"epub_id", seed.epub_id},
                             {"title", text(seed.title)},
                             {"author", text(seed.author)},
                             {"target_language", text(seed.target_language)},
                             {"uploaded_at", text(seed.uploaded_at)},
                             {"names", seed.names},
                             {"terms", seed.terms},
                             {"character_voices", seed.character_voices},
                             {"voice_style", seed.voice_style}};
}

std::vector<SeriesSeed> list_series_seeds(const fs::path& state_db) {
  std::vector<SeriesSeed> seeds;
  const auto data = util::data_folder(state_db);
  if (!data) return seeds;
  std::error_code ec;
  // An empty folder path means the current directory, which the iterator can only open as ".".
  fs::directory_iterator it(data->empty() ? fs::path(".") : *data, ec);
  if (ec) return seeds;
  // increment(ec) reports a failure instead of throwing, as ++ would; the walk then ends and the
  // seeds found so far are still sorted and returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto seed = seed_of(*data, *it)) seeds.push_back(std::move(*seed));
  }
  // char_traits<char> compares as unsigned bytes, and a text sorts below any longer
  // text it begins: "greater first" is the rule as it stands.
  std::ranges::stable_sort(seeds, [](const SeriesSeed& a, const SeriesSeed& b) {
    // A dated seed goes before an undated one. Two undated seeds answer false both ways, which
    // makes them equal, as the sort's ordering requires, and leaves them in listing order.
    if (!a.uploaded_at || !b.uploaded_at) return a.uploaded_at.has_value() && !b.uploaded_at.has_value();
    return *a.uploaded_at > *b.uploaded_at;
  });
  return seeds;
}

}  // namespace glossary
