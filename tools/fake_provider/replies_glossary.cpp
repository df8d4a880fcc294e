/*
 * Plays the model for prompts about a book's glossary and style. glossary_answer tells the kind of
 * prompt by the opening of its system text and hands it to extraction, voice or term_edit; when
 * the follow switch is on, remaining prompts with numbered passages are translated by block_answer
 * and then given the glossary's renderings. The answers follow from the prompt by simple rules on
 * ASCII words, so the result can be foretold. Since that translation is in capitals, source terms
 * are raised to capitals before they are looked for in it.
 */
#include "replies_glossary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_provider.hpp"

namespace fake_provider {

namespace {

using json = nlohmann::ordered_json;

// These strings are compared byte for byte with the prompts, so a change in a prompt's wording
// must be made here too, or it is no longer recognised.
constexpr std::string_view kExtract = "You compile the glossary of a book";
constexpr std::string_view kVoice = "You describe the voice and style of a book";
constexpr std::string_view kGlossarySection = "Glossary for this book (follow it):\n";
constexpr std::string_view kPassage = "Passage:\n\n";
constexpr std::string_view kTermEdit = "You edit translations from ";
constexpr std::string_view kSourceTerm = "Source term: ";
constexpr std::string_view kNewRendering = "\nNew rendering: ";
constexpr std::string_view kSamples = "\n\nSample paragraphs:";
constexpr std::string_view kRewrite = "\n\nParagraph to rewrite:\n";

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string upper_cased(std::string s) {
  for (char& c : s) {
    if (lower(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Words of ASCII letters and inner hyphens, in order.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // Runs one step past the end with a space in place of a letter, so that a word at the very end
  // of the text is stored as well.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    // A hyphen belongs to a word only between letters: "well-known -- yes-" gives "well-known" and
    // "yes".
    const bool inner_hyphen = c == '-' && !word.empty() && i + 1 < text.size() && (lower(text[i + 1]) || upper(text[i + 1]));
    if (lower(c) || upper(c) || inner_hyphen) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  return out;
}

// An omit_times of 0 means the omission is used up, and a negative one never runs out. Null
// switches omit nothing.
bool omitted(GlossarySwitches* s, const std::string& entry) {
  return s && !s->omit.empty() && s->omit_times != 0 && entry == s->omit;
}

// Lists words that come at least twice in the passage, in the sections the system text asks for.
// In "Anna saw the sea-gate; Anna shut the sea-gate", "Anna" is a name, "sea-gate" a term, and
// "the" neither.
std::string extraction(std::string_view system, std::string_view user, GlossarySwitches* switches) {
  static const std::set<std::string> common = {"The", "A",    "An",   "He",  "She",  "It",    "They",  "We",
                                               "I",   "In",   "On",   "At",  "But",  "And",   "Then",  "When",
                                               "There", "This", "That", "His", "Her", "Chapter", "What", "Yes", "No"};
  const auto at = user.find(kPassage);
  const std::string_view passage = at == std::string_view::npos ? user : user.substr(at + kPassage.size());
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (std::string& w : words_of(passage)) {
    // The map sorts its keys, so order keeps the words as they first appear, and the answer lists
    // them that way.
    if (counts[w]++ == 0) order.push_back(w);
  }
  const bool want_names = system.find("- \"names\"") != std::string_view::npos;
  const bool want_renderings = system.find("- \"name_renderings\"") != std::string_view::npos;
  const bool want_terms = system.find("- \"terms\"") != std::string_view::npos;
  json names = json::array(), renderings = json::array(), terms = json::array();
  bool left_out = false;
  for (const std::string& w : order) {
    if (counts[w] < 2) continue;
    if (omitted(switches, w)) {
      left_out = true;
      continue;
    }
    // Common words are kept out because they start sentences with a capital and would pass for
    // names. A capitalised word with a hyphen is neither a name nor a term.
    const bool name = upper(w[0]) && w.size() > 1 && !common.contains(w) && w.find('-') == std::string::npos;
    const bool term = lower(w[0]) && w.find('-') != std::string::npos;
    if (name && want_names) names.push_back(w);
    if (name && want_renderings)
      renderings.push_back({{"source", w}, {"target_rendering", w + "-r"}, {"keep_latin", true}, {"translate_meaning", false}});
    if (term && want_terms)
      terms.push_back({{"term", w}, {"description", "a word of the book"}, {"suggested_translation", w + "-tr"}});
  }
  // Counts once for each answer that left the word out. left_out can be true only with switches
  // present, so the pointer is not null here.
  if (left_out && switches->omit_times > 0) --switches->omit_times;
  json answer = json::object();
  if (want_names) answer["names"] = names;
  if (want_renderings) answer["name_renderings"] = renderings;
  if (want_terms) answer["terms"] = terms;
  answer["cultural_notes"] = json::array();
  // The JSON comes inside a code fence, so the reader has to take it out before parsing.
  return "```json\n" + answer.dump(1) + "\n```";
}

// Only the characters come from the text: the first two different capitalised words of more than
// three letters, so "Ann" is passed over. The rest of the profile is the same each time.
std::string voice(std::string_view user) {
  std::vector<std::string> names;
  for (std::string& w : words_of(user)) {
    if (upper(w[0]) && w.size() > 3 && names.size() < 2 && std::find(names.begin(), names.end(), w) == names.end())
      names.push_back(std::move(w));
  }
  json characters = json::array();
  for (const std::string& n : names)
    characters.push_back({{"name", n}, {"speech_traits", "terse"}, {"register", "informal"}, {"signature_phrases", json::array()}});
  const json answer = {{"voice_profile",
                        {{"tone", "wry"}, {"register", "plain"}, {"narrator_pov", "third person"},
                         {"sentence_rhythm", "short"}, {"humor_type", "dry"}, {"pacing", "brisk"},
                         {"signature_devices", json::array({"understatement"})}, {"period_markers", json::array()}}},
                       {"character_voices", characters},
                       {"style_examples",
                        json::array({{{"source_passage", "It rained."}, {"exemplary_translation", "IT RAINED."},
                                      {"why_this_works", "keeps the rhythm"}, {"category", "narration"}}})}};
  return answer.dump();
}

// The renderings the prompt's glossary gives: "- source → rendering" lines.
std::vector<std::pair<std::string, std::string>> renderings_of(std::string_view system) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto at = system.find(kGlossarySection);
  if (at == std::string_view::npos) return out;
  std::string_view rest = system.substr(at + kGlossarySection.size());
  // The section ends at the first line that does not begin "- "; later lists in the prompt are not
  // read.
  while (rest.starts_with("- ")) {
    const auto end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(2, end - 2);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    const auto arrow = line.find(" → ");
    // Entries without an arrow or with a quoted source give no rendering and are skipped, but the
    // section goes on.
    if (arrow == std::string_view::npos || line.starts_with('"')) continue;
    std::string_view rendering = line.substr(arrow + std::string_view(" → ").size());
    // A note in brackets after the rendering is cut off: "- Anna → Ana (name)" gives "Anna" and
    // "Ana".
    rendering = rendering.substr(0, rendering.find(" ("));
    out.emplace_back(std::string(line.substr(0, arrow)), std::string(rendering));
  }
  return out;
}

// True when `user` holds `marker` not followed by a digit.
bool holds_marker(std::string_view user, std::string_view marker) {
  for (std::size_t at = user.find(marker); at != std::string_view::npos; at = user.find(marker, at + 1)) {
    const std::size_t end = at + marker.size();
    if (end >= user.size() || user[end] < '0' || user[end] > '9') return true;
  }
  return false;
}

// Each entry of leave_out pairs a source term with a marker, and the term is left out only for
// prompts that hold that marker.
bool left_out(const GlossarySwitches& switches, std::string_view user, const std::string& source) {
  return std::any_of(switches.leave_out.begin(), switches.leave_out.end(),
                     [&](const auto& entry) { return entry.first == source && holds_marker(user, entry.second); });
}

// Every whole-word `from` in `text` replaced by `to`.
std::string swapped(std::string text, const std::string& from, const std::string& to) {
  // An empty from would be found at every place, so it is ruled out before the search.
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;) {
    const bool open = at == 0 || !(upper(text[at - 1]) || lower(text[at - 1]));
    const std::size_t end = at + from.size();
    const bool close = end >= text.size() || !(upper(text[end]) || lower(text[end]));
    if (!open || !close) {
      ++at;
      continue;
    }
    text.replace(at, from.size(), to);
    // Goes on behind the new text, so a rendering that itself holds the word is not replaced
    // again. "ANNA ANNABEL" with "ANNA" to "Ana" gives "Ana ANNABEL", as the second match has a
    // letter after it.
    at += to.size();
  }
  return text;
}

// Serves both steps of a term edit. With sample paragraphs it answers JSON naming the form to
// replace; with a paragraph to rewrite it answers the changed paragraph itself. A prompt with
// neither gives nullopt.
std::optional<std::string> term_edit(std::string_view user) {
  const auto term_at = user.find(kSourceTerm);
  const auto rendering_at = user.find(kNewRendering);
  if (term_at == std::string_view::npos || rendering_at == std::string_view::npos || rendering_at < term_at) return std::nullopt;
  // The term runs up to the line break that starts the "New rendering" line, and the rendering to
  // the end of its own line.
  const std::string term(user.substr(term_at + kSourceTerm.size(), rendering_at - term_at - kSourceTerm.size()));
  const std::size_t rendering_from = rendering_at + kNewRendering.size();
  const std::string rendering(user.substr(rendering_from, std::min(user.find('\n', rendering_from), user.size()) - rendering_from));
  if (user.find(kSamples) != std::string_view::npos) {
    const json answer = {{"safe_in_place", true}, {"forms", json::array({{{"from", upper_cased(term)}, {"to", rendering}}})}, {"note", ""}};
    return answer.dump();
  }
  const auto rewrite_at = user.find(kRewrite);
  if (rewrite_at == std::string_view::npos) return std::nullopt;
  return swapped(std::string(user.substr(rewrite_at + kRewrite.size())), upper_cased(term), rendering);
}

// Null faults make block_answer translate every passage without one. A prompt without numbered
// passages gives nullopt, so success_reply goes on to its other answerers.
std::optional<std::string> following(std::string_view system, std::string_view user, const GlossarySwitches& switches) {
  auto answer = block_answer(user, nullptr);
  if (!answer) return std::nullopt;
  // Renderings are applied in glossary order, each on the result of the one before, so an earlier
  // rendering written in capitals can be changed by a later entry.
  for (const auto& [source, rendering] : renderings_of(system)) {
    if (left_out(switches, user, source)) continue;
    const std::string from = upper_cased(source);
    for (std::size_t at = 0; (at = answer->find(from, at)) != std::string::npos;) {
      const bool open = at == 0 || !(upper((*answer)[at - 1]) || lower((*answer)[at - 1]));
      const std::size_t end = at + from.size();
      const bool close = end >= answer->size() || !(upper((*answer)[end]) || lower((*answer)[end]));
      if (!open || !close) {
        ++at;
        continue;
      }
      answer->replace(at, from.size(), rendering);
      at += rendering.size();
    }
  }
  return answer;
}

}  // namespace

// The three fixed prompts are tried before the follow switch, so they are answered alike whether
// it is on or off. Once a term edit is recognised, its nullopt is returned as it is and following
// is not tried.
std::optional<std::string> glossary_answer(std::string_view system_text, std::string_view user_text,
                                           GlossarySwitches* switches) {
  if (system_text.starts_with(kExtract)) return extraction(system_text, user_text, switches);
  if (system_text.starts_with(kVoice)) return voice(user_text);
  if (system_text.starts_with(kTermEdit) && user_text.starts_with(kSourceTerm)) return term_edit(user_text);
  if (switches && switches->follow) return following(system_text, user_text, *switches);
  return std::nullopt;
}

}  // namespace fake_provider
