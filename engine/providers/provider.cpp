/*
 * Holds the fixed facts about each provider and decides which one serves a model id. The table is
 * indexed by the enum's value, and a compile-time check ties its order to the enum. Routing tries
 * the explicit prefixes first and falls back to the bare name families of Anthropic and OpenAI.
 * The resulting route keeps the full id beside the name sent to the provider.
 */
#include "engine/providers/provider.hpp"

#include <cctype>
#include <iterator>

namespace engine::providers {

namespace {

constexpr ProviderInfo kInfos[] = {
    {Provider::Anthropic, "anthropic", "Anthropic", "ANTHROPIC_API_KEY", WireFormat::AnthropicMessages,
     "https://api.anthropic.com/v1", "TARNO_TEST_ANTHROPIC_BASE_URL"},
    {Provider::OpenAI, "openai", "OpenAI", "OPENAI_API_KEY", WireFormat::OpenAICompatible, "https://api.openai.com/v1",
     "TARNO_TEST_OPENAI_BASE_URL"},
    {Provider::Google, "google", "Google", "GEMINI_API_KEY", WireFormat::GeminiGenerate,
     "https://generativelanguage.googleapis.com/v1beta", "TARNO_TEST_GEMINI_BASE_URL"},
    {Provider::Mistral, "mistral", "Mistral", "MISTRAL_API_KEY", WireFormat::OpenAICompatible,
     "https://api.mistral.ai/v1", "TARNO_TEST_MISTRAL_BASE_URL"},
    {Provider::DeepSeek, "deepseek", "DeepSeek", "DEEPSEEK_API_KEY", WireFormat::OpenAICompatible,
     "https://api.deepseek.com/v1", "TARNO_TEST_DEEPSEEK_BASE_URL"},
    {Provider::OpenRouter, "openrouter", "OpenRouter", "OPENROUTER_API_KEY", WireFormat::OpenAICompatible,
     "https://openrouter.ai/api/v1", "TARNO_TEST_OPENROUTER_BASE_URL"},
    // The own endpoint's address comes from its settings, never from a test variable.
    {Provider::Custom, "custom", "your own endpoint", "TARNO_CUSTOM_API_KEY", WireFormat::OpenAICompatible, "", ""},
};

// info() indexes the table by the enum's value.
constexpr bool in_enum_order() {
  // Fails the build when a row is out of place. A provider added to the enum needs its row at the
  // same position, because info() does not check its index.
  for (std::size_t i = 0; i < std::size(kInfos); ++i) {
    if (static_cast<std::size_t>(kInfos[i].provider) != i) return false;
  }
  return true;
}
static_assert(in_enum_order());

// Cuts off only the routing prefix: "openrouter/a/b" gives the wire name "a/b", later slashes
// kept. A prefix with nothing after it gives none.
std::optional<ModelRoute> prefixed(std::string_view model, std::string_view prefix, Provider provider) {
  if (!model.starts_with(prefix) || model.size() == prefix.size()) return std::nullopt;
  return ModelRoute{std::string(model), provider, std::string(model.substr(prefix.size()))};
}

}  // namespace

const ProviderInfo& info(Provider provider) { return kInfos[static_cast<int>(provider)]; }

// Expects the name without its routing prefix. "o3-mini" matches, "gpt-4o" does not. The cast is
// needed because isdigit is undefined for negative char values.
bool openai_reasoning_model(std::string_view wire_model) {
  return wire_model.starts_with("gpt-5") ||
         (wire_model.size() > 1 && wire_model[0] == 'o' && std::isdigit(static_cast<unsigned char>(wire_model[1])));
}

std::optional<ModelRoute> route_model(std::string_view model) {
  const std::pair<std::string_view, Provider> prefixes[] = {
      {"custom/", Provider::Custom},         {"openrouter/", Provider::OpenRouter}, {"gemini/", Provider::Google},
      {"mistral/", Provider::Mistral},       {"deepseek/", Provider::DeepSeek},     {"anthropic/", Provider::Anthropic},
      {"openai/", Provider::OpenAI},
  };
  // No prefix is the start of another, so their order does not matter. A match is final, even when
  // prefixed() finds no name behind it.
  for (const auto& [prefix, provider] : prefixes) {
    if (model.starts_with(prefix)) return prefixed(model, prefix, provider);
  }
  // A slash left at this point belongs to an unknown prefix, so "other/gpt-x" is refused. The
  // check must precede the bare names, or "claude/x" would go to Anthropic.
  if (model.find('/') != std::string_view::npos) return std::nullopt;
  if (model.starts_with("claude")) return ModelRoute{std::string(model), Provider::Anthropic, std::string(model)};
  const bool o_series = model.size() >= 2 && model[0] == 'o' && std::isdigit(static_cast<unsigned char>(model[1]));
  if (model.starts_with("gpt") || o_series) return ModelRoute{std::string(model), Provider::OpenAI, std::string(model)};
  return std::nullopt;
}

}  // namespace engine::providers
