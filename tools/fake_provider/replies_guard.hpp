#pragma once
// Answers that spoil one passage's markup the way models do: some elements' tags left
// out, the rest of the passage in other words, a link of the model's own added.

#include <string>
#include <string_view>
#include <vector>

namespace fake_provider {

enum class MarkupFault {
  DropTags,          // the named elements' tags left out, their words kept
  DropTagsReworded,  // as DropTags, and every letter of the passage's words changed (a
                     // translation that shares no word with its source; numbers stay)
  InjectLink,        // a link to elsewhere with a word of its own added at the end
};

struct MarkupRule {
  std::string needle;  // applies to passages containing this text
  MarkupFault fault;
  std::vector<std::string> tags;  // the elements DropTags leaves out
  int remaining = -1;             // answers still to spoil; negative: every one
};

// The answer to `passage` spoilt by the first rule that applies to it, used up.
void spoil_markup(std::vector<MarkupRule>& rules, std::string_view passage, std::string& answer);

}  // namespace fake_provider
