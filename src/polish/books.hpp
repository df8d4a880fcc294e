#pragma once
// The books a polish can start from: every book folder of the data folder whose
// translation has finished, as one PolishableBook record each, newest upload first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace polish {

struct PolishableBook {
  std::string epub_id;
  std::string title;
  std::string author;
  bool has_cover = false;
  std::optional<std::string> cover_path;
  bool polish_output_exists = false;
  std::optional<std::string> uploaded_at;
  std::optional<std::string> target_language;
  std::uint32_t chapter_count = 0;
  std::uint64_t total_chapter_chars = 0;
  std::optional<std::string> kind, model, model_label, mode, mode_label, glossary_mode, glossary_label;
  std::optional<double> started_at, finished_at, cost_usd, translate_temperature;
  std::optional<bool> include_colophon, bilingual;
};
void to_json(nlohmann::ordered_json& j, const PolishableBook& book);

// Chapters a polish works on, as the production summary records them.
std::uint64_t translatable_chapters(const nlohmann::json& summary);

// The records of `data_folder`'s finished translations; an I/O error of the folder's own
// listing is the only failure.
std::expected<std::vector<PolishableBook>, std::string> scan_polishable_books(const std::filesystem::path& data_folder);

// The command: the data folder from the state database's path.
std::expected<nlohmann::ordered_json, std::string> get_polishable_books();

}  // namespace polish
