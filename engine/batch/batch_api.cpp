/*
 * Chooses the batch service for a route's provider and the wait between two checks. A provider
 * without batches yields a null pointer, so callers must test the result.
 */
#include "engine/batch/batch_api.hpp"

#include <cstdlib>

namespace engine::batch {

std::chrono::milliseconds poll_interval() {
  if (const char* v = std::getenv("TARNO_TEST_BATCH_POLL_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "0" and "-5"
    // fall through to 30 s.
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(30000);
}

std::unique_ptr<BatchService> batch_service(const providers::ProviderSettings& settings,
                                            const providers::ModelRoute& route) {
  switch (route.provider) {
    case providers::Provider::OpenAI: return openai_batches(settings, route);
    case providers::Provider::Anthropic: return anthropic_batches(settings, route);
    case providers::Provider::Google: return gemini_batches(settings, route);
    case providers::Provider::Mistral:
    case providers::Provider::DeepSeek:
    case providers::Provider::OpenRouter:
    case providers::Provider::Custom: return nullptr;
  }
  return nullptr;
}

}  // namespace engine::batch
