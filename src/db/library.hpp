#pragma once
// The library list: every book folder of the data folder joined with the book's
// newest job row and newest batch row. Read-only; computed afresh on every call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace db {

struct LibraryEntry {
  std::string epub_id;
  std::optional<std::string> title, author, language, uploaded_at;
  std::string status;
  bool recoverable = false;
  std::optional<std::string> output_path, target_language, error, provider, model;
  bool polished = false;
  std::uint32_t polish_count = 0;
  std::optional<std::string> polish_output_path;
  std::optional<std::uint32_t> reusable_chapters, total_chapters;
  std::optional<std::string> recover_kind, continue_kind;
  bool has_glossary = false, glossary_voice_style = false, glossary_terms = false;
  std::optional<std::int64_t> untranslated_blocks;
  std::optional<double> translate_cost_usd, translate_cost_eur, glossary_cost_usd;
  std::optional<std::string> translate_model, translate_model_label;
  std::optional<double> polish_cost_usd, polish_cost_eur;
  std::optional<std::string> polish_model, polish_model_label;
  std::optional<double> glossary_only_cost_usd;
  std::optional<std::string> glossary_only_model;
  double updated_at = 0;
  std::optional<std::string> rating, polish_rating;
};
// All 37 keys, in the record's order.
void to_json(nlohmann::ordered_json& j, const LibraryEntry& e);

// Newest update first; books without database activity last. Fails only on a
// database error other than a missing table.
std::expected<std::vector<LibraryEntry>, std::string> list_library(const std::filesystem::path& state_db);

// "google", "anthropic", "openai", the text before the first "/", else "other".
std::string provider_from_model(std::string_view model);

struct ChapterCounts {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};
// Chapters of an interrupted provider batch already returned, by the newest
// batch_raw/*.json of the book folder and the batch's request id → chapter id map.
ChapterCounts recover_chapter_counts(const std::filesystem::path& book_folder,
                                     const std::map<std::string, std::string>& custom_id_map);

}  // namespace db
