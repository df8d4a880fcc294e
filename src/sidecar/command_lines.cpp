/*
 * Turns a command struct into the compact JSON text the engine reads. command_line calls to_json,
 * which writes the tag and then visits the variant, so that the matching fields overload hands the
 * members to a Writer. The Writer picks its overload by member type and adds to an
 * insertion-ordered object, so the order of calls is the order on the wire. Failures travel as
 * exceptions through to_json until command_line makes them an error text. A new command needs a
 * variant alternative, a fields overload and a tag at the same index.
 */
#include "sidecar/command_lines.hpp"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sidecar/sidecar.hpp"

namespace sidecar {
namespace {

using nlohmann::ordered_json;

// Writes members in call order; absent optionals are left out, never null.
struct Writer {
  // Refers to the object that to_json owns, so a Writer must not outlive that call.
  ordered_json& out;

  void operator()(const char* key, const std::string& v) { out[key] = v; }
  // The overloads rely on exact types: an int member would be ambiguous between bool, double and
  // uint32 and would not compile.
  void operator()(const char* key, bool v) { out[key] = v; }
  void operator()(const char* key, double v) {
    // dump() would write NaN or infinity as null without an error, so the number is stopped here,
    // with its key in the message.
    if (!std::isfinite(v)) throw std::invalid_argument(fmt::format("{} is not a finite number", key));
    out[key] = v;
  }
  void operator()(const char* key, std::uint32_t v) { out[key] = v; }
  void operator()(const char* key, const FlagMap& v) {
    ordered_json map = ordered_json::object();
    // FlagMap is a sorted map, so the flags go out in key order; an empty map is written as {}.
    for (const auto& [name, flag] : v) map[name] = flag;
    out[key] = std::move(map);
  }
  void operator()(const char* key, const std::vector<std::string>& v) { out[key] = v; }
  void operator()(const char* key, const JsonList& v) {
    ordered_json list = ordered_json::array();
    // Items are JSON text, so each is parsed back to nest as a value: the item [1,2] goes out as
    // an array, not as a quoted string. Text that is not JSON throws here.
    for (const auto& item : v.items) list.push_back(ordered_json::parse(item));
    out[key] = std::move(list);
  }
  template <class T>
  void operator()(const char* key, const std::optional<T>& v) {
    // Tests presence, not the value: an optional that holds false or an empty string is still
    // written. The call then goes to the overload for T.
    if (v) (*this)(key, *v);
  }
};

// A member added to the struct must be added here as well, at its place in the wire order; if it
// is forgotten, everything still compiles and the engine never receives it.
void fields(Writer& w, const StartCommand& c) {
  w("job_id", c.job_id);
  w("epub_path", c.epub_path);
  w("epub_id", c.epub_id);
  w("target", c.target);
  w("model", c.model);
  w("glossary_mode", c.glossary_mode);
  w("polish_mode", c.polish_mode);
  w("polish_intensity", c.polish_intensity);
  w("polish_custom_instructions", c.polish_custom_instructions);
  w("translate_custom_instructions", c.translate_custom_instructions);
  w("output_path", c.output_path);
  w("polish_model", c.polish_model);
  w("glossary_fast_model", c.glossary_fast_model);
  w("glossary_style_model", c.glossary_style_model);
  w("name_policy", c.name_policy);
  w("deep_analysis", c.deep_analysis);
  w("deep_terms", c.deep_terms);
  w("series_seed_epub_id", c.series_seed_epub_id);
  w("bilingual_mode", c.bilingual_mode);
  w("bilingual_order", c.bilingual_order);
  w("translate_temperature", c.translate_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
  w("chapter_concurrency", c.chapter_concurrency);
  w("polish_temperature", c.polish_temperature);
  w("skip_boilerplate", c.skip_boilerplate);
  w("include_colophon", c.include_colophon);
  w("review_translation", c.review_translation);
  w("review_model", c.review_model);
  w("chapter_overrides", c.chapter_overrides);
  w("retranslate_chapter_ids", c.retranslate_chapter_ids);
  w("glossary_scope", c.glossary_scope);
  w("resplit_boundaries", c.resplit_boundaries);
  w("collect_fields", c.collect_fields);
  w("cost_estimate_usd", c.cost_estimate_usd);
}

// Not a subset of the start order: output_path follows glossary_mode directly and is a plain
// string, so it is written even when empty, while translate_custom_instructions is optional here
// and comes much later.
void fields(Writer& w, const StartBatchCommand& c) {
  w("job_id", c.job_id);
  w("epub_path", c.epub_path);
  w("epub_id", c.epub_id);
  w("target", c.target);
  w("model", c.model);
  w("glossary_mode", c.glossary_mode);
  w("output_path", c.output_path);
  w("deep_analysis", c.deep_analysis);
  w("series_seed_epub_id", c.series_seed_epub_id);
  w("glossary_fast_model", c.glossary_fast_model);
  w("glossary_style_model", c.glossary_style_model);
  w("name_policy", c.name_policy);
  w("deep_terms", c.deep_terms);
  w("bilingual_mode", c.bilingual_mode);
  w("bilingual_order", c.bilingual_order);
  w("translate_temperature", c.translate_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
  w("skip_boilerplate", c.skip_boilerplate);
  w("include_colophon", c.include_colophon);
  w("translate_custom_instructions", c.translate_custom_instructions);
  w("review_translation", c.review_translation);
  w("review_model", c.review_model);
  w("chapter_overrides", c.chapter_overrides);
  w("retranslate_chapter_ids", c.retranslate_chapter_ids);
  w("glossary_scope", c.glossary_scope);
  w("resplit_boundaries", c.resplit_boundaries);
  w("collect_fields", c.collect_fields);
  w("cost_estimate_usd", c.cost_estimate_usd);
}

// The language key is target_language here, not target. The three enable flags are plain bools, so
// false is sent explicitly.
void fields(Writer& w, const StartPreviewCommand& c) {
  w("job_id", c.job_id);
  w("epub_path", c.epub_path);
  w("epub_id", c.epub_id);
  w("target_language", c.target_language);
  w("model", c.model);
  w("enable_glossary", c.enable_glossary);
  w("enable_voice_analysis", c.enable_voice_analysis);
  w("enable_polish", c.enable_polish);
  w("glossary_fast_model", c.glossary_fast_model);
  w("glossary_style_model", c.glossary_style_model);
  w("name_policy", c.name_policy);
  w("deep_terms", c.deep_terms);
  w("series_seed_epub_id", c.series_seed_epub_id);
  w("polish_model", c.polish_model);
  w("polish_intensity", c.polish_intensity);
  w("polish_custom_instructions", c.polish_custom_instructions);
  w("translate_custom_instructions", c.translate_custom_instructions);
  w("polish_critic_disable", c.polish_critic_disable);
  w("bilingual_mode", c.bilingual_mode);
  w("bilingual_order", c.bilingual_order);
  w("translate_temperature", c.translate_temperature);
  w("polish_temperature", c.polish_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
  w("resplit_boundaries", c.resplit_boundaries);
  w("collect_fields", c.collect_fields);
}

// The book is given by epub_path alone, which is always written; there is no epub_id and no
// general model.
void fields(Writer& w, const StartGlossaryCommand& c) {
  w("job_id", c.job_id);
  w("epub_path", c.epub_path);
  w("target", c.target);
  w("glossary_fast_model", c.glossary_fast_model);
  w("glossary_style_model", c.glossary_style_model);
  w("name_policy", c.name_policy);
  w("deep_analysis", c.deep_analysis);
  w("deep_terms", c.deep_terms);
  w("series_seed_epub_id", c.series_seed_epub_id);
  w("auto_glossary", c.auto_glossary);
  w("resplit_boundaries", c.resplit_boundaries);
  w("collect_fields", c.collect_fields);
  w("batch", c.batch);
  w("chapter_overrides", c.chapter_overrides);
  w("glossary_scope", c.glossary_scope);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
}

// The shared head of the three polish commands.
template <class C>
void polish_head(Writer& w, const C& c) {
  // These six are plain strings in each polish struct, so they are written even when empty. A
  // change here alters the wire order of all three commands.
  w("job_id", c.job_id);
  w("epub_id", c.epub_id);
  w("target_language", c.target_language);
  w("model", c.model);
  w("intensity", c.intensity);
  w("custom_instructions", c.custom_instructions);
}

// Differs from the batch form in two ways: output_path may be left out, and the last member is
// chapter_concurrency rather than a cost estimate.
void fields(Writer& w, const StartPolishCommand& c) {
  polish_head(w, c);
  w("output_path", c.output_path);
  w("critic_model", c.critic_model);
  w("critic_disable", c.critic_disable);
  w("critic_guidance_only", c.critic_guidance_only);
  w("include_analysis", c.include_analysis);
  w("force_fresh", c.force_fresh);
  w("polish_temperature", c.polish_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
  w("include_colophon", c.include_colophon);
  w("chapter_concurrency", c.chapter_concurrency);
}

void fields(Writer& w, const StartPolishBatchCommand& c) {
  polish_head(w, c);
  w("output_path", c.output_path);
  w("critic_model", c.critic_model);
  w("critic_disable", c.critic_disable);
  w("critic_guidance_only", c.critic_guidance_only);
  w("include_analysis", c.include_analysis);
  w("force_fresh", c.force_fresh);
  w("polish_temperature", c.polish_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
  w("include_colophon", c.include_colophon);
  w("cost_estimate_usd", c.cost_estimate_usd);
}

// After the head come only the temperature and the provider settings; there is no output path and
// no critic member.
void fields(Writer& w, const StartPolishPreviewCommand& c) {
  polish_head(w, c);
  w("polish_temperature", c.polish_temperature);
  w("deepseek_thinking", c.deepseek_thinking);
  w("openai_reasoning", c.openai_reasoning);
  w("anthropic_thinking", c.anthropic_thinking);
  w("gemini_thinking", c.gemini_thinking);
}

void fields(Writer& w, const RecoverBatchCommand& c) {
  w("job_id", c.job_id);
  w("epub_id", c.epub_id);
  w("model", c.model);
}

void fields(Writer& w, const CancelCommand& c) { w("job_id", c.job_id); }

// Adds nothing, but must exist: the visit in to_json needs an overload for each alternative of the
// variant.
void fields(Writer&, const ShutdownCommand&) {}

// Indexed by the variant's position, so the order must follow SidecarCommand exactly: index 8 is
// CancelCommand and gives "cancel".
constexpr std::string_view kTags[] = {"start",        "start_batch",        "start_preview",
                                      "start_glossary", "start_polish",     "start_polish_batch",
                                      "start_polish_preview", "recover_batch", "cancel",
                                      "shutdown"};
// Catches a missing or extra tag, but not two tags in the wrong order.
static_assert(std::size(kTags) == std::variant_size_v<SidecarCommand>);

}  // namespace

// Objects in nlohmann::json are sorted by key, so {"b":1,"a":2} is kept as {"a":2,"b":1}. A string
// with invalid UTF-8 makes dump() throw, and nothing here catches it.
JsonList json_list(const std::vector<nlohmann::json>& values) {
  JsonList list;
  for (const auto& value : values) list.items.push_back(value.dump());
  return list;
}

// The view points at static text, so it stays valid after the command is gone.
std::string_view command_tag(const SidecarCommand& command) { return kTags[command.index()]; }

nlohmann::ordered_json to_json(const SidecarCommand& command) {
  ordered_json out = ordered_json::object();
  // Must come before the visit, because the object keeps insertion order. A CancelCommand with id
  // j1 gives {"cmd":"cancel","job_id":"j1"}.
  out["cmd"] = command_tag(command);
  Writer writer{out};
  std::visit([&](const auto& c) { fields(writer, c); }, command);
  return out;
}

std::expected<std::string, std::string> command_line(const SidecarCommand& command) {
  try {
    std::string line;
    line.reserve(128);
    // Without an indent argument dump() adds no line breaks, and line feeds inside strings are
    // escaped, so the result is a single line. Invalid UTF-8 in a string throws here and is
    // reported like the other failures.
    line = to_json(command).dump();
    return line;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(kSerializationFailed, e.what()));
  }
}

void set_job_id(SidecarCommand& command, const std::string& job_id) {
  std::visit(
      [&](auto& c) {
        // Decided at compile time for each alternative: ShutdownCommand has no job_id and is left
        // as it is. A command that named its id differently would be skipped just as silently.
        if constexpr (requires { c.job_id; }) c.job_id = job_id;
      },
      command);
}

}  // namespace sidecar
