#pragma once
// One translated chapter through the editor: its blocks sent as numbered passages, each
// answer kept only when it passes the markup guard against its draft (the same inline
// markup and links, nothing the draft did not hold, a length near the draft's); a
// passage that fails is asked for again, and one that still fails keeps its draft.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"
#include "engine/translate/quotes.hpp"

namespace engine::polish {

using SendRequest = std::function<std::expected<providers::ChatReply, providers::ProviderError>(
    const providers::ChatRequest& request, std::string_view caller, int attempt)>;

struct PassageSettings {
  providers::ChatRequest base;  // system prompt, temperature, reasoning
  std::int64_t max_tokens_cap = 16384;
  std::size_t max_blocks = 32;
  std::size_t max_chars = 24000;
  int retries = 2;  // further requests for the passages an answer spoilt
  std::optional<translate::QuoteStyle> quotes;  // the target's quotation marks, when asked for
};

// Why a passage kept its draft.
struct Kept {
  std::size_t missing = 0;  // no answer for it
  std::size_t markup = 0;   // markup lost, added or active content
  std::size_t length = 0;   // far shorter or longer than the draft
  std::size_t total() const { return missing + markup + length; }
};

struct ChapterPolish {
  std::string xhtml;
  std::size_t blocks = 0;
  std::size_t changed = 0;  // blocks whose words the editor changed
  Kept kept;
  std::vector<std::size_t> kept_indices;  // blocks that kept their draft
  std::size_t resent = 0;
  struct Change {
    std::string before, after;  // the block's inner markup
  };
  std::vector<Change> changes;  // in block order
};

// The chapter's blocks' inner markup, as the passages of a request show them.
std::expected<std::vector<std::string>, std::string> chapter_passages(std::string_view xhtml);

// The requests the first round of polish_chapter sends for this draft and these notes, in
// order: what a provider batch carries in its place.
std::expected<std::vector<providers::ChatRequest>, std::string> editor_requests(std::string_view draft_xhtml,
                                                                                std::string_view notes,
                                                                                const PassageSettings& settings);

std::expected<ChapterPolish, providers::ProviderError> polish_chapter(std::string_view draft_xhtml,
                                                                      std::string_view notes,
                                                                      const PassageSettings& settings,
                                                                      const SendRequest& send);

}  // namespace engine::polish
