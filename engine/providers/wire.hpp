#pragma once
// The three wire formats: the request each provider expects and how its answers and
// error bodies read. Pure functions of text; the client does the sending.

#include <expected>
#include <string>
#include <string_view>

#include "engine/providers/chat.hpp"
#include "engine/providers/http.hpp"
#include "engine/providers/provider.hpp"

namespace engine::providers::wire {

struct Call {
  std::string url;
  Headers headers;
  std::string body;
};

struct CallOptions {
  std::string base_url;  // no trailing "/"
  std::string key;       // may be empty for an own endpoint that needs none
  bool stream = false;   // OpenAI-compatible only
  bool max_completion_tokens = false;  // OpenAI's own name for the answer cap
  bool openrouter_title = false;
};

Call openai_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options);
Call anthropic_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options);
Call gemini_call(const ModelRoute& route, const ChatRequest& request, const CallOptions& options);

// The answer of a successful call, or why it is not one.
std::expected<ChatReply, std::string> openai_reply(std::string_view body);
std::expected<ChatReply, std::string> openai_stream_reply(std::string_view server_sent_events);
std::expected<ChatReply, std::string> anthropic_reply(std::string_view body);
std::expected<ChatReply, std::string> gemini_reply(std::string_view body);

// The provider's own words from an error body, with its error type or code in brackets
// (e.g. "invalid x-api-key (authentication_error)"); the raw body when it has no such form.
std::string error_message(WireFormat format, std::string_view body);
// Gemini reports a bad key as a 400 with the reason API_KEY_INVALID.
bool gemini_key_invalid(std::string_view body);

}  // namespace engine::providers::wire
