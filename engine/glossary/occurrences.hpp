#pragma once
// How often a glossary's names and terms stand in a book, and what of the glossary that
// lets reach a translation prompt.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/glossary/glossary_file.hpp"

namespace engine::glossary {

// Whole words only where the script separates words by spaces ("Ann" is not counted
// inside "Anna"), anywhere where it does not (東京 in 東京都). Names match as written,
// terms also with another case of their ASCII letters (a term opens a sentence).
std::size_t count_word(std::string_view text, std::string_view word, bool any_case);

struct Occurrences {
  std::map<std::string, std::size_t> names;
  std::map<std::string, std::size_t> terms;
  std::vector<std::string> name_order, term_order;  // as the glossary lists them
};

Occurrences count_occurrences(const Json& g, const std::vector<std::string>& texts);
// glossary_occurrences.json: {"names": {name: n}, "terms": {term: n}}, in glossary order.
Json occurrences_json(const Occurrences& o);

struct PromptSection {
  std::string text;            // the lines the system prompt carries
  bool voice_profile = false;  // the author's voice went with it
  std::size_t entries = 0;
};

// Names that occur at least twice, terms at least `min_term_occurrences` times (2 unless
// the file says 3 to 10), entries the user wrote and phrases always; each name or term
// stated once, a given rendering winning. Without counts every entry goes. The author's
// voice, the characters' voices and the style examples follow, each once.
PromptSection prompt_section(const Json& g, const std::optional<Occurrences>& counts);

}  // namespace engine::glossary
