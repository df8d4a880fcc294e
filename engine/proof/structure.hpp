#pragma once
// The structure pass's own rules: what a model is asked about a chapter's paragraphs, how
// its labels are read back, and how a chapter is re-shaped from them. The model only
// labels; the joins, heading changes and layout marks are decided here, each held
// against what the text itself shows, so that a wrong label cannot join verse or a
// heading into prose. A chapter whose words would change is left as it was.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::proof {

// What a paragraph is, as the model says: "prose", "heading", "verse", "listitem" or
// "caption"; `joins_previous` when a page break cut it off from the paragraph before.
struct Label {
  std::string kind;
  bool joins_previous = false;
  bool operator==(const Label&) const = default;
};

struct StructureCounts {
  int joined = 0, demoted = 0, promoted = 0, verse = 0, listitem = 0, caption = 0;
  int changed() const { return joined + demoted + promoted + verse + listitem + caption; }
  StructureCounts& operator+=(const StructureCounts& o);
};

// Paragraphs labelled per request; a chapter's requests overlap by one paragraph, shown
// as context, so a join across two requests is seen by the second.
inline constexpr std::size_t kParagraphsPerRequest = 40;

std::string structure_system_prompt();
// `context`: the paragraph before the first numbered one, when there is one. Long
// paragraphs are shown by their two ends, where a page break shows.
std::string structure_user_prompt(const std::optional<std::string>& context, const std::vector<std::string>& paragraphs);
// The labels of an answer, by number from 1; none when it holds no list of labels.
// Unknown kinds and numbers outside 1..count are passed over.
std::optional<std::map<std::size_t, Label>> read_structure_answer(std::string_view answer, std::size_t count);

// The chapter's paragraphs as the page numbers them (their trimmed texts).
std::optional<std::vector<std::string>> chapter_paragraphs(std::string_view xhtml);

struct Restructured {
  std::string xhtml;  // empty when nothing changes
  StructureCounts counts;
  std::string refused;  // why the chapter was left as it was, when it was
};
// The chapter re-shaped by `labels` (one per paragraph, none where the model said
// nothing). Joins only prose with prose across an open sentence end; the words are
// compared before and after and any difference beyond the hyphen a join drops leaves
// the chapter untouched.
Restructured restructure_chapter(std::string_view xhtml, const std::vector<std::optional<Label>>& labels);

}  // namespace engine::proof
