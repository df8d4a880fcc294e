/*
 * Answers the editor's, the reviewers' and the fixer's requests in a model's place. A phrase in
 * the prompt picks the role, and the user text is cut into pairs of marker and passage. Editor and
 * fixer give each passage back under its own marker with a prefix, while the two reviewers return
 * a JSON verdict with a score and issues. Faults armed for a passage are taken as it is handled,
 * so the same request sent again may be answered differently.
 */
#include "replies_polish.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_provider {

namespace {

constexpr std::string_view kEditor = "You are a literary editor polishing";
constexpr std::string_view kReviewer = "You are a reviewer of translated books";
constexpr std::string_view kAfterPolishing = "The chapter after polishing:";
constexpr std::string_view kTranslationReviewer = "You are checking a translation into";
constexpr std::string_view kTranslationFixer = "You are correcting a translation into";
constexpr std::string_view kItsTranslation = "Its translation:";

// Marker line, text: the passages of a numbered prompt.
std::vector<std::pair<std::string, std::string>> passages_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  // With no newline left, end is the text's size and at moves one past it, which ends the loop. An
  // empty text gives a single empty line and so no passages.
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // Lines before the first marker, such as instructions, belong to no passage and are dropped.
    if (line.starts_with("[[#") && line.ends_with("]]")) {
      out.emplace_back(std::string(line), std::string());
    } else if (!out.empty()) {
      std::string& passage = out.back().second;
      // The newline is added only once the passage has text, so blank lines right after the marker
      // vanish while those between its lines stay.
      if (!passage.empty()) passage += '\n';
      passage.append(line);
    }
    at = end + 1;
  }
  for (auto& p : out) {
    while (!p.second.empty() && p.second.back() == '\n') p.second.pop_back();
  }
  return out;
}

std::string plain(std::string_view markup) {
  std::string out;
  bool in_tag = false;
  for (const char c : markup) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out += c;
  }
  return out;
}

std::string editor_answer(std::string_view user_text, PassageFaults* faults,
                          std::string (*edit)(std::string_view) = polished_passage) {
  std::string out;
  for (const auto& [marker, passage] : passages_of(user_text)) {
    std::optional<PassageFault> fault;
    if (faults) fault = faults->take(passage);
    // A dropped passage loses its marker as well, so the reply holds fewer markers than the
    // prompt.
    if (fault == PassageFault::Drop) continue;
    std::string answer = edit(passage);
    if (fault == PassageFault::InjectActive) answer += " <img src=\"x.png\" onerror=\"alert(1)\"/>";
    out += marker + "\n" + answer + "\n";
  }
  return out;
}

std::string reviewer_answer(std::string_view user_text, PassageFaults* faults) {
  const bool after = user_text.find(kAfterPolishing) != std::string_view::npos;
  const auto passages = passages_of(user_text);
  bool worse = false;
  if (after && faults) {
    // The call to take stands before the || so that it is made for each passage, even once worse
    // is true.
    for (const auto& p : passages) worse = faults->take(p.second) == PassageFault::WorseReview || worse;
  }
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  // One issue is raised, on the first passage, however many there are. A prompt without passages
  // gets an empty list but still a score.
  if (!passages.empty()) {
    issues.push_back({{"issue_type", "stiff_phrasing"},
                      {"severity", after ? "minor" : "moderate"},
                      {"explanation", "The sentence follows the source's word order."},
                      {"span", plain(passages.front().second).substr(0, 24)},
                      {"passage", 1}});
  }
  const double score = after ? (worse ? kWorseScore : kPolishedScore) : kDraftScore;
  const nlohmann::ordered_json answer = {{"score", score},
                                         {"decision", "polish"},
                                         {"decision_reason", "reads_as_translated"},
                                         {"issues", issues}};
  return answer.dump();
}

// Flags the translated passages armed with PassageFault::FlagReview; a chapter without
// one is passed.
std::string translation_reviewer_answer(std::string_view user_text, PassageFaults* faults) {
  const auto at = user_text.find(kItsTranslation);
  // Cutting at the phrase keeps the source's passages out, so that passage 1 is the first
  // translated one. Without the phrase the whole text is read.
  const auto passages = passages_of(at == std::string_view::npos ? user_text : user_text.substr(at));
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < passages.size(); ++k) {
    if (!faults || faults->take(passages[k].second) != PassageFault::FlagReview) continue;
    issues.push_back({{"issue_type", "meaning_changed"},
                      {"severity", "critical"},
                      {"explanation", "The translation says something the source does not."},
                      {"span", plain(passages[k].second).substr(0, 24)},
                      {"passage", k + 1}});
  }
  const nlohmann::ordered_json answer = {{"score", issues.empty() ? kFaithfulScore : kFlaggedScore},
                                         {"decision", issues.empty() ? "skip" : "fix"},
                                         {"decision_reason", issues.empty() ? "faithful" : "meaning_changed"},
                                         {"issues", issues}};
  return answer.dump();
}

}  // namespace

std::string fixed_passage(std::string_view passage) { return "[FIXED] " + std::string(passage); }

std::string polished_passage(std::string_view passage) { return "[POLISHED] " + std::string(passage); }

// The role is looked for in all_text, but the passages come from user_text alone. The first phrase
// found wins, and faults may be null, in which case nothing is spoilt.
std::optional<std::string> polish_answer(std::string_view all_text, std::string_view user_text, PassageFaults* faults) {
  if (all_text.find(kEditor) != std::string_view::npos) return editor_answer(user_text, faults);
  if (all_text.find(kReviewer) != std::string_view::npos) return reviewer_answer(user_text, faults);
  if (all_text.find(kTranslationReviewer) != std::string_view::npos) return translation_reviewer_answer(user_text, faults);
  if (all_text.find(kTranslationFixer) != std::string_view::npos) return editor_answer(user_text, faults, fixed_passage);
  return std::nullopt;
}

}  // namespace fake_provider
