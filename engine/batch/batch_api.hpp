#pragma once
// The providers' batch services: send many chat requests as one batch, ask how it goes,
// read its answers, cancel it. OpenAI (an uploaded JSONL file on the chat-completions
// endpoint), Anthropic (message batches) and Gemini (batch generation); the others have
// no batch service.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/providers/chat.hpp"
#include "engine/providers/provider.hpp"
#include "engine/providers/settings.hpp"

namespace engine {
class StopToken;
}

namespace engine::batch {

struct BatchRequest {
  std::string custom_id;  // [A-Za-z0-9_-]{1,64}: every provider takes that
  providers::ChatRequest chat;
};

struct BatchCheck {
  std::string provider_status;  // the provider's own word for it
  bool ended = false;           // nothing more will be answered
  bool cancelling = false;
  bool started = false;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  // Where the answers are, as the provider says it (output and error file, results URL,
  // responses file); Gemini's inlined answers come with the check itself.
  std::string results;
  std::string errors;
  std::string inline_body;
};

// One request's outcome: an answer, or why there is none.
struct Section {
  std::optional<providers::ChatReply> reply;
  std::string error;
};
using Sections = std::map<std::string, Section>;  // by custom id

// One provider's batch service.
class BatchService {
 public:
  virtual ~BatchService() = default;

  // The provider's batch id.
  virtual std::expected<std::string, std::string> submit(const std::vector<BatchRequest>& requests,
                                                         const StopToken& stop) const = 0;
  virtual std::expected<BatchCheck, std::string> check(const std::string& batch_id, const StopToken& stop) const = 0;
  // The answers of an ended batch (or of what a cancelled one had finished).
  virtual std::expected<Sections, std::string> sections(const std::string& batch_id, const BatchCheck& check,
                                                        const StopToken& stop) const = 0;
  virtual std::expected<void, std::string> cancel(const std::string& batch_id, const StopToken& stop) const = 0;
};

// The route's provider's batch service; none for a provider that has no batch service.
// Between two checks of a batch: 30 s; tests set a short one.
std::chrono::milliseconds poll_interval();

std::unique_ptr<BatchService> batch_service(const providers::ProviderSettings& settings,
                                            const providers::ModelRoute& route);

// Each beside its provider's wire file.
std::unique_ptr<BatchService> openai_batches(const providers::ProviderSettings& settings, const providers::ModelRoute& route);
std::unique_ptr<BatchService> anthropic_batches(const providers::ProviderSettings& settings,
                                                const providers::ModelRoute& route);
std::unique_ptr<BatchService> gemini_batches(const providers::ProviderSettings& settings, const providers::ModelRoute& route);

}  // namespace engine::batch
