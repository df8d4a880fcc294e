#pragma once
// `paragraph-action`: one model request about one paragraph of a translated book: a new
// translation, other renderings, what the source says that the paragraph does not, the
// forms a term replacement takes, or the paragraph rewritten with a new term. Every
// reply says what the request cost. The provider client's own time limits end a reply
// that never comes, so a hung model call answers with an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::compare {

inline constexpr std::string_view kCannotReadRequest = "cannot read the request: {}";
inline constexpr std::string_view kRequestNotJson = "the request is not a JSON object";
inline constexpr std::string_view kUnknownAction = "unknown action: {}";
inline constexpr std::string_view kNoModel = "no model given";
inline constexpr std::string_view kUnknownModel = "unknown model: {}";
inline constexpr std::string_view kModelFailed = "the model could not answer: {}";
inline constexpr std::string_view kAnswerUnusable = "the model's answer could not be used";

// The answer's paragraphs as markup the page may show: block elements, active content
// and handlers refused or removed; none when nothing usable is left.
std::optional<std::string> usable_paragraph(std::string_view html);

nlohmann::ordered_json paragraph_action(const std::vector<std::string>& args);

}  // namespace engine::compare
