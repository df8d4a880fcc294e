#pragma once
// What a polish request says (the editor's task at the chosen intensity, the reader's
// instructions, the reviewer's notes on the chapter) and what the reviewer is asked and
// answers. Passages travel numbered as in a translation request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine::polish {

inline constexpr std::string_view kIntensities[] = {"light", "standard", "strong"};
bool valid_intensity(std::string_view intensity);

std::string system_prompt(std::string_view target_language, std::string_view intensity,
                          std::string_view custom_instructions);
// The numbered passages, after the reviewer's notes when there are any.
std::string user_prompt(const std::vector<std::string>& passages, std::string_view notes);
std::string user_prompt_template();

// The reviewer reads a whole chapter, numbered, and answers one JSON object.
enum class Stage { Draft, Polished };
std::string critic_system_prompt(std::string_view target_language);
std::string critic_user_prompt(Stage stage, const std::vector<std::string>& passages);

// One review as the reports keep it.
struct Review {
  double score = 0;  // 0 to 10
  std::string decision = "polish";  // "polish" or "skip"
  std::string decision_reason;
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();  // {issue_type, severity, explanation, span?, passage?}
};
// None when the answer holds no JSON object with a numeric score.
std::optional<Review> read_review(std::string_view answer);
// The report file's content.
nlohmann::ordered_json review_report(const Review& review, std::string_view chapter_id, std::string_view critic_model,
                                     Stage stage);
// The reviewer's findings as notes for the editor; empty when there are none.
std::string review_notes(const Review& review);

// A translation's own reviewer compares each translated passage with its source; the
// chapters it flags go back to the translator with its findings.
std::string translation_review_system_prompt(std::string_view target_language);
std::string translation_review_user_prompt(const std::vector<std::string>& source,
                                           const std::vector<std::string>& translation);
std::string translation_fix_system_prompt(std::string_view target_language, std::string_view custom_instructions);
// The findings as notes for the translator, with the source of each passage they name.
std::string translation_fix_notes(const Review& review, const std::vector<std::string>& source);

}  // namespace engine::polish
