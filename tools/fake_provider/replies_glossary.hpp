#pragma once
// The fake provider's glossary answers: the engine's glossary requests answered by a
// simple rule, and translations that follow the glossary a prompt gives.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_provider {

struct GlossarySwitches {
  // Translations write the prompt glossary's rendering wherever the passage holds the
  // entry (its upper-cased form in the fake translation).
  bool follow = false;
  // Glossary answers leave this name or term out, `omit_times` times (negative: always).
  std::string omit;
  int omit_times = 0;
  // Translations leave an entry's rendering out of every request that holds a marker:
  // pairs of entry source and marker (a marker followed by a digit does not count, so
  // that "Chapter 1" is not found in "Chapter 12").
  std::vector<std::pair<std::string, std::string>> leave_out;
};

// Glossary requests: names are capitalised words a passage holds twice or more (but a
// few common ones), each rendered as itself + "-r"; terms are hyphenated lower-case
// words it holds twice or more, translated as themselves + "-tr"; the voice request gets
// a fixed profile. With `follow`, a translation that follows the prompt's glossary.
// The term sweep's requests: the word forms are the source term as the fake translation
// writes it (upper-cased), safe to swap; a rewrite swaps them in the paragraph. None for
// any other request.
std::optional<std::string> glossary_answer(std::string_view system_text, std::string_view user_text,
                                           GlossarySwitches* switches);

}  // namespace fake_provider
