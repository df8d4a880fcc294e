/*
 * Builds the generateContent request for a Gemini model and reads the answer back into a
 * ChatReply. gemini_call puts the model in the URL, the key in a header and the prompts and limits
 * in a JSON body. gemini_reply takes the first candidate only, joins its visible text parts and
 * splits the token counts so that no token is counted twice.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::providers::wire {

namespace {

using json = nlohmann::ordered_json;

// The model name becomes a path segment; nothing in it may start another one.
std::string path_segment(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const auto c = static_cast<unsigned char>(ch);
    // A name such as "a/b:c" becomes "a%2Fb%3Ac".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out += ch;
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

Call gemini_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options) {
  json config = {{"maxOutputTokens", request.max_tokens}};
  if (request.temperature) config["temperature"] = *request.temperature;
  if (request.gemini_thinking_level) config["thinkingConfig"] = {{"thinkingLevel", *request.gemini_thinking_level}};
  const json body = {{"systemInstruction", {{"parts", json::array({{{"text", request.system}}})}}},
                     {"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", request.user}}})}}})},
                     {"generationConfig", config}};
  // The key goes in a header: URLs end up in logs and error texts.
  return Call{fmt::format("{}/models/{}:generateContent", options.base_url, path_segment(route.wire_model)),
              {{"x-goog-api-key", options.key}, {"Content-Type", "application/json"}},
              dump(body)};
}

std::expected<ChatReply, std::string> gemini_reply(std::string_view text) {
  const json body = json::parse(text, nullptr, false);
  if (!body.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  // array_at returns a static empty array when the member is missing, so this reference stays
  // valid either way.
  const json& candidates = array_at(body, "candidates");
  if (candidates.empty() || !candidates[0].is_object()) {
    // A blocked prompt is answered without candidates; the reason then stands in promptFeedback.
    const std::string blocked = string_at(object_at(body, "promptFeedback"), "blockReason");
    return std::unexpected(blocked.empty() ? std::string("the answer has no candidates")
                                           : fmt::format("the prompt was blocked ({})", blocked));
  }
  const json& candidate = candidates[0];
  ChatReply reply;
  for (const json& part : array_at(object_at(candidate, "content"), "parts")) {
    // Thought parts are left out of the text, though their tokens are counted below.
    if (!flag_at(part, "thought")) reply.text += string_at(part, "text");
  }
  reply.finish_reason = string_at(candidate, "finishReason");
  const json& usage = object_at(body, "usageMetadata");
  const std::int64_t prompt = count_at(usage, "promptTokenCount");
  // The prompt count includes the cached tokens. With 1000 prompt and 300 cached tokens, input is
  // 700 and cache_read 300; the min keeps input from going below zero.
  const std::int64_t cached = std::min(prompt, count_at(usage, "cachedContentTokenCount"));
  reply.usage.tokens.input = prompt - cached;
  reply.usage.tokens.cache_read = cached;
  // Thinking is billed as output.
  reply.usage.reasoning = count_at(usage, "thoughtsTokenCount");
  // Gemini counts thoughts apart from the candidates: 200 and 50 give an output of 250, of which
  // reasoning is 50.
  reply.usage.tokens.output = count_at(usage, "candidatesTokenCount") + reply.usage.reasoning;
  return reply;
}

}  // namespace engine::providers::wire
