#pragma once
// The command lines the long-lived engine reads on its stdin: one struct per command,
// members in wire order. A std::optional member is written only when it holds a value
// (never as null); every other member is always written. Build them with designated
// initializers: the optional members may be left out, the always-written ones not.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sidecar {

using FlagMap = std::map<std::string, bool>;

// A list of any JSON values, each kept as its compact JSON text and written back
// unchanged; make one from the dispatcher's values with json_list().
struct JsonList {
  std::vector<std::string> items;
  bool operator==(const JsonList&) const = default;
};
JsonList json_list(const std::vector<nlohmann::json>& values);

// "start" (start_translation).
struct StartCommand {
  std::string job_id;
  std::optional<std::string> epub_path{};
  std::optional<std::string> epub_id{};
  std::string target;
  std::string model;
  std::string glossary_mode;
  std::string polish_mode;
  std::string polish_intensity;
  std::string polish_custom_instructions;
  std::string translate_custom_instructions;
  std::optional<std::string> output_path{};
  std::optional<std::string> polish_model{};
  std::optional<std::string> glossary_fast_model{};
  std::optional<std::string> glossary_style_model{};
  std::optional<std::string> name_policy{};
  std::optional<bool> deep_analysis{};
  std::optional<bool> deep_terms{};
  std::optional<std::string> series_seed_epub_id{};
  std::optional<bool> bilingual_mode{};
  std::optional<std::string> bilingual_order{};
  std::optional<double> translate_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
  std::optional<std::uint32_t> chapter_concurrency{};
  std::optional<double> polish_temperature{};
  std::optional<bool> skip_boilerplate{};
  std::optional<bool> include_colophon{};
  std::optional<bool> review_translation{};
  std::optional<std::string> review_model{};
  std::optional<FlagMap> chapter_overrides{};
  std::optional<std::vector<std::string>> retranslate_chapter_ids{};
  std::optional<bool> glossary_scope{};
  std::optional<JsonList> resplit_boundaries{};
  std::optional<std::vector<std::string>> collect_fields{};
  std::optional<double> cost_estimate_usd{};
};

// "start_batch" (start_batch_translation).
struct StartBatchCommand {
  std::string job_id;
  std::optional<std::string> epub_path{};
  std::optional<std::string> epub_id{};
  std::string target;
  std::string model;
  std::string glossary_mode;
  std::string output_path;
  std::optional<bool> deep_analysis{};
  std::optional<std::string> series_seed_epub_id{};
  std::optional<std::string> glossary_fast_model{};
  std::optional<std::string> glossary_style_model{};
  std::optional<std::string> name_policy{};
  std::optional<bool> deep_terms{};
  std::optional<bool> bilingual_mode{};
  std::optional<std::string> bilingual_order{};
  std::optional<double> translate_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
  std::optional<bool> skip_boilerplate{};
  std::optional<bool> include_colophon{};
  std::optional<std::string> translate_custom_instructions{};
  std::optional<bool> review_translation{};
  std::optional<std::string> review_model{};
  std::optional<FlagMap> chapter_overrides{};
  std::optional<std::vector<std::string>> retranslate_chapter_ids{};
  std::optional<bool> glossary_scope{};
  std::optional<JsonList> resplit_boundaries{};
  std::optional<std::vector<std::string>> collect_fields{};
  std::optional<double> cost_estimate_usd{};
};

// "start_preview" (start_preview_chapter).
struct StartPreviewCommand {
  std::string job_id;
  std::optional<std::string> epub_path{};
  std::optional<std::string> epub_id{};
  std::string target_language;
  std::string model;
  bool enable_glossary = false;
  bool enable_voice_analysis = false;
  bool enable_polish = false;
  std::optional<std::string> glossary_fast_model{};
  std::optional<std::string> glossary_style_model{};
  std::optional<std::string> name_policy{};
  std::optional<bool> deep_terms{};
  std::optional<std::string> series_seed_epub_id{};
  std::optional<std::string> polish_model{};
  std::optional<std::string> polish_intensity{};
  std::optional<std::string> polish_custom_instructions{};
  std::optional<std::string> translate_custom_instructions{};
  std::optional<bool> polish_critic_disable{};
  std::optional<bool> bilingual_mode{};
  std::optional<std::string> bilingual_order{};
  std::optional<double> translate_temperature{};
  std::optional<double> polish_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
  std::optional<JsonList> resplit_boundaries{};
  std::optional<std::vector<std::string>> collect_fields{};
};

// "start_glossary" (start_glossary).
struct StartGlossaryCommand {
  std::string job_id;
  std::string epub_path;
  std::string target;
  std::optional<std::string> glossary_fast_model{};
  std::optional<std::string> glossary_style_model{};
  std::optional<std::string> name_policy{};
  std::optional<bool> deep_analysis{};
  std::optional<bool> deep_terms{};
  std::optional<std::string> series_seed_epub_id{};
  std::optional<bool> auto_glossary{};
  std::optional<JsonList> resplit_boundaries{};
  std::optional<std::vector<std::string>> collect_fields{};
  std::optional<bool> batch{};
  std::optional<FlagMap> chapter_overrides{};
  std::optional<bool> glossary_scope{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
};

// "start_polish" (start_polish).
struct StartPolishCommand {
  std::string job_id;
  std::string epub_id;
  std::string target_language;
  std::string model;
  std::string intensity;
  std::string custom_instructions;
  std::optional<std::string> output_path{};
  std::optional<std::string> critic_model{};
  std::optional<bool> critic_disable{};
  std::optional<bool> critic_guidance_only{};
  std::optional<bool> include_analysis{};
  std::optional<bool> force_fresh{};
  std::optional<double> polish_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
  std::optional<bool> include_colophon{};
  std::optional<std::uint32_t> chapter_concurrency{};
};

// "start_polish_batch" (start_polish_batch).
struct StartPolishBatchCommand {
  std::string job_id;
  std::string epub_id;
  std::string target_language;
  std::string model;
  std::string intensity;
  std::string custom_instructions;
  std::string output_path;
  std::optional<std::string> critic_model{};
  std::optional<bool> critic_disable{};
  std::optional<bool> critic_guidance_only{};
  std::optional<bool> include_analysis{};
  std::optional<bool> force_fresh{};
  std::optional<double> polish_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
  std::optional<bool> include_colophon{};
  std::optional<double> cost_estimate_usd{};
};

// "start_polish_preview" (start_polish_preview).
struct StartPolishPreviewCommand {
  std::string job_id;
  std::string epub_id;
  std::string target_language;
  std::string model;
  std::string intensity;
  std::string custom_instructions;
  std::optional<double> polish_temperature{};
  std::optional<std::string> deepseek_thinking{};
  std::optional<std::string> openai_reasoning{};
  std::optional<std::string> anthropic_thinking{};
  std::optional<std::string> gemini_thinking{};
};

// "recover_batch" (recover_batch).
struct RecoverBatchCommand {
  std::string job_id;
  std::string epub_id;
  std::optional<std::string> model{};
};

// "cancel" (cancel_job): `job_id` is the job to stop.
struct CancelCommand {
  std::string job_id;
};

// "shutdown": the whole line is {"cmd":"shutdown"}.
struct ShutdownCommand {};

using SidecarCommand =
    std::variant<StartCommand, StartBatchCommand, StartPreviewCommand, StartGlossaryCommand, StartPolishCommand,
                 StartPolishBatchCommand, StartPolishPreviewCommand, RecoverBatchCommand, CancelCommand, ShutdownCommand>;

// The command's "cmd" value ("start", "start_batch", ..., "shutdown").
std::string_view command_tag(const SidecarCommand& command);

// "cmd" first, then the fields in wire order, absent ones left out. A number that is
// not finite has no JSON form: it throws std::invalid_argument, which command_line
// reports as "JSON serialization failed: {}".
nlohmann::ordered_json to_json(const SidecarCommand& command);

// The compact line without its line feed, or "JSON serialization failed: {}".
std::expected<std::string, std::string> command_line(const SidecarCommand& command);

// Sets the command's job id (every kind but shutdown has one).
void set_job_id(SidecarCommand& command, const std::string& job_id);

}  // namespace sidecar
