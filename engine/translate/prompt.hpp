#pragma once
// What a translation request says: the system prompt (the task, the target language,
// the glossary and the user's instructions) and the numbered passages, and how the
// answer is read back passage by passage.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace engine::translate {

// A passage starts with its marker alone on a line; the answer repeats them.
inline constexpr std::string_view kMarker = "[[#{}]]";

struct PromptInputs {
  std::string target_language;   // English name, as the command gives it
  std::string source_language;   // English name; empty when the book does not say
  std::string custom_instructions;
  std::string glossary;          // rendered glossary section; empty without one
  bool bilingual = false;
};

std::string system_prompt(const PromptInputs& in);
// Passages numbered from 1 in the given order.
std::string user_prompt(const std::vector<std::string>& passages);
// The shape of every user prompt, for the prompt record.
std::string user_prompt_template();

// Passage number → its text. A number that appears twice is left out: which of the
// two is right cannot be told. Text before the first marker and code fences around
// the whole answer are ignored.
std::map<int, std::string> read_answer(std::string_view answer);

}  // namespace engine::translate
