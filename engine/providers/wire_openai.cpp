/*
 * Speaks the chat completions format that OpenAI and compatible providers share. openai_call
 * builds the request, with options choosing the field for the token limit, streaming and the extra
 * headers. The answer then goes to openai_reply when it is one JSON object, or to
 * openai_stream_reply when it is a series of server-sent events. Both fill the same ChatReply and
 * count tokens through openai_usage.
 */
#include <nlohmann/json.hpp>

#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::providers::wire {

namespace {

using json = nlohmann::ordered_json;

// OpenAI bills cached prompt tokens apart; DeepSeek names them its own way.
Usage openai_usage(const json& usage) {
  Usage u;
  if (!usage.is_object()) return u;
  const std::int64_t prompt = count_at(usage, "prompt_tokens");
  std::int64_t cached = count_at(object_at(usage, "prompt_tokens_details"), "cached_tokens");
  // When this field is present it replaces the nested count, even if it is 0.
  if (usage.contains("prompt_cache_hit_tokens")) cached = count_at(usage, "prompt_cache_hit_tokens");
  // Keeps input from going negative: 500 prompt tokens with 600 reported as cached give input 0
  // and cache_read 500.
  cached = std::min(cached, prompt);
  u.tokens.input = prompt - cached;
  u.tokens.cache_read = cached;
  // The completion count already includes the reasoning tokens, so unlike in gemini_reply they are
  // not added.
  u.tokens.output = count_at(usage, "completion_tokens");
  u.reasoning = count_at(object_at(usage, "completion_tokens_details"), "reasoning_tokens");
  // Routers that bill on behalf of several providers report the charge itself.
  if (const auto it = usage.find("cost"); it != usage.end() && it->is_number() && it->get<double>() >= 0)
    u.charged_usd = it->get<double>();
  return u;
}

}  // namespace

Call openai_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options) {
  json body = {{"model", route.wire_model},
               {"messages", json::array({{{"role", "system"}, {"content", request.system}},
                                         {{"role", "user"}, {"content", request.user}}})}};
  body[options.max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = request.max_tokens;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.reasoning_effort) body["reasoning_effort"] = *request.reasoning_effort;
  if (options.stream) {
    body["stream"] = true;
    // Without this option the stream carries no token counts, and the usage of the reply would
    // stay empty.
    body["stream_options"] = {{"include_usage", true}};
  }
  Call call{options.base_url + "/chat/completions", {{"Content-Type", "application/json"}}, dump(body)};
  // With an empty key the header is left out altogether rather than sent as a bare "Bearer".
  if (!options.key.empty()) call.headers.emplace_back("Authorization", "Bearer " + options.key);
  if (options.openrouter_title) call.headers.emplace_back("X-Title", "Tarno");
  return call;
}

std::expected<ChatReply, std::string> openai_reply(std::string_view text) {
  const json body = json::parse(text, nullptr, false);
  if (!body.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  const json& choices = array_at(body, "choices");
  if (choices.empty() || !choices[0].is_object())
    return std::unexpected(std::string("the answer has no choices"));
  const json& choice = choices[0];
  ChatReply reply;
  reply.text = string_at(object_at(choice, "message"), "content");
  reply.finish_reason = string_at(choice, "finish_reason");
  reply.usage = openai_usage(object_at(body, "usage"));
  return reply;
}

// Walks the events line by line, adding each text delta to the reply, until [DONE] or the end of
// the input. Each data line is taken as one whole JSON chunk.
std::expected<ChatReply, std::string> openai_stream_reply(std::string_view events) {
  ChatReply reply;
  bool any = false;
  for (std::string_view rest = events; !rest.empty();) {
    // Without a newline find gives npos, so the min makes the last line run to the end of the
    // input. The same care below keeps remove_prefix within the view.
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines, comments and other event fields carry no data.
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (line == "[DONE]") break;
    const json chunk = json::parse(line, nullptr, false);
    // A chunk that does not parse is skipped and does not count as an event.
    if (!chunk.is_object()) continue;
    // An error can arrive in mid-stream, after the HTTP status was sent; the text gathered so far
    // is then dropped.
    if (chunk.contains("error")) return std::unexpected(error_message(WireFormat::OpenAICompatible, line));
    any = true;
    const json& choices = array_at(chunk, "choices");
    if (!choices.empty() && choices[0].is_object()) {
      reply.text += string_at(object_at(choices[0], "delta"), "content");
      // The reason is empty in the chunks before the last one and must not overwrite one already
      // found.
      if (const std::string reason = string_at(choices[0], "finish_reason"); !reason.empty()) reply.finish_reason = reason;
    }
    // Read outside the choices branch, because the chunk with the usage may have an empty choices
    // array. A later usage replaces an earlier one.
    if (!object_at(chunk, "usage").empty()) reply.usage = openai_usage(chunk["usage"]);
  }
  // An answer whose chunks hold no text still succeeds; only one without a single JSON object
  // fails here.
  if (!any) return std::unexpected(std::string("the streamed answer holds no events"));
  return reply;
}

}  // namespace engine::providers::wire
