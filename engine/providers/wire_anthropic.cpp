/*
 * Translates between the engine's chat types and Anthropic's Messages API. One function builds the
 * address, headers and JSON body of a request, and the other reads a successful answer into text,
 * finish reason and token counts. Neither sends anything or keeps state.
 */
#include <nlohmann/json.hpp>

#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::providers::wire {

namespace {
using json = nlohmann::ordered_json;
constexpr const char* kAnthropicVersion = "2023-06-01";
}  // namespace

Call anthropic_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options) {
  json body = {{"model", route.wire_model},
               {"max_tokens", request.max_tokens},
               {"system", request.system},
               {"messages", json::array({{{"role", "user"}, {"content", request.user}}})}};
  // Extended thinking refuses a set temperature, and counts the thinking within
  // max_tokens, which must stay above the budget: the answer's room comes on top.
  if (request.anthropic_thinking_budget) {
    // With max_tokens 4000 and a budget of 10000, the request asks for 14000, which leaves 4000
    // for the answer. A temperature in the request is silently left out in this case.
    body["thinking"] = {{"type", "enabled"}, {"budget_tokens", *request.anthropic_thinking_budget}};
    body["max_tokens"] = request.max_tokens + *request.anthropic_thinking_budget;
  } else if (request.temperature) {
    body["temperature"] = *request.temperature;
  }
  return Call{options.base_url + "/messages",
              {{"x-api-key", options.key}, {"anthropic-version", kAnthropicVersion}, {"content-type", "application/json"}},
              dump(body)};
}

std::expected<ChatReply, std::string> anthropic_reply(std::string_view text) {
  // Parsing without exceptions yields a discarded value for broken JSON; it is not an object, so
  // the check below turns it into an error text.
  const json body = json::parse(text, nullptr, false);
  // contains() must come first, because operator[] on a const object is undefined for a missing
  // key.
  if (!body.is_object() || !body.contains("content") || !body["content"].is_array())
    return std::unexpected(std::string("the answer has no content list"));
  ChatReply reply;
  // Text blocks are joined in order with nothing between them, and other kinds, such as thinking,
  // are skipped. A list without text blocks gives an empty reply, not an error.
  for (const json& block : array_at(body, "content")) {
    if (block.is_object() && string_at(block, "type") == "text") reply.text += string_at(block, "text");
  }
  reply.finish_reason = string_at(body, "stop_reason");
  const json& usage = object_at(body, "usage");
  // Anthropic's input_tokens leaves out tokens written to or read from the cache, so the three
  // counts do not overlap.
  reply.usage.tokens.input = count_at(usage, "input_tokens");
  reply.usage.tokens.output = count_at(usage, "output_tokens");
  reply.usage.tokens.cache_write = count_at(usage, "cache_creation_input_tokens");
  reply.usage.tokens.cache_read = count_at(usage, "cache_read_input_tokens");
  return reply;
}

}  // namespace engine::providers::wire
