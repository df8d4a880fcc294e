#pragma once
// One chat request as the engine asks it, and the answer as any of the wire formats
// gives it back.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/pricing/prices.hpp"

namespace engine::providers {

struct ChatRequest {
  std::string system;
  std::string user;
  std::int64_t max_tokens = 1024;
  std::optional<double> temperature;
  std::optional<std::string> reasoning_effort;          // OpenAI-compatible "low" | "medium" | "high"
  std::optional<std::int64_t> anthropic_thinking_budget;
  std::optional<std::string> gemini_thinking_level;     // "low" | "medium" | "high"
};

struct Usage {
  pricing::TokenCounts tokens;  // as billed: `input` without the cached parts
  std::int64_t reasoning = 0;   // already inside tokens.output
  std::optional<double> charged_usd;  // what the provider says the call cost, where it says
};

struct ChatReply {
  std::string text;
  std::string finish_reason;
  Usage usage;
  int attempts = 1;
};

}  // namespace engine::providers
