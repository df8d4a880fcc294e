#include "engine/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace engine {

namespace {

using json = nlohmann::ordered_json;

enum class Type { Text, Flag, Number, Count, TextList, JsonList, FlagMap };

struct Field {
  std::string_view key;
  Type type;
  bool required;
};

constexpr Type T = Type::Text, F = Type::Flag, N = Type::Number, C = Type::Count, TL = Type::TextList,
               JL = Type::JsonList, FM = Type::FlagMap;

// `target` and `target_language` are handled apart: the commands name the language differently.
constexpr Field kStart[] = {
    {"epub_path", T, false}, {"epub_id", T, false}, {"model", T, true}, {"glossary_mode", T, true},
    {"polish_mode", T, true}, {"polish_intensity", T, true}, {"polish_custom_instructions", T, true},
    {"translate_custom_instructions", T, true}, {"output_path", T, false}, {"polish_model", T, false},
    {"glossary_fast_model", T, false}, {"glossary_style_model", T, false}, {"name_policy", T, false},
    {"deep_analysis", F, false}, {"deep_terms", F, false}, {"series_seed_epub_id", T, false},
    {"bilingual_mode", F, false}, {"bilingual_order", T, false}, {"translate_temperature", N, false},
    {"deepseek_thinking", T, false}, {"openai_reasoning", T, false}, {"anthropic_thinking", T, false},
    {"gemini_thinking", T, false}, {"chapter_concurrency", C, false}, {"polish_temperature", N, false},
    {"skip_boilerplate", F, false}, {"include_colophon", F, false}, {"review_translation", F, false},
    {"review_model", T, false}, {"chapter_overrides", FM, false}, {"retranslate_chapter_ids", TL, false},
    {"glossary_scope", F, false}, {"resplit_boundaries", JL, false}, {"collect_fields", TL, false},
    {"cost_estimate_usd", N, false}};

constexpr Field kStartBatch[] = {
    {"epub_path", T, false}, {"epub_id", T, false}, {"model", T, true}, {"glossary_mode", T, true},
    {"output_path", T, true}, {"deep_analysis", F, false}, {"series_seed_epub_id", T, false},
    {"glossary_fast_model", T, false}, {"glossary_style_model", T, false}, {"name_policy", T, false},
    {"deep_terms", F, false}, {"bilingual_mode", F, false}, {"bilingual_order", T, false},
    {"translate_temperature", N, false}, {"deepseek_thinking", T, false}, {"openai_reasoning", T, false},
    {"anthropic_thinking", T, false}, {"gemini_thinking", T, false}, {"skip_boilerplate", F, false},
    {"include_colophon", F, false}, {"translate_custom_instructions", T, false}, {"review_translation", F, false},
    {"review_model", T, false}, {"chapter_overrides", FM, false}, {"retranslate_chapter_ids", TL, false},
    {"glossary_scope", F, false}, {"resplit_boundaries", JL, false}, {"collect_fields", TL, false}};

constexpr Field kStartPreview[] = {
    {"epub_path", T, false}, {"epub_id", T, false}, {"model", T, true}, {"enable_glossary", F, true},
    {"enable_voice_analysis", F, true}, {"enable_polish", F, true}, {"glossary_fast_model", T, false},
    {"glossary_style_model", T, false}, {"name_policy", T, false}, {"deep_terms", F, false},
    {"series_seed_epub_id", T, false}, {"polish_model", T, false}, {"polish_intensity", T, false},
    {"polish_custom_instructions", T, false}, {"translate_custom_instructions", T, false},
    {"polish_critic_disable", F, false}, {"bilingual_mode", F, false}, {"bilingual_order", T, false},
    {"translate_temperature", N, false}, {"polish_temperature", N, false}, {"deepseek_thinking", T, false},
    {"openai_reasoning", T, false}, {"anthropic_thinking", T, false}, {"gemini_thinking", T, false},
    {"resplit_boundaries", JL, false}, {"collect_fields", TL, false}};

constexpr Field kStartGlossary[] = {
    {"epub_path", T, true}, {"glossary_fast_model", T, false}, {"glossary_style_model", T, false},
    {"name_policy", T, false}, {"deep_analysis", F, false}, {"deep_terms", F, false},
    {"series_seed_epub_id", T, false}, {"auto_glossary", F, false}, {"resplit_boundaries", JL, false},
    {"collect_fields", TL, false}, {"batch", F, false}, {"chapter_overrides", FM, false},
    {"glossary_scope", F, false}, {"deepseek_thinking", T, false}, {"openai_reasoning", T, false},
    {"anthropic_thinking", T, false}, {"gemini_thinking", T, false}};

constexpr Field kStartPolish[] = {
    {"epub_id", T, true}, {"model", T, true}, {"intensity", T, true}, {"custom_instructions", T, true},
    {"output_path", T, false}, {"critic_model", T, false}, {"critic_disable", F, false},
    {"critic_guidance_only", F, false}, {"include_analysis", F, false}, {"force_fresh", F, false},
    {"polish_temperature", N, false}, {"deepseek_thinking", T, false}, {"openai_reasoning", T, false},
    {"anthropic_thinking", T, false}, {"gemini_thinking", T, false}, {"include_colophon", F, false},
    {"chapter_concurrency", C, false}, {"cost_estimate_usd", N, false}};

constexpr Field kStartPolishBatch[] = {
    {"epub_id", T, true}, {"model", T, true}, {"intensity", T, true}, {"custom_instructions", T, true},
    {"output_path", T, true}, {"critic_model", T, false}, {"critic_disable", F, false},
    {"critic_guidance_only", F, false}, {"include_analysis", F, false}, {"force_fresh", F, false},
    {"polish_temperature", N, false}, {"deepseek_thinking", T, false}, {"openai_reasoning", T, false},
    {"anthropic_thinking", T, false}, {"gemini_thinking", T, false}, {"include_colophon", F, false},
    {"cost_estimate_usd", N, false}};

constexpr Field kStartPolishPreview[] = {
    {"epub_id", T, true}, {"model", T, true}, {"intensity", T, true}, {"custom_instructions", T, true},
    {"polish_temperature", N, false}, {"deepseek_thinking", T, false}, {"openai_reasoning", T, false},
    {"anthropic_thinking", T, false}, {"gemini_thinking", T, false}};

constexpr Field kRecoverBatch[] = {{"epub_id", T, true}, {"model", T, false}};

struct CommandShape {
  std::string_view tag;
  JobCommand command;
  std::span<const Field> fields;
  std::string_view language_key;  // "target" or "target_language"; empty when the command has none
};

constexpr CommandShape kCommands[] = {
    {"start", JobCommand::Start, kStart, "target"},
    {"start_batch", JobCommand::StartBatch, kStartBatch, "target"},
    {"start_preview", JobCommand::StartPreview, kStartPreview, "target_language"},
    {"start_glossary", JobCommand::StartGlossary, kStartGlossary, "target"},
    {"start_polish", JobCommand::StartPolish, kStartPolish, "target_language"},
    {"start_polish_batch", JobCommand::StartPolishBatch, kStartPolishBatch, "target_language"},
    {"start_polish_preview", JobCommand::StartPolishPreview, kStartPolishPreview, "target_language"},
    {"recover_batch", JobCommand::RecoverBatch, kRecoverBatch, ""},
};

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Text: return "a text";
    case Type::Flag: return "true or false";
    case Type::Number: return "a number";
    case Type::Count: return "a whole number from 0 to 4294967295";
    case Type::TextList: return "a list of texts";
    case Type::JsonList: return "a list";
    case Type::FlagMap: return "an object of true or false values";
  }
  return "";
}

bool has_type(const json& v, Type type) {
  switch (type) {
    case Type::Text: return v.is_string();
    case Type::Flag: return v.is_boolean();
    case Type::Number: return v.is_number();
    case Type::Count:
      return v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                    : v.is_number_integer() && v.get<std::int64_t>() >= 0;
    case Type::TextList: return v.is_array() && std::ranges::all_of(v, [](const json& e) { return e.is_string(); });
    case Type::JsonList: return v.is_array();
    case Type::FlagMap:
      return v.is_object() && std::ranges::all_of(v, [](const json& e) { return e.is_boolean(); });
  }
  return false;
}

std::optional<std::string> text(const json& fields, const char* key) {
  const auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

bool flag(const json& fields, const char* key) {
  const auto it = fields.find(key);
  return it != fields.end() && it->is_boolean() && it->get<bool>();
}

Journey journey_of(JobCommand command, const json& f) {
  Journey j;
  const auto glossary_mode = text(f, "glossary_mode");
  const bool glossary_on = glossary_mode && *glossary_mode != "none" && *glossary_mode != "off" && !glossary_mode->empty();
  const auto seed = text(f, "series_seed_epub_id");
  j.series = seed && !seed->empty();
  j.bilingual = flag(f, "bilingual_mode");
  switch (command) {
    case JobCommand::Start:
    case JobCommand::StartBatch:
      j.glossary = glossary_on;
      j.voice = flag(f, "deep_analysis");
      j.reviewer = flag(f, "review_translation");
      break;
    case JobCommand::StartPreview:
      j.glossary = flag(f, "enable_glossary");
      j.voice = flag(f, "enable_voice_analysis");
      break;
    case JobCommand::StartGlossary:
      j.glossary = true;
      j.voice = flag(f, "deep_analysis");
      break;
    case JobCommand::StartPolish:
    case JobCommand::StartPolishBatch: j.reviewer = !flag(f, "critic_disable"); break;
    case JobCommand::StartPolishPreview:
    case JobCommand::RecoverBatch: break;
  }
  return j;
}

std::expected<JobRequest, std::string> read_request(const CommandShape& shape, const json& object, std::string job_id) {
  json fields = json::object();
  const auto fail = [&](std::string_view key, std::optional<Type> wanted) {
    return std::unexpected(wanted ? fmt::format(fmt::runtime(kWrongFieldType), shape.tag, key, type_name(*wanted))
                                  : fmt::format(fmt::runtime(kMissingField), shape.tag, key));
  };
  for (const Field& field : shape.fields) {
    const auto it = object.find(field.key);
    // The native writer leaves absent fields out; a null is read as absent all the same.
    if (it == object.end() || it->is_null()) {
      if (field.required) return fail(field.key, std::nullopt);
      continue;
    }
    if (!has_type(*it, field.type)) return fail(field.key, field.type);
    fields[std::string(field.key)] = *it;
  }
  if (!shape.language_key.empty()) {
    // Accept the other spelling too: the commands disagree on it.
    const std::string_view other = shape.language_key == "target" ? "target_language" : "target";
    auto it = object.find(shape.language_key);
    if (it == object.end() || it->is_null()) it = object.find(other);
    if (it == object.end() || it->is_null()) return fail(shape.language_key, std::nullopt);
    if (!it->is_string()) return fail(shape.language_key, Type::Text);
    fields[std::string(shape.language_key)] = *it;
  }

  JobRequest r;
  r.command = shape.command;
  r.job_id = std::move(job_id);
  r.epub_path = text(fields, "epub_path");
  r.epub_id = text(fields, "epub_id");
  r.target_language = shape.language_key.empty() ? std::nullopt : text(fields, std::string(shape.language_key).c_str());
  r.model = text(fields, "model");
  if (shape.command == JobCommand::StartGlossary) {
    r.model = text(fields, "glossary_fast_model");
    if (!r.model) r.model = text(fields, "glossary_style_model");
  }
  r.glossary_mode = text(fields, "glossary_mode");
  r.output_path = text(fields, "output_path");
  if (const auto it = fields.find("cost_estimate_usd"); it != fields.end()) r.cost_estimate_usd = it->get<double>();
  r.batch = shape.command == JobCommand::StartBatch || shape.command == JobCommand::StartPolishBatch ||
            shape.command == JobCommand::RecoverBatch ||
            (shape.command == JobCommand::StartGlossary && flag(fields, "batch"));
  r.journey = journey_of(shape.command, fields);
  r.fields = std::make_shared<const json>(std::move(fields));
  return r;
}

std::string quoted(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string_view command_tag(JobCommand command) {
  for (const CommandShape& shape : kCommands) {
    if (shape.command == command) return shape.tag;
  }
  return "";
}

std::expected<Command, std::string> parse_command(std::string_view line) {
  const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::unexpected(std::string(kNotAnObject));
  const auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) return std::unexpected(std::string(kMissingCommand));
  const std::string tag = cmd->get<std::string>();
  if (tag == "shutdown") return Shutdown{};

  const auto job = object.find("job_id");
  const bool has_job_id = job != object.end() && job->is_string() && !job->get<std::string>().empty();
  if (tag == "cancel") {
    if (!has_job_id) return std::unexpected(fmt::format(fmt::runtime(kMissingJobId), tag));
    return CancelJob{job->get<std::string>()};
  }
  for (const CommandShape& shape : kCommands) {
    if (shape.tag != tag) continue;
    // Without a job id there is no row to report on.
    if (!has_job_id) return std::unexpected(fmt::format(fmt::runtime(kMissingJobId), tag));
    auto request = read_request(shape, object, job->get<std::string>());
    if (!request) return RejectedStart{shape.command, job->get<std::string>(), request.error()};
    return StartJob{std::move(*request)};
  }
  // Quoted as JSON so that odd bytes cannot break the log line.
  return std::unexpected(fmt::format(fmt::runtime(kUnknownCommand), quoted(*cmd)));
}

}  // namespace engine
