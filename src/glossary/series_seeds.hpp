#pragma once
// The books whose glossary can seed another book of the same series: read straight
// from the book folders, never from the state database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace glossary {

struct SeriesSeed {
  std::string epub_id;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> target_language;
  std::optional<std::string> uploaded_at;
  std::uint32_t names = 0;
  std::uint32_t terms = 0;
  std::uint32_t character_voices = 0;
  bool voice_style = false;
};
// Every key, in this order; absent texts as null.
void to_json(nlohmann::ordered_json& j, const SeriesSeed& seed);

// The books of the data folder around `state_db` whose glossary holds names, terms or
// a voice-and-style profile, latest upload first (texts compared byte by byte, a text
// before its own beginning, books without one last, ties in listing order). Only
// folders named by a book id count: the seed's id goes back to the engine, which
// builds a path from it. Never fails: what cannot be read is left out.
std::vector<SeriesSeed> list_series_seeds(const std::filesystem::path& state_db);

}  // namespace glossary
