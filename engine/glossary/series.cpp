/*
 * Merges an earlier book's glossary into the one just built and returns the result with a record
 * of what happened. In the four keyed lists the seed's entries go in first, then the built ones
 * whose key is still free; a differing wording lands in the conflicts. The other lists and
 * settings follow rules of their own, and a replaced setting is noted in the overrides. The work
 * happens on a copy of the built glossary, so keys not handled here pass through unchanged.
 */
#include "engine/glossary/series.hpp"

#include <map>

namespace engine::glossary {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so bytes above 127 need the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The wording of an entry that two books can disagree on.
std::string wording(std::string_view list, const Json& e) {
  const char* field = list == kRenderings ? "target_rendering" : "suggested_translation";
  const auto it = e.is_object() ? e.find(field) : e.end();
  return it != e.end() && it->is_string() ? trimmed(it->get<std::string>()) : std::string();
}

const Json& list_of(const Json& g, std::string_view key) {
  static const Json empty = Json::array();
  const auto it = g.find(key);
  return it != g.end() && it->is_array() ? *it : empty;
}

// False, 0 and an empty text count as given; a missing key, null, {} and [] do not.
bool given(const Json& g, std::string_view key) {
  const auto it = g.find(key);
  return it != g.end() && !it->is_null() && !(it->is_object() && it->empty()) && !(it->is_array() && it->empty());
}

}  // namespace

SeriesMerge merge_series(const Json& seed, const Json& built, const std::string& seed_epub_id,
                         const std::optional<std::string>& seed_title, const std::optional<std::string>& requested_policy) {
  Json out = built;
  Json conflicts = Json::array();
  Json overrides = Json::array();
  std::size_t carried = 0;
  std::size_t added = 0;
  for (const std::string_view list : {kNames, kTerms, kRenderings, kPhrases}) {
    const std::string name(list);
    Json merged = Json::array();
    // Lowercased key to index in merged; an index survives the reallocation a push_back can cause.
    // Seed keys a, A, b give [a, b] and carried 2; built keys B, c then match index 1 and append
    // c, so added is 1.
    std::map<std::string, std::size_t> seen;
    for (const Json& e : list_of(seed, list)) {
      const std::string key = lower(entry_key(list, e));
      if (key.empty() || seen.contains(key)) continue;
      seen.emplace(key, merged.size());
      merged.push_back(e);
      ++carried;
    }
    for (const Json& e : list_of(built, list)) {
      const std::string key = lower(entry_key(list, e));
      if (key.empty()) continue;
      const auto it = seen.find(key);
      if (it == seen.end()) {
        seen.emplace(key, merged.size());
        merged.push_back(e);
        ++added;
        continue;
      }
      if (list == kNames) continue;
      const std::string kept = wording(list, merged[it->second]);
      const std::string found = wording(list, e);
      // An entry without a wording of its own is no disagreement, but a found wording against an
      // empty kept one is.
      if (!found.empty() && found != kept)
        conflicts.push_back({{"field", name}, {"key", entry_key(list, merged[it->second])}, {"kept", kept}, {"found", found}});
    }
    if (!merged.empty() || out.contains(name)) out[name] = std::move(merged);
  }
  // Lists and settings the seed has: kept, this run's own noted where they differ.
  for (const char* list : {"cultural_notes", "character_voices", "style_examples"}) {
    // Here the built list stands and the seed's only fills a gap, so there is nothing to note.
    if (given(seed, list) && !given(built, list)) out[list] = seed[list];
  }
  if (given(seed, "voice_profile")) {
    if (given(built, "voice_profile") && built["voice_profile"] != seed["voice_profile"])
      overrides.push_back({{"field", "voice_profile"}});
    out["voice_profile"] = seed["voice_profile"];
  }
  for (const char* setting : {"name_policy", "formality"}) {
    if (!given(seed, setting)) continue;
    const Json& kept = seed[setting];
    // The name policy is compared with what the run requested, the formality with what the built
    // glossary holds.
    const std::optional<std::string> asked =
        std::string_view(setting) == "name_policy" ? requested_policy
        : given(built, setting) && built[setting].is_string() ? std::optional<std::string>(built[setting].get<std::string>())
                                                               : std::nullopt;
    if (asked && kept.is_string() && *asked != kept.get<std::string>())
      overrides.push_back({{"field", setting}, {"kept", kept}, {"found", *asked}});
    out[setting] = kept;
  }
  Json record = {{"seed_title", seed_title ? Json(*seed_title) : Json(nullptr)},
                 {"seed_epub_id", seed_epub_id},
                 {"total_carried", carried},
                 {"total_added", added}};
  // The overrides key appears only when there are some; conflicts is written even when empty.
  if (!overrides.empty()) record["overrides"] = std::move(overrides);
  record["conflicts"] = std::move(conflicts);
  return SeriesMerge{std::move(out), std::move(record)};
}

}  // namespace engine::glossary
