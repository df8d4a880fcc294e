/*
 * Labels paragraphs by their looks and returns the labels as JSON. The request's lines are first
 * gathered into a list, then each paragraph is judged by its own opening, length and ending and by
 * whether its neighbours are short. The context line serves as the neighbour before the first
 * paragraph but gets no label itself.
 */
#include "replies_structure.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace fake_provider {

namespace {

constexpr std::string_view kHeading = "Paragraphs to label:\n";

std::size_t length(std::string_view s) {
  // Continuation bytes of UTF-8 (10xxxxxx) are not counted, so "né" is 3 bytes but has length 2.
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

bool ends_open(std::string_view s) {
  if (s.empty()) return false;
  for (std::string_view closer : {".", "!", "?", ":", ";", "\"", "'", ")", "]", "\u2026", "\u201d", "\u2019"}) {
    if (s.ends_with(closer)) return false;
  }
  return true;
}

bool starts_upper(std::string_view s) { return !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= '0' && s[0] <= '9')); }

bool short_line(std::string_view s) { return !s.empty() && length(s) <= 70; }

bool heading_like(std::string_view s) { return short_line(s) && starts_upper(s) && ends_open(s) && length(s) <= 40; }

}  // namespace

std::optional<std::string> structure_answer(std::string_view user_text) {
  if (!user_text.starts_with(kHeading)) return std::nullopt;
  std::optional<std::string> context;
  std::vector<std::string> paragraphs;
  for (std::size_t at = kHeading.size(); at < user_text.size();) {
    const auto end = std::min(user_text.find('\n', at), user_text.size());
    std::string_view line = user_text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("(before) ")) {
      context = std::string(line.substr(9));
      continue;
    }
    if (!line.starts_with("\u00b6")) continue;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    paragraphs.emplace_back(line.substr(colon + 2));
  }
  nlohmann::json labels = nlohmann::json::array();
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string& text = paragraphs[i];
    const std::string* previous = i > 0 ? &paragraphs[i - 1] : (context ? &*context : nullptr);
    const std::string* following = i + 1 < paragraphs.size() ? &paragraphs[i + 1] : nullptr;
    // A heading-like line does not count as short here, so a heading does not turn the line under
    // it into verse.
    const bool short_before = previous && short_line(*previous) && !heading_like(*previous);
    const bool short_after = following && short_line(*following);
    std::string kind = "prose";
    // The prefixes are tested first, so that a short caption or list item among short lines is not
    // taken for verse.
    if (text.starts_with("Figure ") || text.starts_with("Fig. ")) kind = "caption";
    else if (text.starts_with("\u2022 ")) kind = "listitem";
    else if (short_line(text) && short_before && short_after) kind = "verse";
    else if (short_line(text) && short_before && !short_after && !heading_like(text)) kind = "verse";
    else if (heading_like(text) && !(short_before || short_after)) kind = "heading";
    else if (heading_like(text) && !short_before) kind = "heading";
    // A stanza's first line read as prose that runs on from the text above it.
    if (kind == "heading" && short_after && following && !heading_like(*following)) kind = "prose";
    // A comma does not close a paragraph: after "He sat down," the next one joins, after "He sat
    // down." it does not. Without a context line the first paragraph has nothing to join.
    bool joins = previous && ends_open(*previous);
    if (text.starts_with("\u201c")) joins = true;
    labels.push_back({{"n", i + 1}, {"kind", kind}, {"joins_previous", joins}});
  }
  return labels.dump();
}

}  // namespace fake_provider
