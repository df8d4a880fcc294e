#pragma once
// One chapter through the model: its blocks sent as numbered passages, the answer put
// back block by block after it is made to hold only its source's markup; passages the
// answer lost, merged, moved, repeated, cut short or stripped of markup sent again, and
// what still has no translation kept in the source language and marked, never dropped.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"
#include "engine/translate/fidelity.hpp"
#include "engine/translate/quotes.hpp"

namespace engine::translate {

// Callers as the model log names them.
inline constexpr std::string_view kCallerBlocks = "_request_translations";
inline constexpr std::string_view kCallerSingle = "_translate_single_block";
inline constexpr std::string_view kCallerDescriptions = "_translate_picture_descriptions";

// Sends one request (`attempt` 1 for a block's first request).
using SendRequest = std::function<std::expected<providers::ChatReply, providers::ProviderError>(
    const providers::ChatRequest& request, std::string_view caller, int attempt)>;

struct ChapterSettings {
  providers::ChatRequest base;  // system prompt, temperature, reasoning; `user` and `max_tokens` are set per request
  std::int64_t max_tokens_cap = 16384;
  std::size_t max_blocks = 32;  // passages per request
  std::size_t max_chars = 24000;
  std::string target_tag;       // lang of the translated chapter
  // Expected translation length ÷ source length (letters and digits) for the language
  // pair: an answer far below it left something out.
  double length_ratio = 1.0;
  // The target's quotation marks, when the reader asked for them.
  std::optional<QuoteStyle> quotes;
};

struct ChapterResult {
  std::string xhtml;
  std::size_t blocks = 0;
  std::size_t untranslated = 0;  // kept in the source language, marked
  std::size_t resent = 0;        // blocks sent again after a lost, merged or spoilt answer
  std::size_t rescue_total = 0;  // blocks sent alone at the end
  std::size_t rescue_failed = 0; // of those, still without a good answer
  std::size_t omitted = 0;       // left out by every answer, or answered far too short
  std::size_t drifted = 0;       // answers never lined up with the source's paragraphs
  std::size_t failed = 0;        // answers never usable (not markup, blocks, empty)
  std::size_t removed = 0;       // elements and attributes of answers not in the source
  std::size_t restored = 0;      // source elements the answers lost, put back
  std::array<std::size_t, kLossKinds> loss_blocks{};  // blocks with each kind of loss left
  std::string text;              // the translated blocks' words, for the language check
};

// The source chapter (as chapters/source/<sid>.xhtml holds it) translated; a provider
// error that outlasted the sender's own retries ends it.
std::expected<ChapterResult, providers::ProviderError> translate_chapter(std::string_view source_xhtml,
                                                                         const ChapterSettings& settings,
                                                                         const SendRequest& send);

}  // namespace engine::translate
