/*
 * Rewrites the double quotes in a block of XHTML to the pair a language prints. The language tag
 * picks a pair from a fixed table, and a walk over the block's nodes replaces each straight or
 * curly double quote by the opening or closing mark. The choice rests on the character before the
 * quote, which is carried from one text node to the next, so inline tags do not disturb it. A
 * reader's flag decides whether a job gets a style.
 */
#include "engine/translate/quotes.hpp"

#include <array>

#include "common/json_store.hpp"
#include "common/ui_flags_file.hpp"

namespace engine::translate {

namespace {

constexpr std::string_view kStraight = "\"";
constexpr std::string_view kLeftDouble = "\u201C";
constexpr std::string_view kRightDouble = "\u201D";

struct LanguageMarks {
  std::string_view tag;  // a primary subtag, or a full tag checked first
  std::string_view open;
  std::string_view close;
};

constexpr std::string_view kLowHigh = "\u201E";      // „
constexpr std::string_view kGuillemetL = "\u00AB";   // «
constexpr std::string_view kGuillemetR = "\u00BB";   // »

// Full tags first: a region or script that prints other marks than its language.
constexpr std::array kMarks = {
    LanguageMarks{"pt-BR", "\u201C", "\u201D"},
    LanguageMarks{"zh-Hant", "\u300C", "\u300D"},
    LanguageMarks{"en", "\u201C", "\u201D"},
    LanguageMarks{"zh", "\u201C", "\u201D"},
    LanguageMarks{"ko", "\u201C", "\u201D"},
    LanguageMarks{"tr", "\u201C", "\u201D"},
    LanguageMarks{"nl", "\u201C", "\u201D"},
    LanguageMarks{"id", "\u201C", "\u201D"},
    LanguageMarks{"vi", "\u201C", "\u201D"},
    LanguageMarks{"ja", "\u300C", "\u300D"},
    LanguageMarks{"de", kLowHigh, "\u201C"},
    LanguageMarks{"cs", kLowHigh, "\u201C"},
    LanguageMarks{"sk", kLowHigh, "\u201C"},
    LanguageMarks{"sl", kLowHigh, "\u201C"},
    LanguageMarks{"lt", kLowHigh, "\u201C"},
    LanguageMarks{"et", kLowHigh, "\u201C"},
    LanguageMarks{"bg", kLowHigh, "\u201C"},
    LanguageMarks{"is", kLowHigh, "\u201C"},
    LanguageMarks{"pl", kLowHigh, "\u201D"},
    LanguageMarks{"hu", kLowHigh, "\u201D"},
    LanguageMarks{"ro", kLowHigh, "\u201D"},
    LanguageMarks{"hr", kLowHigh, "\u201D"},
    LanguageMarks{"fr", "\u00AB\u00A0", "\u00A0\u00BB"},
    LanguageMarks{"ru", kGuillemetL, kGuillemetR},
    LanguageMarks{"uk", kGuillemetL, kGuillemetR},
    LanguageMarks{"be", kGuillemetL, kGuillemetR},
    LanguageMarks{"es", kGuillemetL, kGuillemetR},
    LanguageMarks{"ca", kGuillemetL, kGuillemetR},
    LanguageMarks{"it", kGuillemetL, kGuillemetR},
    LanguageMarks{"pt", kGuillemetL, kGuillemetR},
    LanguageMarks{"el", kGuillemetL, kGuillemetR},
    LanguageMarks{"no", kGuillemetL, kGuillemetR},
    LanguageMarks{"nb", kGuillemetL, kGuillemetR},
    LanguageMarks{"nn", kGuillemetL, kGuillemetR},
    LanguageMarks{"ar", kGuillemetL, kGuillemetR},
    LanguageMarks{"fa", kGuillemetL, kGuillemetR},
    LanguageMarks{"sv", "\u201D", "\u201D"},
    LanguageMarks{"fi", "\u201D", "\u201D"},
    LanguageMarks{"da", kGuillemetR, kGuillemetL},
};

// The code point that ends `text`, or 0 for an empty one.
char32_t last_code_point(std::string_view text) {
  // 0 stands for "nothing before", which `opens_after` treats as the start of a line.
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // `start` is now at the lead byte, with the continuation bytes (10xxxxxx) behind it. "é" is C3
  // A9: (0x03 << 6) | 0x29 gives 0xE9.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + start);
  const std::size_t n = text.size() - start;
  if (n == 1) return bytes[0];
  if (n == 2) return ((bytes[0] & 0x1F) << 6) | (bytes[1] & 0x3F);
  if (n == 3) return ((bytes[0] & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
  return ((bytes[0] & 0x07) << 18) | ((bytes[1] & 0x3F) << 12) | ((bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
}

// A quote after these opens; after anything else it closes.
bool opens_after(char32_t c) {
  switch (c) {
    // 0xA0 also matters for a mark that ends in a no-break space, as the French opening one does:
    // a quote right behind it opens too.
    case 0: case ' ': case '\t': case '\n': case '\r': case 0xA0: case 0x202F: case 0x2009:
    case '(': case '[': case '{': case 0x2014: case 0x2013: case '/':
      return true;
    default:
      return false;
  }
}

// Holds a reference to the style, so the style must outlive it. One object serves one block, since
// `before_` has to start at 0 for each.
class Setter {
 public:
  explicit Setter(const QuoteStyle& style) : style_(style) {}

  void walk(xmlNode* node) {
    for (xmlNode* child = node->children; child; child = child->next) {
      if (child->type == XML_TEXT_NODE && child->content) {
        set(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        // A line break starts a new line: a quote after it opens.
        if (xmlStrEqual(child->name, BAD_CAST "br")) before_ = 0;
        // Depth first, so text is met in reading order: in `said <i>"Yes"</i>` the first quote
        // sees the space before the tag and opens, the second sees the "s" and closes.
        walk(child);
      }
    }
  }

 private:
  void set(xmlNode* text_node) {
    // A view into the node's own content, which is replaced below; it must not be used after that.
    const std::string_view text(reinterpret_cast<const char*>(text_node->content));
    std::string out;
    out.reserve(text.size() + 8);
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t len = 0;
      for (const std::string_view mark : {kStraight, kLeftDouble, kRightDouble}) {
        // The three marks differ in their first bytes or their last, so at most one matches here.
        // The length is 1 byte for the straight mark and 3 for a curly one.
        if (text.substr(i, mark.size()) == mark) len = mark.size();
      }
      if (len == 0) {
        const std::size_t start = i;
        // Takes one whole UTF-8 character, so that `before_` gets a full code point and a mark is
        // not looked for inside one.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        out.append(text.substr(start, i - start));
        before_ = last_code_point(text.substr(start, i - start));
        continue;
      }
      const std::string& mark = opens_after(before_) ? style_.open : style_.close;
      out += mark;
      changed = true;
      // The mark written, not the one read, is what the next quote follows. For German, "Ja" at
      // the block's start gets „ after 0 and “ after the "a".
      before_ = last_code_point(mark);
      i += len;
    }
    // For a text node the string is stored as it is, without escaping. A node without double
    // quotes is left alone.
    if (changed) xmlNodeSetContent(text_node, BAD_CAST out.c_str());
  }

  const QuoteStyle& style_;
  char32_t before_ = 0;
};

}  // namespace

std::optional<QuoteStyle> quote_style(std::string_view language_tag) {
  // Without a hyphen `find` gives npos and the whole tag is the primary one. "pt-BR" is found by
  // the first loop; "pt-PT" is not, and falls back to "pt" in the second. The comparison is
  // case-sensitive.
  const std::string_view primary = language_tag.substr(0, language_tag.find('-'));
  for (const auto& marks : kMarks) {
    if (marks.tag == language_tag) return QuoteStyle{std::string(marks.open), std::string(marks.close)};
  }
  for (const auto& marks : kMarks) {
    if (marks.tag == primary) return QuoteStyle{std::string(marks.open), std::string(marks.close)};
  }
  return std::nullopt;
}

void apply_quote_style(xmlNode* block, const QuoteStyle& style) {
  if (block) Setter(style).walk(block);
}

bool quote_typography_on() {
  util::JsonStore<bool> flags{std::string(util::kUiFlagsFile)};
  const auto map = flags.read_all();
  const auto it = map.find(std::string(util::kQuoteTypographyFlag));
  // A flag that is not in the file counts as off.
  return it != map.end() && it->second;
}

std::optional<QuoteStyle> quotes_in_force(std::string_view language_tag) {
  return quote_typography_on() ? quote_style(language_tag) : std::nullopt;
}

}  // namespace engine::translate
