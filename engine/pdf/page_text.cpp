#include "engine/pdf/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <poppler-global.h>
#include <poppler-page.h>
#include <string_view>

namespace engine::pdf {

namespace {

// Cells of a table's row stand further apart than this many glyph widths (about an em).
constexpr double kCellGap = 2;
// Cells of a column line up within this many points.
constexpr double kColumnSlack = 2.5;
// A table's cell is at most this many ems wide.
constexpr double kCellWidth = 8;
// A table has at least this many rows.
constexpr std::size_t kTableRows = 3;

bool bold_font(std::string_view name) {
  for (const std::string_view weight : {"Bold", "Black", "Heavy", "Semibold", "SemiBold", "Demi"})
    if (name.find(weight) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  std::string out(bytes.begin(), bytes.end());
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::vector<Word> page_words(const poppler::page& page) {
  std::vector<Word> words;
  for (const poppler::text_box& word : page.text_list(poppler::page::text_list_include_font)) {
    const poppler::ustring units = word.text();
    std::string text = utf8(units);
    if (text.empty()) continue;
    const poppler::rectf r = word.bbox();
    Word w{std::move(text), Box{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()},
           word.has_font_info() ? std::optional<double>(word.get_font_size()) : std::optional<double>(),
           word.has_font_info() && bold_font(word.get_font_name()), {}, {}};
    const bool plane0 = std::ranges::none_of(units, [](unsigned short u) { return u >= 0xD800 && u < 0xE000; });
    for (std::size_t i = 0; plane0 && i < units.size(); ++i) {
      const poppler::rectf c = word.char_bbox(i);
      // poppler answers an empty box for a character it holds no box for.
      if (c.width() <= 0 && c.height() <= 0) {
        w.glyph_spans.clear();
        w.glyph_texts.clear();
        break;
      }
      w.glyph_spans.emplace_back(c.x(), c.x() + c.width());
      w.glyph_texts.push_back(utf8(poppler::ustring(1, units[i])));
    }
    words.push_back(std::move(w));
  }
  return words;
}

namespace {

// A line being gathered: its words' glyphs left to right.
struct Glyph {
  double left = 0, right = 0;
  std::string text;
  std::size_t word = 0;  // which of the line's words it belongs to
};

// Whether the gap between two glyphs is a word space. A word's own glyphs stand close
// (kerned, or spaced out a little), its neighbours a space apart, however loosely the
// line is justified: the line's usual gap inside its words and its usual glyph width are
// the measure, never the font size the PDF claims (a Type 3 font's is often wrong).
struct GapRule {
  double threshold = 0;
  double glyph_width = 0;  // the line's usual

  explicit GapRule(const std::vector<Glyph>& glyphs) {
    std::vector<double> widths, inner;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      widths.push_back(glyphs[i].right - glyphs[i].left);
      if (i > 0 && glyphs[i].word == glyphs[i - 1].word) inner.push_back(glyphs[i].left - glyphs[i - 1].right);
    }
    const auto median = [](std::vector<double>& v) {
      if (v.empty()) return 0.0;
      std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
      return v[v.size() / 2];
    };
    glyph_width = median(widths);
    threshold = std::max(median(inner), 0.0) + 0.2 * glyph_width;
  }
  bool space(const Glyph& a, const Glyph& b) const { return b.left - a.right > threshold; }
};

struct Gathering {
  Line line;
  double middle = 0;  // of its first word: a Type 3 font's boxes can be far too tall
  std::vector<const Word*> words;
  std::size_t longest = 0;
  std::vector<Glyph> glyphs;
};

// Words gathered into lines. A word joins one of the lines still being gathered when it
// stands on that line's middle and to its right; else it starts a line. Words read out
// of order, the two lines taking turns, still come together as their lines.
std::vector<Gathering> gather(const std::vector<Word>& words) {
  constexpr std::size_t kOpenLines = 3;
  std::vector<Gathering> lines;
  for (const Word& word : words) {
    const Box& box = word.box;
    const double middle = (box.top + box.bottom) / 2, size = std::max(word.size.value_or(box.height()), 1.0);
    Gathering* into = nullptr;
    for (std::size_t k = lines.size(); k > 0; --k) {
      Gathering& g = lines[k - 1];
      // A note's raised number still stands on its line. A loosely justified line leaves
      // wide gaps; a line read before the last must not reach over into the next column,
      // and one read long before is a table's cell, read column by column.
      const double reach = 0.4 * std::max(size, g.line.size);
      const bool recent = k + kOpenLines > lines.size() || g.line.right - g.line.left < kCellWidth * size;
      const bool near = k == lines.size() || (box.left - g.line.right < 4 * size && recent);
      if (std::abs(middle - g.middle) < reach && box.left >= g.line.right - 1 && near) {
        into = &g;
        break;
      }
    }
    if (!into) {
      lines.push_back(Gathering{Line{{}, 0, box.top, box.bottom, box.left, box.right}, middle, {}, 0, {}});
      into = &lines.back();
    }
    Line& line = into->line;
    line.top = std::min(line.top, box.top);
    line.bottom = std::max(line.bottom, box.bottom);
    line.right = std::max(line.right, box.right);
    into->words.push_back(&word);
    if (word.text.size() > into->longest && word.size) {
      into->longest = word.text.size();
      line.size = *word.size;
    }
  }
  for (Gathering& g : lines)
    for (std::size_t w = 0; w < g.words.size(); ++w) {
      const Word& word = *g.words[w];
      if (word.glyph_spans.empty()) {
        g.glyphs.push_back({word.box.left, word.box.right, word.text, w});
        continue;
      }
      for (std::size_t i = 0; i < word.glyph_spans.size(); ++i)
        g.glyphs.push_back({word.glyph_spans[i].first, word.glyph_spans[i].second, word.glyph_texts[i], w});
    }
  return lines;
}

// A table's row: its cells' left and right ends, cells set further apart than a word
// space could stretch.
std::vector<std::pair<double, double>> cells(const Gathering& g) {
  std::vector<std::pair<double, double>> out;
  if (g.glyphs.empty()) return out;
  const GapRule rule(g.glyphs);
  for (std::size_t i = 0; i < g.glyphs.size(); ++i) {
    const Glyph& glyph = g.glyphs[i];
    if (i == 0 || glyph.left - g.glyphs[i - 1].right > kCellGap * rule.glyph_width) out.emplace_back(glyph.left, glyph.right);
    out.back().second = glyph.right;
  }
  return out;
}

}  // namespace

std::vector<Line> page_lines(const std::vector<Word>& words) {
  std::vector<Line> out;
  for (Gathering& g : gather(words)) {
    const GapRule rule(g.glyphs);
    for (std::size_t i = 0; i < g.glyphs.size(); ++i) {
      if (i > 0 && rule.space(g.glyphs[i - 1], g.glyphs[i]) && g.line.text.back() != ' ') {
        if (g.line.first_word == 0) g.line.first_word = g.glyphs[i - 1].right - g.glyphs.front().left;
        g.line.text.push_back(' ');
      }
      g.line.text += g.glyphs[i].text;
    }
    if (g.line.first_word == 0 && !g.glyphs.empty())
      g.line.first_word = g.glyphs.back().right - g.glyphs.front().left;
    g.line.bold = std::ranges::all_of(g.words, [](const Word* w) { return w->bold; });
    out.push_back(std::move(g.line));
  }
  return out;
}

std::vector<Box> table_regions(const std::vector<Word>& words) {
  const std::vector<Gathering> lines = gather(words);
  // Two rows share a column where a cell of each starts, ends or is centred at the
  // same place; the text block's own edges, where every line starts and a justified
  // line ends, do not count.
  const auto same_columns = [](const std::vector<std::pair<double, double>>& a,
                               const std::vector<std::pair<double, double>>& b) {
    if (a.size() != b.size()) return false;
    std::size_t shared = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const auto [l1, r1] = b[i];
      const auto [l0, r0] = a[i];
      shared += (i > 0 && std::abs(l0 - l1) < kColumnSlack) || (i + 1 < b.size() && std::abs(r0 - r1) < kColumnSlack) ||
                std::abs((l0 + r0) - (l1 + r1)) < 2 * kColumnSlack;
    }
    return shared >= std::min<std::size_t>(b.size() - 1, 2);
  };
  const auto close = [&](std::size_t above, std::size_t below) {
    const Line &a = lines[above].line, &b = lines[below].line;
    return b.top > a.top && b.top - a.bottom < 2 * (b.bottom - b.top);
  };
  std::vector<Box> out;
  std::size_t first = 0;
  const auto close_run = [&](std::size_t end) {
    // A row of headings over the columns, each centred over its own, belongs to them.
    if (end - first + 1 >= kTableRows && first > 0 && close(first - 1, first) &&
        cells(lines[first - 1]).size() == cells(lines[first]).size())
      --first;
    if (end - first >= kTableRows) {
      Box box{lines[first].line.left, lines[first].line.top, lines[first].line.right, lines[first].line.bottom};
      for (std::size_t i = first; i < end; ++i) {
        const Line& l = lines[i].line;
        box = Box{std::min(box.left, l.left), std::min(box.top, l.top), std::max(box.right, l.right),
                  std::max(box.bottom, l.bottom)};
      }
      out.push_back(box);
    }
  };
  std::vector<std::pair<double, double>> previous;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto row = cells(lines[i]);
    const bool goes_on = i > first && row.size() >= 2 && close(i - 1, i) && same_columns(previous, row);
    if (!goes_on) {
      close_run(i);
      first = row.size() >= 2 ? i : i + 1;
    }
    previous = row;
  }
  close_run(lines.size());
  return out;
}

}  // namespace engine::pdf
