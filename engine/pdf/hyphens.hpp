#pragma once
// Words broken across line ends: "trans-|lation" is one word the typesetter broke,
// "well-|known" a compound that keeps its hyphen. The book decides where it can (the same
// word written elsewhere whole or with its hyphen); a model decides the rest, in a few
// batched requests; whatever is still open is joined, as most line-end hyphens are the
// typesetter's.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/layout.hpp"

namespace engine::pdf {

// The models that may decide broken words, as the page offers them.
inline constexpr std::string_view kHyphenModels[] = {
    "gemini/gemini-3.1-flash-lite", "gemini/gemini-3.8-flash", "deepseek/deepseek-v4-flash",
    "gpt-5.4-mini",                 "claude-haiku-4-5-20251001",
};

// Items per request: a batch's answer stays well inside a small model's output.
inline constexpr std::size_t kHyphenBatch = 80;

inline constexpr std::string_view kHyphenSystemPrompt =
    "A PDF's text was read line by line, and some words were broken across line ends with a hyphen. "
    "Each numbered item below shows one such word with a few words around it; \"|\" marks where the line ended. "
    "Decide for each whether the hyphen belongs to the word (a compound such as \"well-known\") or was only "
    "added to break it (\"trans-|lation\" is \"translation\"). Answer with one line per item and nothing else: "
    "the item's number, a colon, a space and the word as it is written in running text, with or without its "
    "hyphen.";

// Why the model did not decide: the note of the reply and the log.
inline constexpr std::string_view kHyphenModelNotOffered =
    "{} is not one of the models that decide broken words; the engine's own rule decided them";
inline constexpr std::string_view kHyphenModelUnusable = "{} The engine's own rule decided the broken words.";
inline constexpr std::string_view kHyphenModelFailed =
    "The model that decides broken words failed ({}); the engine's own rule decided the {} it left open.";
inline constexpr std::string_view kHyphenModelUnanswered =
    "The model left {} of {} broken words unanswered; the engine's own rule decided them.";

enum class Decision { Join, Keep };

// One broken word: the hyphen at `at` in a block's text.
struct Break {
  std::size_t chapter = 0, block = 0, at = 0;
  std::string left, right;  // the word's parts either side of the hyphen
  std::string context;      // a few words either side, the line end shown as "left-|right"
};

std::vector<Break> find_breaks(const Layout& layout);

// Every word of the book in lower case, with its inner hyphens, leaving out the words
// that hold a break.
std::map<std::string, int> book_words(const Layout& layout);

// Joined when the book writes the word whole elsewhere, kept when it writes it with its
// hyphen; none when it writes neither or both.
std::optional<Decision> own_rule(const Break& b, const std::map<std::string, int>& words);

// The user message for a batch, its items numbered from 1.
std::string hyphen_request(std::span<const Break> batch);

// The model's decisions by item number (from 1): an answer line counts when it names
// exactly one of the two spellings of its item (or says "join"/"keep"); lines that do
// neither, numbers outside the batch and items answered twice in two ways are left out.
std::map<std::size_t, Decision> read_hyphen_answers(std::string_view reply, std::span<const Break> batch);

// A request to the model: the system and the user message in, the answer text or why
// there is none out.
using AskModel = std::function<std::expected<std::string, std::string>(std::string_view system, std::string_view user)>;

// The chosen model, asked through its provider with the key the engine was given; or
// none and why (not offered for this, no key).
struct ModelAsk {
  AskModel ask;
  std::optional<std::string> note;
};
ModelAsk hyphen_model(std::string_view model);

struct HyphenReport {
  int joined = 0, kept = 0;
  int asked = 0;     // breaks sent to the model
  int by_model = 0;  // of those, decided by its answer
  std::optional<std::string> note;  // why the model decided fewer than it was sent
};

// Decides every marked break of `layout` and applies it; `ask` is none when no model is
// to be asked (no model chosen, or one that cannot be reached: `note` says why).
HyphenReport mend_hyphens(Layout& layout, const AskModel& ask, std::optional<std::string> note = std::nullopt);

}  // namespace engine::pdf
