#include "engine/batch/batch_api.hpp"

namespace engine::batch {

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
