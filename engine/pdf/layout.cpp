#include "engine/pdf/layout.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/pdf/blanks.hpp"

namespace engine::pdf {

namespace {

// Lines whose middle lies in this share of the page's top or bottom are where
// page numbers and running heads live.
constexpr double kMarginShare = 0.1;
// A line this much larger than the body text is a heading.
constexpr double kHeadingRatio = 1.15;
// A bold line set apart needs only this much.
constexpr double kBoldHeadingRatio = 1.05;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) { return pdf::trim(s, " \t"); }

bool is_folio(const std::string& text) {
  static const std::regex folio(R"(^[\s\-–—\[\(]*(page\s+)?(\d{1,4}|[ivxlcdm]{1,7})(\s*(of|/)\s*\d{1,4})?[\s\-–—\]\)]*$)",
                                std::regex::icase);
  return std::regex_match(text, folio);
}

bool is_publisher_mark(const std::string& text) {
  const std::string l = lower(text);
  for (const std::string_view mark : {"\u00a9", "(c) ", "www.", "http", "rights reserved", "isbn", "doi:"})
    if (l.find(mark) != std::string::npos) return true;
  return false;
}

// What a running head is recognised by: its words without the page number in it.
std::string furniture_key(const std::string& text) {
  std::string key;
  for (const char c : lower(text)) {
    if (std::isdigit(static_cast<unsigned char>(c))) continue;
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    key.push_back(c);
  }
  return trim(key);
}

// "Chapter 1", "CHAPTER II", "Part Three: The Return": a heading whose words differ from
// the next one's only in its number, as a running head's differ only in the page number.
bool is_numbered_heading(const std::string& text) {
  static const std::regex heading(
      R"(^\s*(chapter|part|book|section|act|canto)\s+(\d{1,4}|[ivxlcdm]{1,8}|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty)(\s*([.:\-]|\xe2\x80\x93|\xe2\x80\x94)?\s+.{1,80}|\s*[.:])?\s*$)",
      std::regex::icase);
  return std::regex_match(text, heading);
}

bool is_references_title(const std::string& text) {
  static const std::regex refs(R"(^\s*(\d+\.?\s*)?(references|bibliography|works cited|literature cited)\s*$)",
                               std::regex::icase);
  return std::regex_match(text, refs);
}

// A line in the page's top or bottom share, set apart from the text block by a gap at
// least its own height: the last line of the text itself runs close to the lines above.
bool in_margin(const Line& line, const Page& page) {
  if (page.height <= 0) return false;
  const double middle = (line.top + line.bottom) / 2;
  const bool top = middle < page.height * kMarginShare, bottom = middle > page.height * (1 - kMarginShare);
  if (!top && !bottom) return false;
  const double height = std::max(line.bottom - line.top, 1.0);
  for (const Line& other : page.lines) {
    if (&other == &line) continue;
    const double gap = top ? other.top - line.bottom : line.top - other.bottom;
    const bool beyond = top ? other.top > line.top : other.top < line.top;
    if (beyond && gap < height && gap > -height / 2) return false;
  }
  return true;
}

bool ends_sentence(const std::string& text) {
  if (text.empty()) return false;
  for (const std::string_view end : {".", "!", "?", ":", "\"", ")", "\u201d", "\u2019", "\u2026"})
    if (text.ends_with(end)) return true;
  return false;
}

double rounded(double size) { return std::round(size * 2) / 2; }

// A word broken at the line's end: a letter, a hyphen, and the next line goes on in
// lower case.
bool broken_word(const std::string& text, const std::string& next) {
  if (text.size() < 2 || text.back() != '-' || next.empty()) return false;
  const unsigned char before = static_cast<unsigned char>(text[text.size() - 2]);
  return (std::isalpha(before) || before >= 0x80) && std::islower(static_cast<unsigned char>(next.front()));
}

Block text_block(int level, std::string text) {
  Block b;
  b.level = level;
  b.text = std::move(text);
  return b;
}

Block picture_block(int id) {
  Block b;
  b.picture = id;
  return b;
}

struct Placed {
  const Line* line;
  std::size_t page;
};

// The size most of the text is set in.
template <class Lines, class LineOf>
double common_size(const Lines& lines, LineOf line_of) {
  std::map<double, std::size_t> weight;
  for (const auto& l : lines) weight[rounded(line_of(l).size)] += line_of(l).text.size();
  double size = 0;
  std::size_t best = 0;
  for (const auto& [s, chars] : weight)
    if (chars > best) best = chars, size = s;
  return size;
}

// A margin line or picture must come back on this many pages to be furniture.
std::size_t furniture_repeats(const std::vector<Page>& pages) { return pages.size() <= 4 ? 2 : 3; }

// The pages' text lines in reading order, without the page furniture: a page number, or
// a margin line that comes back page after page. What is left out is counted.
std::vector<Placed> body_lines(const std::vector<Page>& pages, Mode mode, Counts& counts) {
  std::map<std::string, std::set<std::size_t>> margin_keys;
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (const Line& line : pages[p].lines)
      if (in_margin(line, pages[p]) && !is_folio(line.text)) margin_keys[furniture_key(line.text)].insert(p);
  const std::size_t repeats = furniture_repeats(pages);

  // A running head comes back word for word on page after page and is set small; a
  // numbered heading differs in its number, so its exact words in its size stand in one
  // page's margin only, and it is set large. A running head that names the chapter has
  // the heading's words, but not its size.
  const auto exact = [](const Line& line) { return std::pair{lower(trim(line.text)), rounded(line.size)}; };
  std::map<std::pair<std::string, double>, std::set<std::size_t>> margin_texts;
  std::vector<const Line*> all_lines;
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (const Line& line : pages[p].lines) {
      all_lines.push_back(&line);
      if (in_margin(line, pages[p])) margin_texts[exact(line)].insert(p);
    }
  const double text_size = common_size(all_lines, [](const Line* l) -> const Line& { return *l; });
  const auto opens_page = [&](const Line& line) {
    return text_size > 0 && line.size >= text_size * kHeadingRatio && is_numbered_heading(line.text) &&
           margin_texts[exact(line)].size() == 1;
  };

  std::vector<Placed> body;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    bool text_started = false;
    for (const Line& line : pages[p].lines) {
      if (trim(line.text).empty()) continue;
      if (in_margin(line, pages[p])) {
        if (is_folio(line.text)) {
          ++counts.folios_dropped;
          continue;
        }
        const bool heading = !text_started && opens_page(line);
        const bool repeated = margin_keys[furniture_key(line.text)].size() >= repeats;
        if (!heading && (repeated || (mode == Mode::Magazine && line.text.size() < 80))) {
          ++(is_publisher_mark(line.text) ? counts.publisher_marks_dropped : counts.running_heads_dropped);
          continue;
        }
      }
      text_started = true;
      body.push_back({&line, p});
    }
  }
  return body;
}

// How the body text is set: its size, its headings and their sizes, the usual distance
// from one line to the next, and how far its lines reach on each page.
struct Setting {
  double body_size = 0;
  std::set<const Line*> headings;
  // The sizes that rank the headings, largest first; the largest is a chapter's.
  std::set<double, std::greater<>> heading_sizes;
  double lead = 0;
  std::map<std::size_t, double> page_right, page_left;

  // A line this much larger than the body text is a heading.
  bool large(const Line& l) const {
    return body_size > 0 && l.size >= body_size * kHeadingRatio && l.text.size() <= 200;
  }
  bool is_heading(const Line& l) const { return headings.contains(&l); }
  // Where the text block starts on a page: its leftmost line, or the usual left of the
  // pages on its side of the book when every line of it stands indented (a note's
  // continuation alone on a page).
  double text_left(std::size_t page) const { return std::min(page_left.at(page), side_left[page % 2]); }
  double line_end(std::size_t page) const {
    const auto m = measure.find(page);
    return m != measure.end() ? m->second : page_right.at(page);
  }
  std::map<std::size_t, double> measure;
  double side_left[2] = {0, 0};
  // 1 for a chapter's heading (or anything larger), down to 3.
  int level_of(const Line& l) const {
    const auto at = std::distance(heading_sizes.begin(), heading_sizes.lower_bound(rounded(l.size)));
    return static_cast<int>(std::min<long>(at + 1, 3));
  }
};

// A short bold line a little larger than the text, set apart above and below: a title
// that its weight and the space around it mark more than its size.
bool bold_title(const std::vector<Placed>& body, std::size_t i, double body_size, double lead) {
  const Line& l = *body[i].line;
  // A Type 3 font names no face: a line that ends no sentence stands in for the weight.
  if (l.size < body_size * kBoldHeadingRatio || l.text.size() > 120 || !(l.bold || !ends_sentence(trim(l.text))))
    return false;
  const auto apart = [&](std::size_t a, std::size_t b) {
    return body[a].page != body[b].page || body[b].line->top - body[a].line->top > lead * 1.45;
  };
  return (i == 0 || apart(i - 1, i)) && (i + 1 == body.size() || apart(i, i + 1));
}

Setting setting_of(const std::vector<Placed>& body) {
  Setting s;
  s.body_size = common_size(body, [](const Placed& b) -> const Line& { return *b.line; });

  std::vector<double> steps;
  for (std::size_t i = 1; i < body.size(); ++i) {
    const Line &a = *body[i - 1].line, &b = *body[i].line;
    const double step = b.top - a.top;
    if (body[i].page == body[i - 1].page && !s.large(a) && !s.large(b) && step > 0 && step < 3 * b.size)
      steps.push_back(step);
  }
  std::ranges::sort(steps);
  s.lead = steps.empty() ? s.body_size * 1.2 : steps[steps.size() / 2];

  // A title page is set larger than the chapters' headings: sizes seen on the first page
  // alone do not rank the headings, unless nothing else does.
  std::map<double, std::set<std::size_t>> pages_of_size;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const Line& l = *body[i].line;
    if (!s.large(l) && !bold_title(body, i, s.body_size, s.lead)) continue;
    s.headings.insert(&l);
    pages_of_size[rounded(l.size)].insert(body[i].page);
  }
  const std::size_t first_page = body.empty() ? 0 : body.front().page;
  for (const auto& [size, pages] : pages_of_size)
    if (pages.size() > 1 || *pages.begin() != first_page) s.heading_sizes.insert(size);
  if (s.heading_sizes.empty())
    for (const auto& [size, pages] : pages_of_size) s.heading_sizes.insert(size);

  for (const Placed& b : body) {
    if (s.is_heading(*b.line)) continue;
    auto& r = s.page_right.try_emplace(b.page, b.line->right).first->second;
    r = std::max(r, b.line->right);
    auto& l = s.page_left.try_emplace(b.page, b.line->left).first->second;
    l = std::min(l, b.line->left);
  }
  // How far a line may run: the lines that start at the text's left edge show it, an
  // indented first line that runs past it does not.
  for (const Placed& b : body) {
    if (s.is_heading(*b.line) || b.line->left > s.page_left.at(b.page) + 0.5 * s.body_size) continue;
    auto& m = s.measure.try_emplace(b.page, b.line->right).first->second;
    m = std::max(m, b.line->right);
  }
  for (const std::size_t side : {0u, 1u}) {
    std::vector<double> lefts;
    for (const auto& [page, left] : s.page_left)
      if (page % 2 == side) lefts.push_back(left);
    std::ranges::sort(lefts);
    s.side_left[side] = lefts.empty() ? std::numeric_limits<double>::max() : lefts[lefts.size() / 2];
  }
  return s;
}

// The pages' pictures in reading order, set into the text where they stood. A picture
// waits from the line it stands above until the paragraph that runs then has ended: a
// picture never cuts a paragraph in two.
class PictureQueue {
 public:
  // A picture that comes back at the same place in the margin page after page is left
  // out as furniture, and counted: a logo or an ornament beside the running head.
  PictureQueue(const std::vector<Page>& pages, Counts& counts) {
    const auto in_margin = [](const PagePicture& pic, const Page& page) {
      const double middle = (pic.top + pic.bottom) / 2;
      return page.height > 0 && (middle < page.height * kMarginShare || middle > page.height * (1 - kMarginShare));
    };
    const auto place_key = [](const PagePicture& pic) {
      // Within a few points: the same picture is found a cell apart on another page.
      return std::tuple{std::lround(pic.left / 4), std::lround(pic.top / 4), std::lround(pic.right / 4),
                        std::lround(pic.bottom / 4)};
    };
    std::map<std::tuple<long, long, long, long>, std::set<std::size_t>> margin_pictures;
    for (std::size_t p = 0; p < pages.size(); ++p)
      for (const PagePicture& pic : pages[p].pictures)
        if (in_margin(pic, pages[p])) margin_pictures[place_key(pic)].insert(p);
    const std::size_t repeats = furniture_repeats(pages);
    for (std::size_t p = 0; p < pages.size(); ++p)
      for (const PagePicture& pic : pages[p].pictures) {
        if (in_margin(pic, pages[p]) && margin_pictures[place_key(pic)].size() >= repeats) {
          ++counts.publisher_marks_dropped;
          continue;
        }
        pictures_.push_back({p, pic.top, pic.id});
      }
    std::ranges::stable_sort(pictures_, [](const Waiting& a, const Waiting& b) {
      return std::tie(a.page, a.top) < std::tie(b.page, b.top);
    });
  }

  // The reading has come to `top` of `page`: every picture above waits to be set.
  void reach(std::size_t page, double top) {
    for (; next_ < pictures_.size(); ++next_) {
      const Waiting& w = pictures_[next_];
      if (w.page > page || (w.page == page && w.top >= top)) break;
      waiting_.push_back(w);
    }
  }

  // The ids of the waiting pictures from pages before `page` (all of them without one),
  // in reading order; they wait no longer.
  std::vector<int> take_waiting(std::optional<std::size_t> page = std::nullopt) {
    std::vector<int> ids;
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (page && w.page >= *page) return false;
      ids.push_back(w.id);
      return true;
    });
    return ids;
  }

 private:
  struct Waiting {
    std::size_t page;
    double top;
    int id;
  };
  std::vector<Waiting> pictures_, waiting_;
  std::size_t next_ = 0;
};

// Chapters made from the body's lines one by one: headings open chapters and sections,
// lines join into paragraphs, pictures are set between them.
class ChapterBuilder {
 public:
  ChapterBuilder(Layout& out, const std::vector<Placed>& body, const Setting& setting, PictureQueue& pictures,
                 Mode mode, bool mark_breaks)
      : out_(out), body_(body), setting_(setting), pictures_(pictures), mode_(mode), mark_breaks_(mark_breaks) {}

  void add(std::size_t i) {
    const Line& line = *body_[i].line;
    pictures_.reach(body_[i].page, line.top);
    if (setting_.is_heading(line)) heading(i);
    else text(i);
  }

  // Whatever pictures still wait, after the last line.
  void finish(std::size_t pages) {
    pictures_.reach(pages, 0);
    set_pictures();
  }

 private:
  Chapter& chapter() {
    if (out_.chapters.empty()) out_.chapters.emplace_back();
    return out_.chapters.back();
  }

  // Only a picture that is set opens a chapter: a heading on the first page must not
  // find an untitled one before it.
  void set_pictures(std::optional<std::size_t> before_page = std::nullopt) {
    for (const int id : pictures_.take_waiting(before_page)) {
      chapter().blocks.push_back(picture_block(id));
      ++out_.counts.pictures_placed;
    }
  }

  void heading(std::size_t i) {
    const Line& line = *body_[i].line;
    const std::string text = trim(line.text);
    const int level = setting_.level_of(line);
    const Placed* last = i > 0 ? &body_[i - 1] : nullptr;
    // A heading set over two lines is one heading.
    if (!open_ && last && setting_.is_heading(*last->line) && last->page == body_[i].page &&
        setting_.level_of(*last->line) == level && !chapter().blocks.empty() && chapter().blocks.back().level == level) {
      chapter().blocks.back().text += " " + text;
      if (chapter().blocks.size() == 1 && !chapter().title.empty()) chapter().title = chapter().blocks.back().text;
      return;
    }
    const bool references = mode_ == Mode::Article && is_references_title(text);
    if (level == 1 || references) {
      // Pictures above a chapter's heading on its own page open that chapter.
      set_pictures(body_[i].page);
      out_.chapters.push_back(Chapter{text, {}, references});
      ++out_.counts.sections_written;
    } else {
      set_pictures();
    }
    chapter().blocks.push_back(text_block(level, text));
    set_pictures();
    open_ = false;
    prev_ = nullptr;
  }

  // How a line goes on from the open block's last line: it starts a new block, goes on
  // with the same line of text (a paragraph wrapped, an item or a long verse line under
  // its hanging indent) or starts a line of its own in the block (verse). Indents and
  // short lines are measured in the text's em, which its line spacing bounds: a Type 3
  // font often claims twice the size it is set in.
  enum class Joint { NewBlock, Space, LineBreak };

  Joint joint(const Placed& at) {
    if (!open_ || !prev_) return Joint::NewBlock;
    const Line &p = *prev_->line, &line = *at.line;
    const double em = std::min(line.size, setting_.lead / 1.2);
    const double right = setting_.page_right.at(prev_->page);
    const bool short_end = ends_sentence(trim(p.text)) && p.right + 3 * em < right;
    if (broken_word(trim(p.text), trim(line.text))) return Joint::Space;
    // The line was ended by hand: its next word would have fitted after it (with room to
    // spare where its width is only guessed).
    const double end = setting_.line_end(prev_->page);
    const bool ended = line.first_word > 0 ? p.right + 0.4 * em + line.first_word < end
                                           : p.right + 1.3 * guessed_first_word(line) + em < end;
    // Under the hanging indent of the line of text the block is on.
    const auto left_on_page = [&](const Placed& l) { return l.line->left - setting_.text_left(l.page); };
    const bool under = left_on_page(at) > left_on_page(*line_start_) + 0.8 * em;
    const bool same_page = prev_->page == at.page;
    const double step = line.top - p.top;
    if (same_page && step > setting_.lead * 1.45) return Joint::NewBlock;
    if (verse_) return under && !ended ? Joint::Space : Joint::LineBreak;
    if (hanging_) return under && !(ended && ends_sentence(trim(p.text))) ? Joint::Space : Joint::NewBlock;
    if (!same_page && ended && !ends_sentence(trim(p.text))) return Joint::LineBreak;
    if (!same_page)
      return ends_sentence(trim(p.text)) &&
                     (short_end || line.left > setting_.page_left.at(at.page) + 0.8 * em)
                 ? Joint::NewBlock
                 : Joint::Space;
    if (step < -line.size) return short_end ? Joint::NewBlock : Joint::Space;  // the next column
    if (line.left > p.left + 0.8 * em) {
      // A hanging indent: the first line ran out of room, the rest stand further in.
      if (prev_ == line_start_ && !ended) {
        hanging_ = true;
        return Joint::Space;
      }
      return Joint::NewBlock;
    }
    if (short_end) return Joint::NewBlock;
    return ended && !ends_sentence(trim(p.text)) ? Joint::LineBreak : Joint::Space;
  }

  // How wide the line's first word is set, from its share of the letters.
  static double guessed_first_word(const Line& line) {
    const std::string text = trim(line.text);
    const std::size_t blank = std::min(text.find(' '), text.size());
    return text.empty() ? 0 : (line.right - line.left) * static_cast<double>(blank) / static_cast<double>(text.size());
  }

  void text(std::size_t i) {
    const std::string text = trim(body_[i].line->text);
    const Joint j = joint(body_[i]);
    if (j == Joint::NewBlock) {
      set_pictures();
      chapter().blocks.push_back(text_block(0, text));
      if (chapter().references) ++out_.counts.references_carried;
      verse_ = hanging_ = false;
      line_start_ = &body_[i];
    } else {
      Block& para = chapter().blocks.back();
      if (j == Joint::LineBreak) {
        para.text += "\n" + text;
        verse_ = true;
        hanging_ = false;
        line_start_ = &body_[i];
      } else if (broken_word(para.text, text)) {
        if (mark_breaks_) para.breaks.push_back(para.text.size() - 1);
        para.text += text;
      } else {
        para.text += " " + text;
      }
    }
    open_ = true;
    prev_ = &body_[i];
  }

  Layout& out_;
  const std::vector<Placed>& body_;
  const Setting& setting_;
  PictureQueue& pictures_;
  const Mode mode_;
  const bool mark_breaks_;
  const Placed* prev_ = nullptr;  // the last line of the open paragraph
  bool open_ = false;
  const Placed* line_start_ = nullptr;  // where the open block's line of text began
  bool hanging_ = false;  // that line goes on under a hanging indent
  bool verse_ = false;    // the open block keeps its lines
};

}  // namespace

Layout lay_out(const std::vector<Page>& pages, Mode mode, bool mark_breaks) {
  Layout out;
  const std::vector<Placed> body = body_lines(pages, mode, out.counts);
  const Setting setting = setting_of(body);
  PictureQueue pictures(pages, out.counts);
  ChapterBuilder builder(out, body, setting, pictures, mode, mark_breaks);
  for (std::size_t i = 0; i < body.size(); ++i) builder.add(i);
  builder.finish(pages.size());
  return out;
}

}  // namespace engine::pdf
