/*
 * Decides whether a book is one long document and guesses where its chapters begin.
 * detect_monolith takes the text chapter with the most words, sorts its blocks into four lists of
 * possible chapter starts and uses the strongest list that holds at least two. chapter_number
 * supplies the numbers by which numbered lists are checked for order. The report carries the
 * boundaries together with a confidence and the reason for it, both as text and as a key.
 */
#include "engine/assess/monolith.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/assess/texts.hpp"

namespace engine::assess {

namespace {

constexpr std::size_t kTitleBytes = 120;
constexpr std::size_t kLineMaxWords = 8;
// More bare numbers than one per this many words are page numbers, not chapters.
constexpr std::size_t kWordsPerPage = 400;

// Compared with lower-case text, so entries must be lower case. The closing blank keeps "chapters"
// from matching and leaves the number at the start of the rest.
constexpr std::array<std::string_view, 10> kChapterWords = {"chapter ",  "chap. ",    "kapitel ", "chapitre ",
                                                            "capítulo ", "capitulo ", "capitolo ", "hoofdstuk ",
                                                            "kapittel ", "luku "};
// The position gives the value: the entry at index 0 is 1, so the order must not change.
constexpr std::array<std::string_view, 20> kNumberWords = {
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",     "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 may have as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects lower case and knows no letters above c. Eight letters are enough for "lxxxviii", which
// is 88.
std::optional<int> roman(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  const auto value = [](char c) {
    switch (c) {
      case 'i': return 1;
      case 'v': return 5;
      case 'x': return 10;
      case 'l': return 50;
      case 'c': return 100;
      default: return 0;
    }
  };
  int total = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int v = value(s[i]);
    if (v == 0) return std::nullopt;
    const int next = i + 1 < s.size() ? value(s[i + 1]) : 0;
    // A smaller numeral before a larger one is subtracted: "xiv" gives 10 - 1 + 5 = 14.
    total += next > v ? -v : v;
  }
  return total > 0 ? std::optional<int>(total) : std::nullopt;
}

// A number written in digits, roman numerals or English words, alone.
std::optional<int> number_token(std::string_view token) {
  while (!token.empty() && (token.back() == '.' || token.back() == ':' || token.back() == ',')) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  // Four digits at most, so std::stoi cannot overflow; a longer run of digits is no chapter
  // number.
  if (std::ranges::all_of(token, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return token.size() <= 4 ? std::optional<int>(std::stoi(std::string(token))) : std::nullopt;
  for (std::size_t i = 0; i < kNumberWords.size(); ++i) {
    if (token == kNumberWords[i]) return static_cast<int>(i + 1);
  }
  return roman(token);
}

// One lower-case letter rules the line out, while digits and punctuation are ignored. Three
// capitals are required so that a lone initial or "II" does not pass.
bool all_caps_line(const ScannedBlock& b) {
  std::size_t letters = 0;
  for (const char c : b.text) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    if (std::isupper(static_cast<unsigned char>(c))) ++letters;
  }
  return letters >= 3 && b.words <= kLineMaxWords;
}

std::string title_of(std::string_view text) {
  if (text.size() <= kTitleBytes) return std::string(text);
  // If the byte at the cut continues a UTF-8 character, the cut moves back to where that character
  // starts. A two-byte character at bytes 119 and 120 thus leaves a title of 119 bytes.
  std::size_t cut = kTitleBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

struct Candidate {
  Boundary boundary;
  std::optional<int> number;
};

// Gives each boundary the words up to the next one, and the last boundary all the rest. Boundaries
// must be in ascending order. Their indexes count through the whole book, so first_index is taken
// off: with 40 as first index, boundaries at 42 and 50 make the first one cover blocks 2 to 9.
void fill_words(std::vector<Boundary>& boundaries, const std::vector<const ScannedBlock*>& blocks,
                std::size_t first_index) {
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const std::size_t from = boundaries[i].block_index - first_index;
    const std::size_t to = i + 1 < boundaries.size() ? boundaries[i + 1].block_index - first_index : blocks.size();
    std::size_t words = 0;
    for (std::size_t k = from; k < to && k < blocks.size(); ++k) words += blocks[k]->words;
    boundaries[i].words = words;
  }
}

// The numbers must run 1, 2, 3 without a gap, a repeat or a missing value; 1, 3 fails and so does
// 2, 3.
bool numbered_in_order(const std::vector<Candidate>& found) {
  int expected = 1;
  for (const auto& c : found) {
    if (!c.number || *c.number != expected) return false;
    ++expected;
  }
  return true;
}

}  // namespace

std::optional<int> chapter_number(std::string_view text) {
  const std::string l = lower(text);
  for (const auto word : kChapterWords) {
    if (!l.starts_with(word)) continue;
    std::string_view rest(l);
    rest.remove_prefix(word.size());
    // Only the first word after the chapter word is read, so "chapter 12 the storm" gives 12.
    return number_token(rest.substr(0, rest.find(' ')));
  }
  // Without a chapter word the number must be the whole text; "12 men" names no chapter.
  if (l.find(' ') == std::string::npos) return number_token(l);
  return std::nullopt;
}

MonolithReport detect_monolith(const std::vector<ScannedChapter>& chapters) {
  MonolithReport r;
  std::vector<const ScannedChapter*> text;
  for (const auto& c : chapters) {
    if (!c.blocks.empty() && !c.chapter->default_skip) text.push_back(&c);
  }
  const auto words_of = [](const ScannedChapter* c) {
    std::size_t w = 0;
    for (const auto& b : c->blocks) w += b.words;
    return w;
  };
  const auto largest = std::ranges::max_element(text, {}, words_of);
  // The empty test has to come first: max_element then returns the end iterator, which words_of
  // must not be given.
  if (text.empty() || text.size() > kMonolithMaxChapters || words_of(*largest) < kMonolithMinWords) {
    r.reason = std::string(kConfidenceNone);
    r.reason_key = "detect.confidence.none";
    return r;
  }
  r.is_monolith = true;
  const ScannedChapter& doc = **largest;
  std::vector<const ScannedBlock*> blocks;
  for (const auto& b : doc.blocks) blocks.push_back(&b);

  std::vector<Candidate> headings, lines, numbers, caps;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ScannedBlock& b = *blocks[i];
    if (b.text.empty() || b.nonprose) continue;
    // The index counts through the whole book, as Boundary asks. Kind is set by the branch taken
    // below, and words stay 0 until fill_words runs.
    Candidate c{{doc.first_block + i, title_of(b.text), "", b.id, 0}, chapter_number(b.text)};
    // A block joins the first list it fits, so "Chapter 3" set as h2 counts as a heading and not
    // as a chapter line. Levels 4 to 6 get no such preference and must pass one of the later
    // tests.
    if (b.heading_level >= 1 && b.heading_level <= 3) {
      c.boundary.kind = "heading";
      headings.push_back(c);
    } else if (b.words <= kLineMaxWords && c.number && b.text.find(' ') != std::string::npos) {
      c.boundary.kind = "chapter";
      lines.push_back(c);
    } else if (b.words == 1 && c.number) {
      c.boundary.kind = "number";
      numbers.push_back(c);
    } else if (all_caps_line(b)) {
      c.boundary.kind = "caps";
      caps.push_back(c);
    }
  }
  const std::size_t total_words = words_of(&doc);
  const auto take = [&](const std::vector<Candidate>& found) {
    for (const auto& c : found) r.boundaries.push_back(c.boundary);
    fill_words(r.boundaries, blocks, doc.first_block);
  };
  const auto numbered = [&](const std::vector<Candidate>& found) {
    take(found);
    if (numbered_in_order(found)) {
      r.confidence = "high";
      // The numbers were found to run from 1 without a gap, so how many there are is also the last
      // number.
      r.reason = fmt_high(found.size());
      r.reason_key = "detect.confidence.high";
      r.reason_param = "last";
      r.reason_count = found.size();
    } else {
      r.confidence = "low";
      r.reason = std::string(kConfidenceLowIncomplete);
      r.reason_key = "detect.confidence.lowIncomplete";
    }
  };
  if (headings.size() >= 2) {
    // Headings in the markup are the book's own divisions.
    take(headings);
    r.confidence = "high";
    r.reason = fmt_typography(headings.size());
    r.reason_key = "detect.confidence.fromTypography";
    r.reason_param = "count";
    r.reason_count = headings.size();
  } else if (lines.size() >= 2) {
    numbered(lines);
  } else if (numbers.size() >= 2 && numbers.size() * kWordsPerPage > total_words) {
    // Numbers this dense give no boundaries at all. In 90000 words, 300 bare numbers stand for
    // 120000 and are taken as page numbers; 20 stand for only 8000 and are checked as chapters.
    r.confidence = "low";
    r.reason = std::string(kConfidenceLowPageNumbers);
    r.reason_key = "detect.confidence.lowPageNumbers";
  } else if (numbers.size() >= 2) {
    numbered(numbers);
  } else if (caps.size() >= 2) {
    // The boundaries are still reported, but with no numbers to check them the confidence stays
    // low.
    take(caps);
    r.confidence = "low";
    r.reason = std::string(kConfidenceLowNoNumbering);
    r.reason_key = "detect.confidence.lowNoNumbering";
  } else {
    // The book remains marked as a monolith here, with no boundaries and the default confidence
    // "none".
    r.reason = std::string(kConfidenceNone);
    r.reason_key = "detect.confidence.none";
  }
  return r;
}

}  // namespace engine::assess
