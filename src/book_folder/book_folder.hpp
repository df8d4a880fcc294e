#pragma once
// The book folder's records as every library reader takes them: leniently. A record
// that is missing, unreadable or not valid JSON is absent for that call, and a
// member of the wrong JSON type is absent; nothing here fails because of a record.
// No link is followed: a book folder that is a link holds nothing, a file that is a
// link (or lies behind one that leads out of its folder) is unreadable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace book_folder {

// The whole file parsed as one JSON value; none when missing, unreadable, not UTF-8
// or not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& folder, std::string_view name);
// The same, kept only when it is a JSON object (with at least one member when
// `non_empty`): run_failure.json, fidelity.json, polish_block_caps.json.
std::optional<nlohmann::json> read_json_object(const std::filesystem::path& folder, std::string_view name,
                                               bool non_empty = false);

// Members taken only when they have the expected type.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key);
// Trimmed; blank counts as absent.
std::optional<std::string> trimmed_member(const nlohmann::json& object, std::string_view key);
std::optional<double> number_member(const nlohmann::json& object, std::string_view key);
std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key);
// A JSON integer (12.0 is absent) within the range of the type.
std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key);
std::optional<std::uint32_t> count_member(const nlohmann::json& object, std::string_view key);

// meta.json.
struct BookMeta {
  std::optional<std::string> title, author, language, target_language, uploaded_at, cover, filename;
};
std::optional<BookMeta> read_meta_lenient(const std::filesystem::path& book_folder);

// The cover picture that meta.json names, only when it stays inside its book folder:
// a relative name without "..", no link itself, whose canonical path lies inside the
// canonical folder.
std::optional<std::filesystem::path> meta_cover_path(const std::filesystem::path& book_folder, const BookMeta& meta);

// production_summary.json and polish_summary.json: the members the library, the
// statistics and the ratings read.
struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};
struct RunSummary {
  std::optional<std::string> model, model_label, mode, mode_label, kind, glossary_mode, glossary_label, intensity;
  std::optional<double> cost_usd, cost_eur, glossary_cost_usd, cost_estimate_usd, cache_savings_usd,
      cache_savings_eur, glossary_cache_savings_usd, started_at, finished_at, translate_temperature;
  std::optional<std::uint32_t> translatable_chapters, total_chapters;
  std::optional<std::int64_t> untranslated_blocks;
  std::optional<bool> include_colophon, bilingual;
  std::map<std::string, TokenUsage> usage_by_model, glossary_usage_by_model;
};
RunSummary run_summary_from(const nlohmann::json& object);
std::optional<RunSummary> read_run_summary(const std::filesystem::path& book_folder, std::string_view name);

// The glossary-only cost of a book: "glossary" and "glossary_two_pass" cost records in
// calibration/<book id>/ of the data folder and calibration_*.json in the book folder.
// None when no such record exists.
std::optional<double> glossary_calibration_cost(const std::filesystem::path& data_folder, const std::string& epub_id);

// text_by_custom_id of the newest batch_raw/*.json; none without a readable one.
std::optional<std::map<std::string, std::string>> read_newest_batch_raw(const std::filesystem::path& book_folder);

// "(Polished)" EPUBs in the book folder: how many, and the newest one's full path.
struct PolishOutputs {
  std::uint32_t count = 0;
  std::optional<std::string> newest;
};
PolishOutputs scan_polish_outputs(const std::filesystem::path& book_folder);
// Their file names, sorted by bytes.
std::vector<std::string> polished_file_names(const std::filesystem::path& book_folder);

// For the commands that answer about one book strictly, with the reason when they
// cannot. The book's folder in the data folder: the id's own error text for an id that
// is no book id, `no_parent` when there is no data folder.
std::expected<std::filesystem::path, std::string> folder_of(const std::string& epub_id, std::string_view no_parent);

struct ReadError {
  int errnum = 0;  // 0 for text that is not UTF-8
  std::string text;
};
// The whole file as UTF-8 text, read only when it really lies in the data folder: a
// link in a book folder that leads elsewhere is refused, whatever it points to.
std::expected<std::string, ReadError> read_data_text(const std::filesystem::path& file);

}  // namespace book_folder
