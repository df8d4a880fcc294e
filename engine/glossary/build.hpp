#pragma once
// Building a book's glossary with a model: the book read in passages, each answered
// with the names, terms, renderings, phrases and cultural notes it holds; the answers
// merged in book order (the first wording of an entry wins); the author's voice asked
// for once on a sample. The caller sends the requests: this knows no provider.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/glossary/glossary_file.hpp"

namespace engine::glossary {

// The system prompts start so; a test provider tells the requests apart by them.
inline constexpr std::string_view kExtractOpening = "You compile the glossary of a book";
inline constexpr std::string_view kVoiceOpening = "You describe the voice and style of a book";

struct ChapterText {
  std::string sid;
  std::string text;  // plain, paragraphs apart by a blank line
};

struct BuildOptions {
  std::string target_language;
  bool collect = true;       // names, terms and the other lists
  bool voice = false;        // voice profile, character voices, style examples
  bool deep_terms = true;    // terms from the whole book, not only its opening
  std::optional<std::set<std::string>> collect_fields;  // none: every list
  std::optional<std::string> name_policy;                // "domesticate" | "preserve"
  std::string fast_model;    // what extracted_by records
  std::string style_model;
};

struct Prompt {
  std::string system;
  std::string user;
  std::int64_t max_tokens = 4096;
  bool voice = false;  // goes to the style model
};

// The requests of one build, in order: one per passage, then the voice one.
std::vector<Prompt> build_prompts(const std::vector<ChapterText>& chapters, const BuildOptions& options);

// An answer's JSON object (a fenced or chatty answer read for its one object); none
// when it holds none.
std::optional<Json> answer_object(std::string_view answer);

// The glossary from the answers to build_prompts (same order; none where a request
// failed or its answer held no object), before any existing glossary or seed is merged.
Json merge_answers(const std::vector<Prompt>& prompts, const std::vector<std::optional<std::string>>& answers,
                   const BuildOptions& options);

// `built` laid over what the book already had: entries the user wrote win over the
// new ones and stay, as do the existing file's settings and fields unknown here.
Json keep_user_entries(const Json& existing, const Json& built);

bool collects(const BuildOptions& options, std::string_view list);

}  // namespace engine::glossary
