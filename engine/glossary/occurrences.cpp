/*
 * Counts glossary names and terms in a book's texts and turns the glossary into lines for a
 * translation prompt. count_occurrences fills an Occurrences through count_word, and
 * prompt_section uses those counts to leave out rare entries. Both look entries up by trimmed
 * text, as does the user_authored set, so the three agree on what one entry is. Values of an
 * unexpected type are read as absent through text_at and list_of, so a glossary that was not
 * shape-checked yields fewer lines rather than an error.
 */
#include "engine/glossary/occurrences.hpp"

#include <set>

#include <fmt/format.h>

namespace engine::glossary {

namespace {

// The code point starting at `at`, and the one ending just before it (0 at the ends or
// in broken UTF-8, which counts as no letter).
char32_t code_point_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return b;
  // The lead byte gives the number of bytes that follow; -1 marks a continuation byte, which
  // cannot start a character. For 東 (E6 9D B1) that is 2: the mask 0x0F leaves 6, and adding six
  // bits twice gives 0x19D, then 0x6771.
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0 || at + extra >= s.size()) return 0;
  char32_t cp = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return cp;
}
char32_t code_point_before(std::string_view s, std::size_t at) {
  if (at == 0) return 0;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, then decodes forwards from
  // there.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return code_point_at(s, start);
}

// A letter or digit of a script that puts spaces between words (Latin, Greek,
// Cyrillic): there a name must stand as a word of its own. Scripts without spaces
// (Chinese, Japanese, Thai…) have no such boundary.
bool spaced_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  // The multiplication and division signs (U+00D7, U+00F7) sit among the accented Latin letters
  // but are not letters.
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x370 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1FFF);
}

// Changes ASCII bytes alone, so multi-byte characters stay whole and the length stays the same; É
// and é remain different.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A missing member, one that is not a string and a blank one all give an empty string, which
// callers use as their test for skipping.
std::string text_at(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? trimmed(it->get<std::string>()) : std::string();
}

// Returns a reference, so the fallback has to be static: a local array would be gone before the
// caller's loop began. `g` must outlive the use of the result.
const Json& list_of(const Json& g, std::string_view key) {
  static const Json empty = Json::array();
  const auto it = g.find(key);
  return it != g.end() && it->is_array() ? *it : empty;
}

// Trimmed like the entries themselves, so stray blanks in user_authored do not break the match.
std::set<std::string> authored(const Json& g, std::string_view list) {
  std::set<std::string> out;
  const auto ua = g.find("user_authored");
  if (ua == g.end() || !ua->is_object()) return out;
  for (const Json& k : list_of(*ua, list)) {
    if (k.is_string()) out.insert(trimmed(k.get<std::string>()));
  }
  return out;
}

// Values outside 3 to 10 fall back to 2 rather than to the nearest limit: 5 gives 5, while 1 and
// 11 both give 2.
std::size_t min_terms(const Json& g) {
  const auto it = g.find("min_term_occurrences");
  if (it == g.end() || !it->is_number_integer()) return 2;
  const auto n = it->get<std::int64_t>();
  return n >= 3 && n <= 10 ? static_cast<std::size_t>(n) : 2;
}

constexpr std::string_view kRendering = "- {} → {}";
constexpr std::string_view kKeepName = "- {} (a name: keep it as it is)";
constexpr std::string_view kKeepTerm = "- {} (keep the source spelling)";

}  // namespace

std::size_t count_word(std::string_view text, std::string_view word, bool any_case) {
  if (word.empty()) return 0;
  // Declared outside the branch because `text` and `word` become views into them and are used
  // until the function ends.
  std::string folded_text, folded_word;
  if (any_case) {
    folded_text = ascii_lower(text);
    folded_word = ascii_lower(word);
    text = folded_text;
    word = folded_word;
  }
  // A side is checked only when the word itself has a letter or digit there. "C++" ends in a sign,
  // so it is counted inside "C++11", yet it still needs a boundary before the C.
  const bool word_start = spaced_word_char(code_point_at(word, 0));
  const bool word_end = spaced_word_char(code_point_before(word, word.size()));
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // In "Anna met Ann" the match for "Ann" at 0 is followed by "a" and is skipped; the one at 9
    // ends the text, where code_point_at gives 0, so the count is 1. After a skip the search
    // resumes one byte further on.
    if (word_start && spaced_word_char(code_point_before(text, at))) continue;
    if (word_end && spaced_word_char(code_point_at(text, at + word.size()))) continue;
    ++count;
    // The loop adds the last 1. For "--" in "----" the matches are at 0 and 2, so the count is 2
    // and not 3.
    at += word.size() - 1;  // occurrences do not overlap
  }
  return count;
}

// Names and rendering sources share one table, so a name found in both lists is counted once and
// keeps its first place. Terms have their own table, because they are matched in any ASCII case.
// Counts are summed over the texts, and a word split between two texts is not found.
Occurrences count_occurrences(const Json& g, const std::vector<std::string>& texts) {
  Occurrences o;
  const auto add = [&](std::map<std::string, std::size_t>& table, std::vector<std::string>& order, const std::string& key,
                       bool any_case) {
    // Also keeps the order list free of duplicates, which occurrences_json relies on to pair it
    // with the table.
    if (key.empty() || table.contains(key)) return;
    std::size_t n = 0;
    for (const std::string& t : texts) n += count_word(t, key, any_case);
    table[key] = n;
    order.push_back(key);
  };
  for (const Json& name : list_of(g, kNames)) {
    if (name.is_string()) add(o.names, o.name_order, trimmed(name.get<std::string>()), false);
  }
  for (const Json& r : list_of(g, kRenderings)) add(o.names, o.name_order, text_at(r, "source"), false);
  for (const Json& t : list_of(g, kTerms)) add(o.terms, o.term_order, text_at(t, "term"), true);
  return o;
}

// Follows the order lists because std::map would sort the keys. Each key there was put in the
// table by the same step, so at() finds it.
Json occurrences_json(const Occurrences& o) {
  Json names = Json::object();
  for (const std::string& k : o.name_order) names[k] = o.names.at(k);
  Json terms = Json::object();
  for (const std::string& k : o.term_order) terms[k] = o.terms.at(k);
  return Json{{"names", std::move(names)}, {"terms", std::move(terms)}};
}

PromptSection prompt_section(const Json& g, const std::optional<Occurrences>& counts) {
  PromptSection use;
  if (!g.is_object()) return use;
  std::string& out = use.text;
  const auto names_authored = authored(g, kNames);
  const auto renderings_authored = authored(g, kRenderings);
  const auto terms_authored = authored(g, kTerms);
  const std::size_t term_floor = min_terms(g);
  // Without counts everything passes. With counts, a key that is not in the table fails, the same
  // as one that is too rare.
  const auto often = [&](const std::map<std::string, std::size_t>& table, const std::string& key, std::size_t floor) {
    if (!counts) return true;
    const auto it = table.find(key);
    return it != table.end() && it->second >= floor;
  };
  // A name or term is stated once: a rendering given anywhere wins over keeping it as it
  // is, the first rendering over later ones; its first note goes with it.
  struct Entry {
    std::string source;
    std::string rendering;
    std::string note;
    bool name = false;
  };
  std::vector<Entry> entries;
  // The returned reference points into the vector, and a later call may add an entry and move them
  // all. Each loop below therefore finishes with its reference before asking for another.
  const auto entry = [&](const std::string& source) -> Entry& {
    for (Entry& e : entries) {
      if (e.source == source) return e;
    }
    return entries.emplace_back(Entry{source, {}, {}, false});
  };
  // Renderings go first, so their entries lead the prompt and their target is in place before
  // terms can suggest another.
  for (const Json& r : list_of(g, kRenderings)) {
    const std::string source = text_at(r, "source");
    const std::string target = text_at(r, "target_rendering");
    if (source.empty() || target.empty()) continue;
    // The user may have marked the name under either list; both lift the floor of 2.
    if (!renderings_authored.contains(source) && !names_authored.contains(source) &&
        !often(counts ? counts->names : std::map<std::string, std::size_t>{}, source, 2))
      continue;
    Entry& e = entry(source);
    e.name = true;
    if (e.rendering.empty()) e.rendering = target;
  }
  for (const Json& t : list_of(g, kTerms)) {
    const std::string term = text_at(t, "term");
    if (term.empty()) continue;
    if (!terms_authored.contains(term) && !often(counts ? counts->terms : std::map<std::string, std::size_t>{}, term, term_floor))
      continue;
    Entry& e = entry(term);
    // When a rendering already gave this source a target, the term's suggestion is passed over,
    // but its description still becomes the note.
    if (e.rendering.empty()) e.rendering = text_at(t, "suggested_translation");
    if (e.note.empty()) e.note = text_at(t, "description");
  }
  for (const Json& name : list_of(g, kNames)) {
    if (!name.is_string() || trimmed(name.get<std::string>()).empty()) continue;
    const std::string n = trimmed(name.get<std::string>());
    if (!names_authored.contains(n) && !often(counts ? counts->names : std::map<std::string, std::size_t>{}, n, 2))
      continue;
    // Names run last and add no rendering. The flag matters where none was found: a term without a
    // translation that is also a name is then kept as a name.
    entry(n).name = true;
  }
  for (const Entry& e : entries) {
    if (!e.rendering.empty()) out += fmt::format(fmt::runtime(kRendering), e.source, e.rendering);
    else out += fmt::format(fmt::runtime(e.name ? kKeepName : kKeepTerm), e.source);
    if (!e.note.empty()) out += fmt::format(" ({})", e.note);
    out += '\n';
    ++use.entries;
  }
  // Phrases need both texts and have no floor; unlike the entries above, repeated ones are not
  // merged.
  for (const Json& p : list_of(g, kPhrases)) {
    if (text_at(p, "phrase").empty() || text_at(p, "suggested_translation").empty()) continue;
    out += fmt::format("- \"{}\" → \"{}\"\n", text_at(p, "phrase"), text_at(p, "suggested_translation"));
    ++use.entries;
  }
  for (const Json& c : list_of(g, "cultural_notes")) {
    if (text_at(c, "reference").empty()) continue;
    out += fmt::format("- {}: {}\n", text_at(c, "reference"), text_at(c, "handling_advice"));
    ++use.entries;
  }
  if (const auto formality = g.find("formality"); formality != g.end() && formality->is_string())
    out += fmt::format("Register: {}.\n", formality->get<std::string>());
  if (const auto voice = g.find("voice_profile"); voice != g.end() && voice->is_object() && !voice->empty()) {
    std::string line;
    for (const auto& [key, value] : voice->items()) {
      // Takes the string members and passes over arrays such as signature_devices. The result
      // reads like "Author's voice: tone: dry; pacing: slow;".
      if (value.is_string() && !value.get<std::string>().empty()) line += fmt::format(" {}: {};", key, value.get<std::string>());
    }
    // A profile without any filled-in text adds no heading and leaves voice_profile false. The
    // voice line is not counted in `entries`.
    if (!line.empty()) {
      out += "Author's voice:" + line + '\n';
      use.voice_profile = true;
    }
  }
  // How each character speaks (the gender for agreement), and passages translated as the
  // book should read: each once, under a heading of its own.
  std::set<std::string> seen;
  std::string voices;
  for (const Json& c : list_of(g, "character_voices")) {
    const std::string name = text_at(c, "name");
    // The first record of a name wins. The empty test comes first, so blank names never enter the
    // set.
    if (name.empty() || !seen.insert(name).second) continue;
    std::string line = "- " + name;
    if (const auto gender = text_at(c, "gender"); !gender.empty()) line += fmt::format(" ({})", gender);
    line += ':';
    for (const char* key : {"speech_traits", "register", "notes"}) {
      if (const auto v = text_at(c, key); !v.empty()) line += fmt::format(" {};", v);
    }
    std::string phrases;
    for (const Json& p : list_of(c, "signature_phrases")) {
      if (p.is_string() && !trimmed(p.get<std::string>()).empty())
        phrases += fmt::format("{}\"{}\"", phrases.empty() ? "" : ", ", trimmed(p.get<std::string>()));
    }
    if (!phrases.empty()) line += " says " + phrases + ';';
    // Drops the last separator: "- Ann: curt;" becomes "- Ann: curt", and a character with nothing
    // but a name loses the colon instead.
    line.pop_back();
    voices += line + '\n';
    ++use.entries;
  }
  if (!voices.empty()) out += "Characters' voices:\n" + voices;
  // The set is used again for passages; left full, it would drop a passage that equals a
  // character's name.
  seen.clear();
  std::string examples;
  for (const Json& e : list_of(g, "style_examples")) {
    const std::string source = text_at(e, "source_passage");
    const std::string model = text_at(e, "exemplary_translation");
    // A source is remembered only when both texts are there, so an incomplete example does not
    // shut out a later complete one for the same passage.
    if (source.empty() || model.empty() || !seen.insert(source).second) continue;
    examples += fmt::format("- \"{}\" → \"{}\"", source, model);
    if (const auto why = text_at(e, "why_this_works"); !why.empty()) examples += fmt::format(" ({})", why);
    examples += '\n';
    ++use.entries;
  }
  // Headings are added after their lines are gathered, so none stands over an empty list.
  if (!examples.empty()) out += "Translated as the book should read:\n" + examples;
  return use;
}

}  // namespace engine::glossary
