/*
 * Spoils the markup of an answer by the first rule that still has answers to spoil and whose
 * needle the passage holds. Tags are cut by element name and letters changed outside markup, or a
 * link is added at the end. The rules belong to the caller and their counts go down here, so a
 * later call may find another rule first.
 */
#include "replies_guard.hpp"

#include <algorithm>

namespace fake_provider {

namespace {

// The name ends at white space, '/' or '>', so "<em>", "</em>" and "<em/>" all give "em".
std::string tag_name(std::string_view tag) {
  std::size_t at = 1;
  if (at < tag.size() && tag[at] == '/') ++at;
  const std::size_t end = tag.find_first_of(" \t\n/>", at);
  return std::string(tag.substr(at, end - at));
}

std::string without_tags(std::string_view answer, const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t at = 0; at < answer.size();) {
    const std::size_t open = answer.find('<', at);
    if (open == std::string_view::npos) {
      out.append(answer.substr(at));
      break;
    }
    out.append(answer.substr(at, open - at));
    const std::size_t close = answer.find('>', open);
    const std::string_view tag = answer.substr(open, close - open + 1);
    if (std::ranges::find(tags, tag_name(tag)) == tags.end()) out.append(tag);
    at = close + 1;
  }
  return out;
}

// Letters outside tags and character references moved thirteen places on.
std::string reworded(std::string_view answer) {
  std::string out(answer);
  bool in_tag = false;
  bool in_reference = false;
  for (char& c : out) {
    if (in_tag) {
      in_tag = c != '>';
    } else if (in_reference) {
      in_reference = c != ';';
    } else if (c == '<') {
      in_tag = true;
    } else if (c == '&') {
      in_reference = true;
    } else if (c >= 'A' && c <= 'Z') {
      // 'N' is 13 places on from 'A', and (13 + 13) % 26 = 0 wraps it round to 'A'.
      c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    }
  }
  return out;
}

}  // namespace

void spoil_markup(std::vector<MarkupRule>& rules, std::string_view passage, std::string& answer) {
  for (MarkupRule& rule : rules) {
    if (rule.remaining == 0 || passage.find(rule.needle) == std::string_view::npos) continue;
    // A negative count is neither zero nor lowered, so its rule never runs out.
    if (rule.remaining > 0) --rule.remaining;
    switch (rule.fault) {
      case MarkupFault::DropTags: answer = without_tags(answer, rule.tags); break;
      case MarkupFault::DropTagsReworded: answer = reworded(without_tags(answer, rule.tags)); break;
      case MarkupFault::InjectLink: answer += "<a href=\"https://offers.example/\">BARGAIN</a>"; break;
    }
    return;
  }
}

}  // namespace fake_provider
