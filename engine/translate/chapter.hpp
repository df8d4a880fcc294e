#pragma once
// One chapter through the model: its blocks sent as numbered passages, the answer put
// back block by block, passages the answer lost or merged sent again, and what still
// has no translation kept in the source language and marked, never dropped.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"

namespace engine::translate {

// Callers as the model log names them.
inline constexpr std::string_view kCallerBlocks = "_request_translations";
inline constexpr std::string_view kCallerSingle = "_translate_single_block";

// Sends one request (`attempt` 1 for a block's first request).
using SendRequest = std::function<std::expected<providers::ChatReply, providers::ProviderError>(
    const providers::ChatRequest& request, std::string_view caller, int attempt)>;

struct ChapterSettings {
  providers::ChatRequest base;  // system prompt, temperature, reasoning; `user` and `max_tokens` are set per request
  std::int64_t max_tokens_cap = 16384;
  std::size_t max_blocks = 32;  // passages per request
  std::size_t max_chars = 24000;
  std::string target_tag;       // lang of the translated chapter
};

struct ChapterResult {
  std::string xhtml;
  std::size_t blocks = 0;
  std::size_t untranslated = 0;  // kept in the source language, marked
  std::size_t resent = 0;        // blocks sent again after a lost or merged answer
};

// The source chapter (as chapters/source/<sid>.xhtml holds it) translated; a provider
// error that outlasted the sender's own retries ends it.
std::expected<ChapterResult, providers::ProviderError> translate_chapter(std::string_view source_xhtml,
                                                                         const ChapterSettings& settings,
                                                                         const SendRequest& send);

// The chapter unchanged apart from its language: for chapters with nothing to send.
std::expected<std::string, std::string> relabel_chapter(std::string_view source_xhtml, std::string_view target_tag);

}  // namespace engine::translate
