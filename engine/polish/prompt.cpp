/*
 * Builds the prompts for the editor, the two kinds of reviewer and the translator's corrections,
 * and reads the reviewers' answers back. An answer goes through read_review, which keeps only
 * well-formed parts. The resulting Review then becomes a report for disk or notes for the next
 * prompt. The note builders read issue fields without testing their types, so they depend on what
 * read_review lets through. Passage numbers start at 1 and tie the notes to the numbered passages
 * in the prompts.
 */
#include "engine/polish/prompt.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "engine/translate/prompt.hpp"

namespace engine::polish {

namespace {

using json = nlohmann::ordered_json;

// A format string with the named fields target and depth. A literal brace added to it would have
// to be doubled.
constexpr std::string_view kSystem =
    "You are a literary editor polishing a book that was translated into {target}. Edit each passage so that it "
    "reads as if it had been written in {target}: {depth}\n"
    "Keep the meaning, the facts, the names and the author's voice; never add or leave out content.\n"
    "Each passage begins with a marker line such as [[#1]]. Answer with every passage, in the same order, each on "
    "the lines after its own marker line, and nothing else: no notes, no explanations.\n"
    "Never merge, split, drop or add passages; a passage that needs no change is answered unchanged.\n"
    "Passages may hold inline XHTML tags (<i>, <em>, <b>, <strong>, <span …>, <a …>, <br/>, <sup>…). Keep every tag "
    "and its attributes exactly, around the words it belongs to; add no tag.";

// The three depth texts are put in as values and not parsed as format strings, so a field such as
// {target} would stay as written in them.
constexpr std::string_view kLight =
    "mend only what is wrong or clumsy (grammar, agreement, word order, awkward literal turns) and leave every "
    "sentence that already reads well as it is.";
constexpr std::string_view kStandard =
    "smooth stiff or literal phrasing, choose more natural words and idioms, and vary rhythm where the draft is "
    "monotonous, while keeping the sentences' structure where it works.";
constexpr std::string_view kStrong =
    "rework sentences freely for natural flow, idiom and rhythm, restructuring them where the draft follows the "
    "source language too closely.";

constexpr std::string_view kInstructionsIntro = "\n\nInstructions from the reader:\n";
constexpr std::string_view kNotesIntro = "Notes from a reviewer of this chapter (mend what they point out):\n";

// The doubled braces come out single after formatting, so the model sees plain JSON. The key names
// must match those that read_review looks up, or the answers lose those parts.
constexpr std::string_view kCriticSystem =
    "You are a reviewer of translated books. You read one chapter of a book translated into {target}, as numbered "
    "passages, and judge how well it reads in {target}.\n"
    "Answer with one JSON object and nothing else: {{\"score\": a number from 0 (unreadable) to 10 (reads as "
    "written in {target}), \"decision\": \"polish\" or \"skip\" (skip when the chapter needs no editing), "
    "\"decision_reason\": words_joined_by_underscores, \"issues\": [{{\"issue_type\": words_joined_by_underscores, "
    "\"severity\": \"critical\", \"moderate\" or \"minor\", \"explanation\": one sentence, \"span\": the words "
    "quoted, \"passage\": its number}}]}}. List at most ten issues, the most important first.";
constexpr std::string_view kDraftStage = "The chapter as translated:\n";
constexpr std::string_view kPolishedStage = "The chapter after polishing:\n";

// Asks for the same JSON shape as the critic, so read_review serves both. Only the word for "needs
// work" differs, "fix" here and "polish" there, and read_review tests for neither.
constexpr std::string_view kTranslationReviewSystem =
    "You are checking a translation into {target} against its source. You read one chapter: its source passages, "
    "numbered, then its translation, numbered the same way. Look for meaning lost, changed or added, names or facts "
    "rendered wrongly, and passages left untranslated; leave style alone.\n"
    "Answer with one JSON object and nothing else: {{\"score\": a number from 0 (unfaithful) to 10 (faithful), "
    "\"decision\": \"fix\" when a passage must be mended or \"skip\" when none must, \"decision_reason\": "
    "words_joined_by_underscores, \"issues\": [{{\"issue_type\": words_joined_by_underscores, \"severity\": "
    "\"critical\", \"moderate\" or \"minor\", \"explanation\": one sentence, \"span\": the translated words "
    "quoted, \"passage\": its number}}]}}. List at most ten issues, the most important first.";
constexpr std::string_view kReviewSource = "The source chapter:\n";
constexpr std::string_view kReviewTranslation = "Its translation:\n";
// The marker and tag rules repeat those of the editor's prompt, because polish_chapter handles the
// replies to both.
constexpr std::string_view kTranslationFixSystem =
    "You are correcting a translation into {target}. A reviewer compared it with its source; mend what the "
    "reviewer's notes point out, and leave every other passage exactly as it is.\n"
    "Never add or leave out content.\n"
    "Each passage begins with a marker line such as [[#1]]. Answer with every passage, in the same order, each on "
    "the lines after its own marker line, and nothing else: no notes, no explanations.\n"
    "Never merge, split, drop or add passages.\n"
    "Passages may hold inline XHTML tags (<i>, <em>, <b>, <strong>, <span …>, <a …>, <br/>, <sup>…). Keep every tag "
    "and its attributes exactly, around the words it belongs to; add no tag.";
constexpr std::string_view kSourceOfPassage = "Source of passage {}: {}\n";

// The prompts ask for at most ten issues, but a model may list more; this holds the notes to that
// number.
constexpr std::size_t kMaxNotes = 10;

// A missing member or one of another type gives an empty string, so a careless answer does not
// throw here.
std::string text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool valid_intensity(std::string_view intensity) {
  return std::ranges::find(kIntensities, intensity) != std::end(kIntensities);
}

// An intensity that is neither light nor strong gets the standard depth without complaint, so
// callers check it with valid_intensity first.
std::string system_prompt(std::string_view target_language, std::string_view intensity,
                          std::string_view custom_instructions) {
  const std::string_view depth = intensity == "light" ? kLight : intensity == "strong" ? kStrong : kStandard;
  std::string out = fmt::format(fmt::runtime(kSystem), fmt::arg("target", target_language), fmt::arg("depth", depth));
  // Appended after formatting, so braces in the reader's own words stay literal text and are not
  // taken for format fields.
  if (!custom_instructions.empty()) out += std::string(kInstructionsIntro) + std::string(custom_instructions);
  return out;
}

// With no notes the result is exactly the translator's user prompt. Otherwise the notes come
// first, with a blank line after them when they end in a newline, as those of review_notes do.
std::string user_prompt(const std::vector<std::string>& passages, std::string_view notes) {
  std::string out;
  if (!notes.empty()) out = std::string(kNotesIntro) + std::string(notes) + "\n";
  return out + translate::user_prompt(passages);
}

// Shows the shape of user_prompt with the notes in brackets, since they are there only when a
// reviewer has left some. It should change along with user_prompt.
std::string user_prompt_template() {
  return std::string("[") + std::string(kNotesIntro) + "…]\n" + translate::user_prompt_template();
}

std::string critic_system_prompt(std::string_view target_language) {
  return fmt::format(fmt::runtime(kCriticSystem), fmt::arg("target", target_language));
}

std::string critic_user_prompt(Stage stage, const std::vector<std::string>& passages) {
  return std::string(stage == Stage::Draft ? kDraftStage : kPolishedStage) + translate::user_prompt(passages);
}

std::string translation_review_system_prompt(std::string_view target_language) {
  return fmt::format(fmt::runtime(kTranslationReviewSystem), fmt::arg("target", target_language));
}

// Both lists go through the same numbering, so a passage number in the answer points at the same
// position in the source and in the translation. translation_fix_notes relies on this.
std::string translation_review_user_prompt(const std::vector<std::string>& source,
                                           const std::vector<std::string>& translation) {
  return std::string(kReviewSource) + translate::user_prompt(source) + "\n" + std::string(kReviewTranslation) +
         translate::user_prompt(translation);
}

std::string translation_fix_system_prompt(std::string_view target_language, std::string_view custom_instructions) {
  std::string out = fmt::format(fmt::runtime(kTranslationFixSystem), fmt::arg("target", target_language));
  if (!custom_instructions.empty()) out += std::string(kInstructionsIntro) + std::string(custom_instructions);
  return out;
}

// Adds to the reviewer's notes the source text of each passage they name, since the correcting
// prompt otherwise holds only the translation.
std::string translation_fix_notes(const Review& review, const std::vector<std::string>& source) {
  std::string out = review_notes(review);
  std::set<std::uint64_t> shown;
  for (const json& issue : review.issues) {
    if (!issue.contains("passage")) continue;
    const auto n = issue["passage"].get<std::uint64_t>();
    // Numbers come from the model, so 0 and those past the end are skipped before indexing, and
    // each source is shown once. With 3 passages and issues on 2, 2 and 5, only the source of
    // passage 2 is added.
    if (n == 0 || n > source.size() || !shown.insert(n).second) continue;
    out += fmt::format(fmt::runtime(kSourceOfPassage), n, source[n - 1]);
  }
  return out;
}

// Accepts an answer with words around the JSON by taking the text from the first opening brace to
// the last closing one. A reply such as: Sure: {"score": 8} Done. is cut to the object alone. What
// does not parse, or is not an object, gives nullopt.
std::optional<Review> read_review(std::string_view answer) {
  const auto open = answer.find('{');
  const auto close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const json object = json::parse(answer.substr(open, close - open + 1), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto score = object.find("score");
  // The score is the one member an answer cannot do without. A missing decision, reason or issue
  // list is tolerated.
  if (score == object.end() || !score->is_number() || !std::isfinite(score->get<double>())) return std::nullopt;
  Review r;
  // A score outside the scale is pulled to its nearest end: 12 becomes 10 and -1 becomes 0.
  r.score = std::clamp(score->get<double>(), 0.0, 10.0);
  // Only the exact word "skip" is taken over. Any other answer leaves the default that Review
  // starts with.
  if (text_member(object, "decision") == "skip") r.decision = "skip";
  r.decision_reason = text_member(object, "decision_reason");
  const auto issues = object.find("issues");
  if (issues != object.end() && issues->is_array()) {
    for (const json& issue : *issues) {
      if (!issue.is_object()) continue;
      const auto type = issue.find("issue_type");
      const auto severity = issue.find("severity");
      // An issue without a type and a severity as strings is dropped by itself, and the rest of
      // the review stands. This check is what lets review_notes read both without testing.
      if (type == issue.end() || !type->is_string() || severity == issue.end() || !severity->is_string()) continue;
      // The issue is rebuilt from known members, so extra ones the model adds do not reach the
      // report. The explanation is always present, though it may be empty.
      json kept = {{"issue_type", *type}, {"severity", *severity}, {"explanation", text_member(issue, "explanation")}};
      if (const auto span = issue.find("span"); span != issue.end() && span->is_string()) kept["span"] = *span;
      // A passage given as 3 is kept; -3, 2.5 or "3" is left out, while the issue itself stays.
      // Later reads as an unsigned number depend on this.
      if (const auto p = issue.find("passage"); p != issue.end() && p->is_number_unsigned()) kept["passage"] = *p;
      r.issues.push_back(std::move(kept));
    }
  }
  return r;
}

// The JSON kept on disk for a chapter. It lists every issue of the review, without the limit that
// review_notes applies.
json review_report(const Review& review, std::string_view chapter_id, std::string_view critic_model, Stage stage) {
  return {{"chapter_id", chapter_id},
          {"stage", stage == Stage::Draft ? "draft" : "polished"},
          {"score", review.score},
          {"decision", review.decision},
          {"decision_reason", review.decision_reason},
          {"critic_model", critic_model},
          {"issues", review.issues}};
}

// One line per issue, in the reviewer's order, for example: - wrong_name (critical), passage 4:
// The name was changed. “Anna”. The passage, explanation and quoted words are left out when
// absent.
std::string review_notes(const Review& review) {
  std::string out;
  std::size_t n = 0;
  for (const json& issue : review.issues) {
    // Counts before it tests, so ten issues are written and the eleventh ends the loop.
    if (++n > kMaxNotes) break;
    // Indexing a const JSON object needs the key to exist, so a Review built by other means must
    // give each issue a type, a severity and an explanation.
    out += fmt::format("- {} ({})", issue["issue_type"].get<std::string>(), issue["severity"].get<std::string>());
    if (issue.contains("passage")) out += fmt::format(", passage {}", issue["passage"].get<std::uint64_t>());
    const std::string explanation = issue["explanation"].get<std::string>();
    if (!explanation.empty()) out += ": " + explanation;
    if (issue.contains("span")) out += fmt::format(" “{}”", issue["span"].get<std::string>());
    out += "\n";
  }
  return out;
}

}  // namespace engine::polish
