/*
 * Turns a provider's error body into one line of text, and tells from a Gemini error whether the
 * key was refused. Both functions parse with exceptions off and read through the lenient readers
 * of wire_json.hpp, so a body that is not JSON still gets an answer. The stream reader for
 * OpenAI-style answers also uses the text made here.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"
#include "common/errors.hpp"

namespace engine::providers::wire {

namespace {
using json = nlohmann::ordered_json;
constexpr std::size_t kMaxRawBody = 400;
}  // namespace

std::string error_message(WireFormat format, std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  // A failed parse gives a discarded value, which is no object; the null used then sends the code
  // on to the raw body.
  const json error = j.is_object() && j.contains("error") ? j["error"] : json();
  if (error.is_object()) {
    std::string message = string_at(error, "message");
    std::string kind;
    switch (format) {
      case WireFormat::AnthropicMessages: kind = string_at(error, "type"); break;
      case WireFormat::GeminiGenerate: kind = string_at(error, "status"); break;
      case WireFormat::OpenAICompatible:
        kind = string_at(error, "code");
        // Some bodies carry a code that is null or a number, which string_at reads as empty.
        if (kind.empty()) kind = string_at(error, "type");
        break;
    }
    // With message "Quota exceeded" and kind "RESOURCE_EXHAUSTED" this gives "Quota exceeded
    // (RESOURCE_EXHAUSTED)".
    if (!message.empty()) return kind.empty() ? message : message + " (" + kind + ")";
  } else if (error.is_string()) {
    return error.get<std::string>();
  }
  // The cut counts bytes and may split a UTF-8 character, so the conversion has to come after it.
  const std::string raw = util::utf8_lossy(body.substr(0, kMaxRawBody));
  return raw.empty() ? std::string("no details") : raw;
}

bool gemini_key_invalid(std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return false;
  return std::ranges::any_of(array_at(object_at(j, "error"), "details"), [](const json& d) { return string_at(d, "reason") == "API_KEY_INVALID"; });
}

}  // namespace engine::providers::wire
