/*
 * Writes the two prompts of a translation request and reads the model's answer back. Passages go
 * out numbered from 1 under marker lines, and the same numbers become the keys of the map built
 * from the answer, so a caller matches text to passage by number and sees a lost passage as a
 * missing key. The functions share no state; the marker format is what ties them together.
 */
#include "engine/translate/prompt.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

namespace engine::translate {

namespace {

constexpr std::string_view kSystem =
    "You are a literary translator. Translate passages of a book{source} into {target}.\n"
    "Each passage begins with a marker line such as [[#1]]. Answer with every passage, in the same order, "
    "each on the lines after its own marker line, and nothing else: no notes, no explanations.\n"
    "Never merge, split, drop or add passages; a passage that is only a name or a number is still answered.\n"
    "Passages may hold inline XHTML tags (<i>, <em>, <b>, <strong>, <span …>, <a …>, <br/>, <sup>…). Keep every "
    "tag and its attributes exactly, around the words it belongs to, and translate only the text between them "
    "and the words of a picture's alt and title (an empty one stays empty).\n"
    "Write natural, fluent {target} that keeps the author's tone, register and meaning.";

constexpr std::string_view kGlossaryIntro = "\n\nGlossary for this book (follow it):\n";
constexpr std::string_view kInstructionsIntro = "\n\nInstructions from the reader:\n";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The number of a marker line, else 0.
int marker_number(std::string_view line) {
  line = trim_line(line);
  if (!line.starts_with("[[#") || !line.ends_with("]]")) return 0;
  // The prefix takes 3 characters and the suffix 2: "[[#12]]" has 7, so 2 digits are left from
  // position 3.
  const std::string_view digits = line.substr(3, line.size() - 5);
  int n = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Everything between the brackets must be one positive int: "[[#]]", "[[#2a]]", "[[#-1]]" and a
  // number too large for int give 0.
  return ec == std::errc{} && ptr == digits.data() + digits.size() && n > 0 ? n : 0;
}

std::string without_edge_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
  return text.substr(start);
}

}  // namespace

std::string system_prompt(const PromptInputs& in) {
  // The space travels with the language, so an unknown source gives "a book into German" without a
  // double space.
  const std::string source = in.source_language.empty() ? std::string() : " from " + in.source_language;
  std::string out = fmt::format(fmt::runtime(kSystem), fmt::arg("source", source), fmt::arg("target", in.target_language));
  // Added after the formatting, so that braces in a glossary or in the reader's instructions are
  // not taken for format fields.
  if (!in.glossary.empty()) out += std::string(kGlossaryIntro) + in.glossary;
  if (!in.custom_instructions.empty()) out += std::string(kInstructionsIntro) + in.custom_instructions;
  return out;
}

std::string user_prompt(const std::vector<std::string>& passages) {
  std::string out;
  for (std::size_t i = 0; i < passages.size(); ++i) {
    out += fmt::format(fmt::runtime(kMarker), i + 1);
    out += '\n';
    out += passages[i];
    out += '\n';
  }
  return out;
}

std::string user_prompt_template() {
  return fmt::format("{}\n{{passage 1}}\n{}\n{{passage 2}}\n…", fmt::format(fmt::runtime(kMarker), 1),
                     fmt::format(fmt::runtime(kMarker), 2));
}

std::map<int, std::string> read_answer(std::string_view answer) {
  std::map<int, std::string> found;
  std::set<int> repeated;
  int current = 0;
  std::string text;
  const auto close = [&] {
    if (current == 0) return;
    if (found.contains(current)) repeated.insert(current);
    else found.emplace(current, without_edge_newlines(std::move(text)));
    text.clear();
  };
  for (std::size_t at = 0; at <= answer.size();) {
    // A last line without a newline ends at the answer's end; the step past it then ends the loop.
    const auto end = std::min(answer.find('\n', at), answer.size());
    const std::string_view line = answer.substr(at, end - at);
    if (const int n = marker_number(line)) {
      close();
      current = n;
    } else if (current != 0 && !trim_line(line).starts_with("```")) {
      text.append(line);
      text += '\n';
    }
    at = end + 1;
  }
  close();
  // Erased after the loop: if a number were dropped at its second appearance, a third would be
  // taken as new.
  for (const int n : repeated) found.erase(n);
  return found;
}

}  // namespace engine::translate
