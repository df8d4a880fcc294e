// Translation setup and launch: the whole-book and preview launchers, the preview's
// records and the copy of an EPUB the application made.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "platform/shell.hpp"
#include "translate/launch.hpp"
#include "translate/preview.hpp"

namespace lib {

namespace {

using Text = std::optional<std::string>;
using Flag = std::optional<bool>;
using Number = std::optional<double>;
using Texts = std::optional<std::vector<std::string>>;
using Choices = std::optional<std::map<std::string, bool>>;
using Values = std::optional<std::vector<nlohmann::json>>;

Result job_id_or_error(std::expected<std::string, std::string> launched) {
  if (!launched) return std::unexpected(std::move(launched.error()));
  return nlohmann::ordered_json(std::move(*launched));
}

Result start_translation(const CommandContext& ctx, Text epub_path, Text epub_id, std::string target, std::string model,
                         std::string glossary_mode, std::string polish_mode, std::string polish_intensity,
                         std::string polish_custom_instructions, std::string translate_custom_instructions,
                         Text output_path, Text polish_model, Text glossary_fast_model, Text glossary_style_model,
                         Text name_policy, Flag deep_analysis, Flag deep_terms, Text series_seed_epub_id,
                         Flag bilingual_mode, Text bilingual_order, Number translate_temperature,
                         Number polish_temperature, Text deepseek_thinking, Text openai_reasoning,
                         Text anthropic_thinking, Text gemini_thinking, std::optional<std::uint32_t> chapter_concurrency,
                         Flag skip_boilerplate, Flag include_colophon, Flag review_translation, Text review_model,
                         Choices chapter_overrides, Texts retranslate_chapter_ids, Flag glossary_scope,
                         Values resplit_boundaries, Texts collect_fields, Number cost_estimate_usd) {
  sidecar::StartCommand c;
  c.epub_path = std::move(epub_path);
  c.epub_id = std::move(epub_id);
  c.target = std::move(target);
  c.model = std::move(model);
  c.glossary_mode = std::move(glossary_mode);
  c.polish_mode = std::move(polish_mode);
  c.polish_intensity = std::move(polish_intensity);
  c.polish_custom_instructions = std::move(polish_custom_instructions);
  c.translate_custom_instructions = std::move(translate_custom_instructions);
  c.output_path = std::move(output_path);
  c.polish_model = std::move(polish_model);
  c.glossary_fast_model = std::move(glossary_fast_model);
  c.glossary_style_model = std::move(glossary_style_model);
  c.name_policy = std::move(name_policy);
  c.deep_analysis = deep_analysis;
  c.deep_terms = deep_terms;
  c.series_seed_epub_id = std::move(series_seed_epub_id);
  c.bilingual_mode = bilingual_mode;
  c.bilingual_order = std::move(bilingual_order);
  c.translate_temperature = translate_temperature;
  c.deepseek_thinking = std::move(deepseek_thinking);
  c.openai_reasoning = std::move(openai_reasoning);
  c.anthropic_thinking = std::move(anthropic_thinking);
  c.gemini_thinking = std::move(gemini_thinking);
  c.chapter_concurrency = chapter_concurrency;
  c.polish_temperature = polish_temperature;
  c.skip_boilerplate = skip_boilerplate;
  c.include_colophon = include_colophon;
  c.review_translation = review_translation;
  c.review_model = std::move(review_model);
  c.chapter_overrides = std::move(chapter_overrides);
  c.retranslate_chapter_ids = std::move(retranslate_chapter_ids);
  c.glossary_scope = glossary_scope;
  if (resplit_boundaries) c.resplit_boundaries = sidecar::json_list(*resplit_boundaries);
  c.collect_fields = std::move(collect_fields);
  // The estimate travels on: the run's summary, the statistics and the debrief need it.
  c.cost_estimate_usd = cost_estimate_usd;
  return job_id_or_error(translate::start_translation(ctx.states().sidecar, std::move(c)));
}

Result start_batch_translation(const CommandContext& ctx, Text epub_path, Text epub_id, std::string target,
                               std::string model, std::string glossary_mode, std::string output_path,
                               Flag deep_analysis, Text series_seed_epub_id, Text glossary_fast_model,
                               Text glossary_style_model, Text name_policy, Flag deep_terms, Flag bilingual_mode,
                               Text bilingual_order, Number translate_temperature, Text deepseek_thinking,
                               Text openai_reasoning, Text anthropic_thinking, Text gemini_thinking,
                               Flag skip_boilerplate, Flag include_colophon, Text translate_custom_instructions,
                               Flag review_translation, Text review_model, Choices chapter_overrides,
                               Texts retranslate_chapter_ids, Flag glossary_scope, Values resplit_boundaries,
                               Texts collect_fields, Number cost_estimate_usd) {
  sidecar::StartBatchCommand c;
  c.epub_path = std::move(epub_path);
  c.epub_id = std::move(epub_id);
  c.target = std::move(target);
  c.model = std::move(model);
  c.glossary_mode = std::move(glossary_mode);
  c.output_path = std::move(output_path);
  c.deep_analysis = deep_analysis;
  c.series_seed_epub_id = std::move(series_seed_epub_id);
  c.glossary_fast_model = std::move(glossary_fast_model);
  c.glossary_style_model = std::move(glossary_style_model);
  c.name_policy = std::move(name_policy);
  c.deep_terms = deep_terms;
  c.bilingual_mode = bilingual_mode;
  c.bilingual_order = std::move(bilingual_order);
  c.translate_temperature = translate_temperature;
  c.deepseek_thinking = std::move(deepseek_thinking);
  c.openai_reasoning = std::move(openai_reasoning);
  c.anthropic_thinking = std::move(anthropic_thinking);
  c.gemini_thinking = std::move(gemini_thinking);
  c.skip_boilerplate = skip_boilerplate;
  c.include_colophon = include_colophon;
  c.translate_custom_instructions = std::move(translate_custom_instructions);
  c.review_translation = review_translation;
  c.review_model = std::move(review_model);
  c.chapter_overrides = std::move(chapter_overrides);
  c.retranslate_chapter_ids = std::move(retranslate_chapter_ids);
  c.glossary_scope = glossary_scope;
  if (resplit_boundaries) c.resplit_boundaries = sidecar::json_list(*resplit_boundaries);
  c.collect_fields = std::move(collect_fields);
  c.cost_estimate_usd = cost_estimate_usd;
  return job_id_or_error(translate::start_batch_translation(ctx.states().sidecar, std::move(c)));
}

Result start_preview_chapter(const CommandContext& ctx, Text epub_path, Text epub_id, std::string target_language,
                             std::string model, bool enable_glossary, bool enable_voice_analysis, bool enable_polish,
                             Text glossary_fast_model, Text glossary_style_model, Text name_policy, Flag deep_terms,
                             Text series_seed_epub_id, Text polish_model, Text polish_intensity,
                             Text polish_custom_instructions, Text translate_custom_instructions,
                             Flag polish_critic_disable, Flag bilingual_mode, Text bilingual_order,
                             Number translate_temperature, Number polish_temperature, Text deepseek_thinking,
                             Text openai_reasoning, Text anthropic_thinking, Text gemini_thinking,
                             Values resplit_boundaries, Texts collect_fields) {
  sidecar::StartPreviewCommand c;
  c.epub_path = std::move(epub_path);
  c.epub_id = std::move(epub_id);
  c.target_language = std::move(target_language);
  c.model = std::move(model);
  c.enable_glossary = enable_glossary;
  c.enable_voice_analysis = enable_voice_analysis;
  c.enable_polish = enable_polish;
  c.glossary_fast_model = std::move(glossary_fast_model);
  c.glossary_style_model = std::move(glossary_style_model);
  c.name_policy = std::move(name_policy);
  c.deep_terms = deep_terms;
  c.series_seed_epub_id = std::move(series_seed_epub_id);
  c.polish_model = std::move(polish_model);
  c.polish_intensity = std::move(polish_intensity);
  c.polish_custom_instructions = std::move(polish_custom_instructions);
  c.translate_custom_instructions = std::move(translate_custom_instructions);
  c.polish_critic_disable = polish_critic_disable;
  c.bilingual_mode = bilingual_mode;
  c.bilingual_order = std::move(bilingual_order);
  c.translate_temperature = translate_temperature;
  c.polish_temperature = polish_temperature;
  c.deepseek_thinking = std::move(deepseek_thinking);
  c.openai_reasoning = std::move(openai_reasoning);
  c.anthropic_thinking = std::move(anthropic_thinking);
  c.gemini_thinking = std::move(gemini_thinking);
  if (resplit_boundaries) c.resplit_boundaries = sidecar::json_list(*resplit_boundaries);
  c.collect_fields = std::move(collect_fields);
  return job_id_or_error(translate::start_preview_chapter(ctx.states().sidecar, std::move(c)));
}

}  // namespace

void register_translate_commands(Commands& commands) {
  commands.add("start_translation", &start_translation);
  commands.add("start_batch_translation", &start_batch_translation);
  commands.add("start_preview_chapter", &start_preview_chapter);
  commands.add("get_preview_content", &translate::get_preview_content);
  commands.add("discard_preview", [](std::string epub_id) -> Result {
    auto removed = translate::discard_preview(epub_id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return nlohmann::ordered_json(nullptr);
  });
  commands.add("get_translate_prompt", [](std::string epub_id) -> Result {
    auto prompt = translate::get_translate_prompt(epub_id);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    return *prompt ? nlohmann::ordered_json(**prompt) : nlohmann::ordered_json(nullptr);
  });
  commands.add("save_preview_copy", [](const CommandContext& ctx, Reply reply, std::string src) {
    // Only a book the application made may leave the data folder this way; nothing
    // is shown for any other file.
    if (!translate::is_own_output(src)) return reply.fail(std::string(translate::kNotOurs));
    platform::SaveDialogOptions options;
    options.default_path = translate::suggested_copy_name(src);
    options.filters.push_back({"EPUB", {"epub"}});
    ctx.shell().save_dialog(std::move(options), [reply, src](std::optional<std::string> chosen) {
      if (!chosen) return reply(nlohmann::ordered_json(false));
      auto copied = translate::copy_preview(src, *chosen);
      if (!copied) return reply.fail(std::move(copied.error()));
      reply(nlohmann::ordered_json(true));
    });
  });
}

}  // namespace lib
