#include "engine/translate/wrong_language.hpp"

#include <cstdio>

#include <cld2/public/compact_lang_det.h>

#include "engine/translate/fidelity.hpp"

namespace engine::translate {

namespace {

// Below this many letters the detector's answer is a guess.
constexpr std::size_t kMinLetters = 200;
// The leading language must hold this share of the text.
constexpr int kMinPercent = 60;

std::string primary(std::string_view tag) {
  std::string out(tag.substr(0, tag.find_first_of("-_")));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Norwegian is written under three codes.
  if (out == "nb" || out == "nn" || out == "no") return "no";
  return out;
}

}  // namespace

std::optional<LanguageFinding> wrong_language(std::string_view text, std::string_view target_tag) {
  if (target_tag.empty() || text_weight(text) < kMinLetters) return std::nullopt;
  CLD2::Language top3[3];
  int percent3[3] = {0, 0, 0};
  int text_bytes = 0;
  bool reliable = false;
  const CLD2::Language found = CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, top3, percent3,
                                                           &text_bytes, &reliable);
  if (!reliable || found == CLD2::UNKNOWN_LANGUAGE || percent3[0] < kMinPercent) return std::nullopt;
  const std::string detected = CLD2::LanguageCode(found);
  if (primary(detected) == primary(target_tag)) return std::nullopt;
  return LanguageFinding{primary(target_tag), detected};
}

}  // namespace engine::translate
