#pragma once
// The providers the engine talks to, and which of them serves a model id.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace engine::providers {

enum class Provider { Anthropic, OpenAI, Google, Mistral, DeepSeek, OpenRouter, Custom };

enum class WireFormat { OpenAICompatible, AnthropicMessages, GeminiGenerate };

struct ProviderInfo {
  Provider provider;
  std::string_view id;        // as the state database names it ("google" for Gemini)
  std::string_view display;   // in error texts
  std::string_view key_variable;
  WireFormat wire;
  std::string_view default_base_url;  // empty for the own endpoint
  // Only tests set it; it must name a loopback address.
  std::string_view test_base_url_variable;
};

const ProviderInfo& info(Provider provider);
inline constexpr Provider kAllProviders[] = {Provider::Anthropic, Provider::OpenAI,     Provider::Google,
                                             Provider::Mistral,   Provider::DeepSeek,   Provider::OpenRouter,
                                             Provider::Custom};

// A model id as the page and the command lines carry it, split into its provider and
// the name that provider knows it by.
struct ModelRoute {
  std::string model;       // unchanged, for rows and prices
  Provider provider;
  std::string wire_model;  // without our routing prefix
};

// "claude…"/"anthropic/…" Anthropic; "gpt…", "o<digit>…", "openai/…" OpenAI; "gemini/…";
// "mistral/…"; "deepseek/…"; "openrouter/…"; "custom/…" the own endpoint. Anything else
// is unknown (none).
std::optional<ModelRoute> route_model(std::string_view model);

// An OpenAI model that reasons before it answers (gpt-5…, o1, o3…): it takes a reasoning
// effort and refuses a set temperature.
bool openai_reasoning_model(std::string_view wire_model);

}  // namespace engine::providers
