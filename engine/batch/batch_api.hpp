#pragma once
// The providers' batch services: send many chat requests as one batch, ask how it goes,
// read its answers, cancel it. OpenAI (an uploaded JSONL file on the chat-completions
// endpoint), Anthropic (message batches) and Gemini (batch generation); the others have
// no batch service.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/providers/chat.hpp"
#include "engine/providers/http.hpp"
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

bool has_batch_service(providers::Provider provider);

class BatchApi {
 public:
  BatchApi(const providers::ProviderSettings& settings, providers::ModelRoute route);

  // The provider's batch id.
  std::expected<std::string, std::string> submit(const std::vector<BatchRequest>& requests, const StopToken& stop) const;
  std::expected<BatchCheck, std::string> check(const std::string& batch_id, const StopToken& stop) const;
  // The answers of an ended batch (or of what a cancelled one had finished).
  std::expected<Sections, std::string> sections(const std::string& batch_id, const BatchCheck& check,
                                                const StopToken& stop) const;
  std::expected<void, std::string> cancel(const std::string& batch_id, const StopToken& stop) const;

 private:
  providers::HttpRequest request(const std::string& url, std::string body, const std::string& content_type) const;
  std::expected<std::string, std::string> call(const std::string& url, std::string body, const std::string& content_type,
                                               const StopToken& stop) const;
  // A results file read line by line as it arrives, never whole: it holds a whole book.
  std::expected<void, std::string> each_line(const std::string& url, const providers::LineHandler& on_line,
                                             const StopToken& stop) const;
  std::string failure(const std::expected<providers::HttpResponse, providers::TransportError>& sent) const;

  providers::ModelRoute route_;
  providers::Provider provider_;
  std::string base_url_;
  std::string key_;
};

}  // namespace engine::batch
