/*
 * Finds the hyphens that layout marked as line-end breaks, settles each as join or keep, and edits
 * the block text in place. The evidence for a break is gathered first from the untouched layout,
 * as byte offsets and a count of the words seen elsewhere; text is erased only after every
 * decision is in, since an earlier edit would shift those offsets. Breaks the word count cannot
 * settle go out in numbered batches, and the numbers in the reply lead back to the breaks. The
 * scanning helpers work on UTF-8 bytes and share one notion of a letter, so both spellings of a
 * word compare alike.
 */
#include "engine/pdf/hyphens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <tuple>

#include "engine/pdf/blanks.hpp"

namespace engine::pdf {

namespace {

// Words kept on either side of a break in what the model is shown, and the most bytes
// of them, for text without spaces.
constexpr int kContextWords = 4;
constexpr std::size_t kContextBytes = 60;

// UTF-8 continuation bytes have the form 10xxxxxx; the backward scans step over them to reach the
// byte that starts a character.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the letter starting at `i`, 0 when none starts there. Letters beyond
// ASCII count unless they are Latin-1 or general punctuation (quotes, dashes, spaces).
std::size_t letter_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::isalpha(c) ? 1 : 0;
  if (continuation(c)) return 0;
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text is no letter, which also keeps the loop below inside
  // the view.
  if (i + len > s.size()) return 0;
  // The lead byte gives its low bits and each further byte six more: "é" is C3 A9, so 3 shifted by
  // six plus 0x29 makes 0xE9, a letter of two bytes. A dash, E2 80 94, makes 0x2014 and is refused
  // as punctuation.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (!continuation(static_cast<unsigned char>(s[i + k]))) return 0;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // 0xD7 and 0xF7 are the signs × and ÷, which sit among the accented Latin letters and have to be
  // named one by one.
  const bool punctuation = cp < 0xC0 || (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
                           cp == 0xD7 || cp == 0xF7;
  return punctuation ? 0 : len;
}

// Start of the letter that ends just before `end`, or none.
std::optional<std::size_t> letter_before(std::string_view s, std::size_t end) {
  if (end == 0) return std::nullopt;
  std::size_t start = end - 1;
  while (start > 0 && continuation(static_cast<unsigned char>(s[start]))) --start;
  // The length must match exactly: stray continuation bytes after a complete letter would
  // otherwise be taken as part of it.
  if (letter_at(s, start) != end - start) return std::nullopt;
  return start;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Words of `text`: runs of letters with single hyphens between them, as [start, end).
std::vector<std::pair<std::size_t, std::size_t>> words_of(std::string_view text) {
  // A hyphen is taken in only when a letter follows it, so "co-op" is one word, while "co--op"
  // gives "co" and "op" and a trailing hyphen is left off.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = letter_at(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    i += len;
    for (;;) {
      if ((len = letter_at(text, i))) i += len;
      else if (i < text.size() && text[i] == '-' && letter_at(text, i + 1)) ++i;
      else break;
    }
    out.emplace_back(start, i);
  }
  return out;
}

// The start of the text `words` words back from `at` (or after at most kContextBytes),
// on a character boundary.
std::size_t context_start(std::string_view text, std::size_t at) {
  std::size_t start = at, spaces = 0;
  while (start > 0 && at - start < kContextBytes) {
    // The blank just before the word is the first one counted, so stopping at the fifth leaves
    // four whole words. The byte limit may cut inside a character, which the loop after this one
    // repairs by moving forward.
    if (text[start - 1] == ' ' && ++spaces > kContextWords) break;
    --start;
  }
  while (start < at && continuation(static_cast<unsigned char>(text[start]))) ++start;
  return start;
}

// The mirror of context_start: it runs forward from the end of the word, and backs up if the byte
// limit fell inside a character.
std::size_t context_end(std::string_view text, std::size_t from) {
  std::size_t end = from, spaces = 0;
  while (end < text.size() && end - from < kContextBytes) {
    if (text[end] == ' ' && ++spaces > kContextWords) break;
    ++end;
  }
  while (end > from && end < text.size() && continuation(static_cast<unsigned char>(text[end]))) --end;
  return end;
}

std::string trim(std::string_view s) { return pdf::trim(s, " \t\r"); }

// A token of an answer with the marks around it (quotes, stars, stops, arrows) taken off.
std::string bare(std::string_view token) {
  // Only the ends are stripped, so "**Well-known**." becomes "well-known" with its inner hyphen. A
  // token without letters becomes empty and matches no spelling.
  std::size_t start = 0, end = token.size();
  while (start < end && !letter_at(token, start)) ++start;
  while (end > start && !letter_before(token, end)) --end;
  return lower(token.substr(start, end - start));
}

}  // namespace

std::vector<Break> find_breaks(const Layout& layout) {
  std::vector<Break> out;
  for (std::size_t c = 0; c < layout.chapters.size(); ++c) {
    const auto& blocks = layout.chapters[c].blocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::string& text = blocks[b].text;
      for (const std::size_t at : blocks[b].breaks) {
        // An offset counts only while it still points at a hyphen, since the later steps erase
        // that very byte.
        if (at >= text.size() || text[at] != '-') continue;
        // The left part may hold hyphens of its own ("state-of-the-|art").
        std::size_t start = at;
        // For "state-of-the-|art" this walks back over letters and single hyphens, giving
        // "state-of-the" on the left; the right part below takes letters only.
        for (;;) {
          if (auto prev = letter_before(text, start)) start = *prev;
          else if (start > 1 && text[start - 1] == '-' && letter_before(text, start - 1)) --start;
          else break;
        }
        std::size_t end = at + 1;
        while (const std::size_t len = letter_at(text, end)) end += len;
        // With no letters on one side there is no word to mend: the hyphen stays in the text and
        // is not counted in the report.
        if (start == at || end == at + 1) continue;
        const std::size_t from = context_start(text, start), to = context_end(text, end);
        Break found{c, b, at, text.substr(start, at - start), text.substr(at + 1, end - at - 1),
                    text.substr(from, at + 1 - from) + "|" + text.substr(at + 1, to - at - 1)};
        // One item is one line of the request, whatever lines of verse its words come from.
        std::ranges::replace(found.context, '\n', ' ');
        out.push_back(std::move(found));
      }
    }
  }
  return out;
}

std::map<std::string, int> book_words(const Layout& layout) {
  std::map<std::string, int> out;
  for (const Chapter& c : layout.chapters)
    for (const Block& b : c.blocks)
      for (const auto& [start, end] : words_of(b.text)) {
        // A broken word still carries its line-end hyphen in the text, so counting it would make
        // every break its own proof for the hyphenated spelling.
        const bool broken = std::ranges::any_of(b.breaks, [&](std::size_t at) { return at >= start && at < end; });
        if (!broken) ++out[lower(std::string_view(b.text).substr(start, end - start))];
      }
  return out;
}

std::optional<Decision> own_rule(const Break& b, const std::map<std::string, int>& words) {
  const bool whole = words.contains(lower(b.left + b.right));
  const bool hyphened = words.contains(lower(b.left + "-" + b.right));
  // Equal means the book shows both spellings or neither, and so settles nothing.
  if (whole == hyphened) return std::nullopt;
  return whole ? Decision::Join : Decision::Keep;
}

std::string hyphen_request(std::span<const Break> batch) {
  std::string out;
  for (std::size_t i = 0; i < batch.size(); ++i) out += fmt::format("{}: {}\n", i + 1, batch[i].context);
  return out;
}

std::map<std::size_t, Decision> read_hyphen_answers(std::string_view reply, std::span<const Break> batch) {
  // "1: word", "1. word", "1) word", "- **1:** word", "[1] word"…
  static const std::regex line_form(R"(^[\s*>#`\-]*\[?(\d{1,6})\]?\**\s*[:.)\]\-]?\**\s*(.*)$)");
  std::map<std::size_t, Decision> out;
  std::set<std::size_t> torn;  // answered twice, in two ways
  std::size_t at = 0;
  // The last line needs no newline: its end falls back to the reply's size, and the next start
  // lies past it, which ends the loop.
  while (at <= reply.size()) {
    const std::size_t end = std::min(reply.find('\n', at), reply.size());
    const std::string line = trim(reply.substr(at, end - at));
    at = end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    // The pattern allows at most six digits, so the conversion cannot overflow.
    const std::size_t n = std::stoul(m[1].str());
    if (n == 0 || n > batch.size()) continue;
    const Break& b = batch[n - 1];
    const std::string whole = lower(b.left + b.right), hyphened = lower(b.left + "-" + b.right);
    bool join = false, keep = false;
    const std::string answer = m[2].str();
    for (std::size_t t = 0; t < answer.size();) {
      const std::size_t stop = std::min(answer.find_first_of(" \t", t), answer.size());
      const std::string token = bare(std::string_view(answer).substr(t, stop - t));
      t = stop + 1;
      join = join || token == whole || token == "join" || token == "joined";
      keep = keep || token == hyphened || token == "keep" || token == "kept";
    }
    // Naming both spellings, as in "trans-lation is translation", is as undecided as naming
    // neither.
    if (join == keep) continue;
    const Decision d = join ? Decision::Join : Decision::Keep;
    // The first answer stays in the map until the loop is over, so a third line for the same item
    // cannot bring a contradicted one back.
    if (const auto [it, added] = out.emplace(n, d); !added && it->second != d) torn.insert(n);
  }
  for (const std::size_t n : torn) out.erase(n);
  return out;
}

HyphenReport mend_hyphens(Layout& layout, const AskModel& ask, std::optional<std::string> note) {
  HyphenReport report;
  report.note = std::move(note);
  const std::vector<Break> breaks = find_breaks(layout);
  const auto words = book_words(layout);
  std::vector<std::optional<Decision>> decided(breaks.size());
  std::vector<Break> open;
  // Maps a place in `open` to its place in `breaks`, because the model sees only the undecided
  // ones.
  std::vector<std::size_t> open_index;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    decided[i] = own_rule(breaks[i], words);
    if (!decided[i]) {
      open.push_back(breaks[i]);
      open_index.push_back(i);
    }
  }

  if (ask) {
    // With 200 open breaks the batches hold 80, 80 and 40 items.
    for (std::size_t first = 0; first < open.size(); first += kHyphenBatch) {
      const std::span<const Break> batch(open.data() + first, std::min(kHyphenBatch, open.size() - first));
      report.asked += static_cast<int>(batch.size());
      auto answer = ask(kHyphenSystemPrompt, hyphen_request(batch));
      if (!answer) {
        // A provider that failed once is not asked again for this book.
        report.note = fmt::format(fmt::runtime(kHyphenModelFailed), answer.error(),
                                  open.size() - static_cast<std::size_t>(report.by_model));
        break;
      }
      for (const auto& [n, d] : read_hyphen_answers(*answer, batch)) {
        // Items are numbered from 1 within their batch: item 3 of the second batch is open[80 + 3
        // - 1], the entry at 82.
        decided[open_index[first + n - 1]] = d;
        ++report.by_model;
      }
    }
    // A failure note, or one handed in by the caller, is not overwritten.
    if (!report.note && report.by_model < report.asked)
      report.note = fmt::format(fmt::runtime(kHyphenModelUnanswered), report.asked - report.by_model, report.asked);
  }

  // Applied from the end of each block, so that earlier offsets stay true.
  std::vector<std::size_t> order(breaks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const Break &x = breaks[a], &y = breaks[b];
    // `at` is swapped between the two sides, which sorts it downwards while chapter and block go
    // upwards.
    return std::tie(x.chapter, x.block, y.at) < std::tie(y.chapter, y.block, x.at);
  });
  for (const std::size_t i : order) {
    const Decision d = decided[i].value_or(Decision::Join);
    if (d == Decision::Join) {
      // Only the hyphen's single byte goes; the two parts already stand next to each other.
      layout.chapters[breaks[i].chapter].blocks[breaks[i].block].text.erase(breaks[i].at, 1);
      ++report.joined;
    } else {
      ++report.kept;
    }
  }
  // The erasures have made the offsets stale, and clearing them means a second call finds nothing
  // left to mend.
  for (Chapter& c : layout.chapters)
    for (Block& b : c.blocks) b.breaks.clear();
  layout.counts.hyphens_repaired = report.joined;
  return report;
}

}  // namespace engine::pdf
