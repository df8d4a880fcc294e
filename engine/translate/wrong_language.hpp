#pragma once
// Whether a translated chapter is written in another language than the one asked for,
// by Compact Language Detector 2. Text too short or too mixed to tell is never flagged.

#include <optional>
#include <string>
#include <string_view>

namespace engine::translate {

struct LanguageFinding {
  std::string expected;  // the target's primary language subtag
  std::string detected;  // as the detector names it
};

std::optional<LanguageFinding> wrong_language(std::string_view text, std::string_view target_tag);

}  // namespace engine::translate
