/*
 * Splits a chapter into paragraph texts, words the questions put to a model about them, parses its
 * JSON labels and re-shapes the chapter from those labels. chapter_paragraphs() and
 * restructure_chapter() both split with compare::chapter_blocks(), so a paragraph's place in the
 * list is also the place of its label. restructure_chapter() needs its order: kinds first, then
 * joins among the blocks left alone, then a reread of the written result against the expected
 * words. The helpers above it judge text by code point and letter case; the only state kept is a
 * cached locale.
 */
#include "engine/proof/structure.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/compare/blocks.hpp"
#include "engine/proof/dom.hpp"

namespace engine::proof {

namespace {

using json = nlohmann::json;

// read_structure_answer() drops any kind not spelled as here, so this list, the system prompt and
// the comparisons in restructure_chapter() must change together.
constexpr std::string_view kKinds[] = {"prose", "heading", "verse", "listitem", "caption"};

// A paragraph longer than this is shown by its two ends.
constexpr std::size_t kShownEnds = 220;
// A heading is a line, not a sentence.
constexpr std::size_t kHeadingMost = 100;
// Longer than this, a "heading" is text the import wrongly made one.
constexpr std::size_t kFalseHeadingLeast = 120;
constexpr std::size_t kVerseLineMost = 200;
constexpr std::size_t kMarkMost = 400;
// Next to verse, only a paragraph this long joins: a line of a stanza never does.
constexpr std::size_t kBesideVerseLeast = 200;

// Closing characters after which a paragraph may well end: no sentence runs on.
constexpr std::u32string_view kClosers = U".!?:;\u2026\"'\u201d\u2019\u00bb\u203a)]}*";

// Decodes UTF-8 leniently: the lead byte gives the length, and a stray byte becomes one code point
// of its own value. Each following byte adds six bits, so e2 80 a6 grows from 0x2 to 0x80 to
// 0x2026. A sequence cut off by the end of the text keeps the bits it has.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Made once, on first use, without touching the global locale. It is null where the system cannot
// supply it, and first_letter_case() then knows ASCII letters only.
locale_t utf8_locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

// The first letter of any script: 'l' lower case, 'u' upper case, 0 none or no case.
char first_letter_case(std::string_view text) {
  const locale_t utf8 = utf8_locale();
  for (const char32_t c : code_points(text)) {
    const auto w = static_cast<wint_t>(c);
    const bool letter = utf8 ? iswalpha_l(w, utf8) != 0 : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (!letter) continue;
    if (!utf8) return c >= 'a' && c <= 'z' ? 'l' : 'u';
    // A letter counts as cased only if it has a counterpart in the other case. Any other letter
    // ends the search with 0, which neither bars a heading nor suggests a join.
    if (iswlower_l(w, utf8) && towupper_l(w, utf8) != w) return 'l';
    if (iswupper_l(w, utf8) && towlower_l(w, utf8) != w) return 'u';
    return 0;
  }
  return 0;
}

bool ends_open(std::string_view text) {
  const auto cps = code_points(text);
  return !cps.empty() && kClosers.find(cps.back()) == std::u32string_view::npos;
}

// Narrower than the opposite of ends_open(): a colon or closing quote closes a paragraph but ends
// no sentence here, so "Part One:" can still become a heading.
bool ends_sentence(std::string_view text) {
  const auto cps = code_points(text);
  return !cps.empty() && std::u32string_view(U".!?\u2026").find(cps.back()) != std::u32string_view::npos;
}

// The words, every kind of white space left out: what no change of shape may alter.
std::string words_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xa0) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string shown(const std::string& text) {
  const auto cps = code_points(text);
  std::string flat;
  // Keeps each paragraph on one line of the prompt. Going byte by byte cannot split a character,
  // since the bytes of a multi-byte UTF-8 character are all 0x80 or above.
  for (char c : text) flat += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  // The slack of 20 avoids cuts that save next to nothing: 460 code points are shown whole, while
  // 461 become 220 + 5 for the mark + 220 = 445.
  if (cps.size() <= 2 * kShownEnds + 20) return flat;
  const std::u32string head = cps.substr(0, kShownEnds), tail = cps.substr(cps.size() - kShownEnds);
  const auto utf8 = [](const std::u32string& s) {
    std::string o;
    for (char32_t c : s) {
      if (c < 0x80) o += static_cast<char>(c);
      else if (c < 0x800) o += {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
      else if (c < 0x10000)
        o += {static_cast<char>(0xe0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
      else
        o += {static_cast<char>(0xf0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3f)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
    }
    for (char& ch : o) ch = (ch == '\n' || ch == '\r' || ch == '\t') ? ' ' : ch;
    return o;
  };
  return utf8(head) + " [\u2026] " + utf8(tail);
}

bool is_heading(const xmlNode* n) {
  const auto name = epub::local_name(n);
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Tag and kind must both match: a p that dom::kind_of() reports as anything but "para" is neither
// promoted, marked nor joined.
bool plain_paragraph(const xmlNode* n) { return epub::local_name(n) == "p" && dom::kind_of(n) == "para"; }

// False past the end as well, so the join loop may ask about the neighbour after the last
// paragraph.
bool labelled(const std::vector<std::optional<Label>>& labels, std::size_t i, std::string_view kind) {
  return i < labels.size() && labels[i] && labels[i]->kind == kind;
}

}  // namespace

// A new counter has to be added here and in changed(), because restructure_chapter() returns early
// when changed() is 0.
StructureCounts& StructureCounts::operator+=(const StructureCounts& o) {
  joined += o.joined;
  demoted += o.demoted;
  promoted += o.promoted;
  verse += o.verse;
  listitem += o.listitem;
  caption += o.caption;
  return *this;
}

std::string structure_system_prompt() {
  return "You sort the paragraphs of a book that was converted from a PDF. For each numbered paragraph say what it "
         "is: \"prose\" (ordinary running text), \"heading\" (a chapter or section title), \"verse\" (a line of a "
         "poem or song), \"listitem\" (one item of a list) or \"caption\" (the caption of a picture or table). Also "
         "say whether a page break cut it off from the paragraph right before it, so that the two are really one "
         "paragraph (\"joins_previous\": true). Do not rewrite anything.\n"
         "Answer with one JSON array and nothing else, one object per numbered paragraph, for example "
         "[{\"n\":1,\"kind\":\"prose\",\"joins_previous\":false}].";
}

std::string structure_user_prompt(const std::optional<std::string>& context, const std::vector<std::string>& paragraphs) {
  std::string text = "Paragraphs to label:\n";
  // The context carries no number, so it asks for no label; it lets paragraph 1 be judged as a
  // continuation.
  if (context) text += fmt::format("(before) {}\n", shown(*context));
  for (std::size_t k = 0; k < paragraphs.size(); ++k) text += fmt::format("\u00b6{}: {}\n", k + 1, shown(paragraphs[k]));
  return text;
}

std::optional<std::map<std::size_t, Label>> read_structure_answer(std::string_view answer, std::size_t count) {
  // Text or a code fence around the array is cut away. Without exceptions, a broken array parses
  // to a discarded value, which is_array() turns down.
  const auto open = answer.find('[');
  const auto close = answer.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const json list = json::parse(answer.substr(open, close - open + 1), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::map<std::size_t, Label> labels;
  for (const json& e : list) {
    // A bad entry costs only itself, and an empty map still counts as an answer. When a number
    // comes twice, the later entry wins.
    if (!e.is_object() || !e.contains("n") || !e["n"].is_number_integer()) continue;
    const auto n = e["n"].get<std::int64_t>();
    if (n < 1 || static_cast<std::size_t>(n) > count) continue;
    const std::string kind = e.contains("kind") && e["kind"].is_string() ? e["kind"].get<std::string>() : "";
    if (std::ranges::find(kKinds, kind) == std::end(kKinds)) continue;
    const bool joins = e.contains("joins_previous") && e["joins_previous"].is_boolean() && e["joins_previous"].get<bool>();
    labels[static_cast<std::size_t>(n)] = Label{kind, joins};
  }
  return labels;
}

std::optional<std::vector<std::string>> chapter_paragraphs(std::string_view xhtml) {
  auto parsed = compare::chapter_blocks(xhtml);
  if (!parsed) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& b : parsed->blocks) out.push_back(b.was);
  return out;
}

Restructured restructure_chapter(std::string_view xhtml, const std::vector<std::optional<Label>>& labels) {
  Restructured result;
  auto parsed = compare::chapter_blocks(xhtml);
  if (!parsed) {
    result.refused = parsed.error();
    return result;
  }
  auto& blocks = parsed->blocks;
  const std::size_t count = blocks.size();
  const auto units = [&](std::size_t i) { return compare::utf16_length(blocks[i].was); };
  const auto label_of = [&](std::size_t i) -> const std::optional<Label>& {
    static const std::optional<Label> none;
    return i < labels.size() ? labels[i] : none;
  };

  // Kinds first, each only where the text agrees with the label.
  std::vector<bool> reshaped(count, false);
  std::string expected;  // the words the chapter must still hold
  for (std::size_t i = 0; i < count; ++i) {
    const auto& label = label_of(i);
    xmlNode* node = blocks[i].node;
    const std::string& text = blocks[i].was;
    if (!label || text.empty()) continue;
    // The label alone is not enough: "Chapter 3" passes, but "and so he left" fails on its
    // lower-case start and "He left." on its full stop.
    if (label->kind == "heading" && plain_paragraph(node) && units(i) <= kHeadingMost && !ends_sentence(text) &&
        first_letter_case(text) != 'l' && !label->joins_previous) {
      xmlNodeSetName(node, BAD_CAST "h2");
      ++result.counts.promoted;
      reshaped[i] = true;
    } else if (label->kind == "prose" && is_heading(node) &&
               (ends_sentence(text) || first_letter_case(text) == 'l' || units(i) > kFalseHeadingLeast)) {
      // Demotion needs the label and one sign in the text. A title of 101 to 120 units is too long
      // to be promoted yet not long enough to be demoted for length alone.
      xmlNodeSetName(node, BAD_CAST "p");
      ++result.counts.demoted;
      reshaped[i] = true;
    } else if ((label->kind == "verse" || label->kind == "listitem" || label->kind == "caption") &&
               plain_paragraph(node) && units(i) <= (label->kind == "verse" ? kVerseLineMost : kMarkMost)) {
      dom::set_kind(node, label->kind);
      int& counted = label->kind == "verse" ? result.counts.verse
                     : label->kind == "listitem" ? result.counts.listitem
                                                 : result.counts.caption;
      ++counted;
      reshaped[i] = true;
    }
  }

  // Joins: prose onto prose across a sentence that runs on, never beside a stanza's
  // short lines. A lower-case start after an open end is a torn sentence even where the
  // model missed it.
  std::vector<bool> joins(count, false);
  std::vector<bool> hyphen(count, false);
  for (std::size_t i = 1; i < count; ++i) {
    const std::string& upper = blocks[i - 1].was;
    const std::string& lower = blocks[i].was;
    if (!labelled(labels, i - 1, "prose") || !labelled(labels, i, "prose")) continue;
    // Blocks re-shaped above stay out of joins; a demoted heading is now a p labelled prose and
    // could otherwise qualify.
    if (reshaped[i - 1] || reshaped[i] || !plain_paragraph(blocks[i - 1].node) || !plain_paragraph(blocks[i].node))
      continue;
    if (upper.empty() || lower.empty() || !ends_open(upper)) continue;
    if (!label_of(i)->joins_previous && first_letter_case(lower) != 'l') continue;
    // Blocks i-2 and i+1 are the outer neighbours of the pair. Next to verse both halves must
    // reach 200 units, since a short one may be a stanza line wrongly labelled prose.
    const bool beside_verse = (i >= 2 && labelled(labels, i - 2, "verse")) || labelled(labels, i + 1, "verse");
    if (beside_verse && (units(i - 1) < kBesideVerseLeast || units(i) < kBesideVerseLeast)) continue;
    joins[i] = true;
    hyphen[i] = dom::joins_across_hyphen(upper, lower);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A hyphen join drops the hyphen that ends the upper block, so "exam-" and "ple" are expected
    // as "example".
    std::string words = words_of(blocks[i].was);
    if (i + 1 < count && hyphen[i + 1] && !words.empty() && words.back() == '-') words.pop_back();
    expected += words;
  }
  // Runs backwards so that a chain folds up: with joins at 1 and 2, block 2 goes into block 1
  // first, and block 1, now holding both, then goes into block 0.
  for (std::size_t i = count; i-- > 1;) {
    if (!joins[i]) continue;
    dom::merge_blocks(blocks[i - 1].node, blocks[i].node, hyphen[i]);
    ++result.counts.joined;
  }
  // The document is not even written out here, so a mere difference in serialisation never passes
  // for a change.
  if (result.counts.changed() == 0) return result;

  std::string written = epub::write_xhtml(parsed->doc.get());
  // The check rereads the text that will be handed out, not the tree in memory, so a loss in
  // writing shows too.
  auto after = compare::chapter_blocks(written);
  std::string words;
  if (after) {
    for (const auto& b : after->blocks) words += words_of(b.was);
  }
  // The joined words hold no trace of block borders, so the number of blocks is compared as well:
  // each join must take away exactly one.
  if (!after || words != expected ||
      after->blocks.size() != count - static_cast<std::size_t>(result.counts.joined)) {
    result.refused = "its words would have changed";
    result.counts = {};
    return result;
  }
  result.xhtml = std::move(written);
  return result;
}

}  // namespace engine::proof
