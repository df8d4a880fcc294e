/*
 * Prints HTML to PDF with Chromium and measures how well a book recovered from such a page matches
 * the text that went in. Prose and a page style make the input, book_blocks reads headings and
 * paragraphs back out of an EPUB, and align compares two block lists word by word. The comparison
 * yields word errors as well as paragraphs wrongly split or merged.
 */
#include "helpers/printed_pdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "common/zip.hpp"
#include "engine/epub/xml.hpp"
#include "support/test_support.hpp"

namespace testsupport {

namespace fs = std::filesystem;

bool print_to_pdf(const std::string& html, const fs::path& pdf) {
  // The page and the browser profile are named after the PDF's stem, so prints that share a folder
  // need different stems.
  const fs::path page = pdf.parent_path() / (pdf.stem().string() + ".html");
  write_file(page, html);
  // A profile of its own: Chromium runs beside the other tests' browsers.
  const std::string command = std::string(kChromium) +
                              " --headless --no-sandbox --disable-gpu --no-first-run --no-pdf-header-footer"
                              " --user-data-dir='" + (pdf.parent_path() / ("profile-" + pdf.stem().string())).string() +
                              "' --print-to-pdf='" + pdf.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
  std::system(command.c_str());
  // The browser's exit status is not looked at; a file with content counts as success.
  return fs::exists(pdf) && fs::file_size(pdf) > 0;
}

namespace {

// A block's text with its line breaks as "\n".
std::string lines_of(xmlNode* block) {
  std::string out;
  for (xmlNode* c = block->children; c; c = c->next) {
    // Just a br that is a direct child becomes a line feed here; inline elements are handed whole
    // to text_content.
    if (c->type == XML_ELEMENT_NODE && engine::epub::local_name(c) == "br") out += '\n';
    else out += engine::epub::text_content(c);
  }
  return out;
}

}  // namespace

std::string prose(unsigned seed, int words) {
  static const char* vocabulary[] = {
      "the",       "harbour",  "keeper",       "climbed",        "consequences", "of",      "government's",
      "decision",  "was",      "felt",         "at",             "once",         "and",     "quay",
      "lay",       "empty",    "while",        "gulls",          "wheeled",      "over",    "grey",
      "water",     "nobody",   "spoke",        "lantern",        "unremarkable", "a",       "to",
      "in",        "bell",     "extraordinary", "correspondence", "it",          "northern", "tide",
      "fishermen", "on",       "with",         "rope",           "salt",         "weather", "notwithstanding"};
  constexpr std::size_t kCount = std::size(vocabulary);
  std::string text;
  bool capital = true;
  for (int i = 0; i < words; ++i) {
    // A linear congruential step: unsigned arithmetic wraps, so the same seed gives the same text
    // on each run.
    seed = seed * 1103515245u + 12345u;
    // Uses the higher bits, because the low bits of such a generator repeat after short periods.
    std::string w = vocabulary[(seed >> 16) % kCount];
    if (capital) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    capital = false;
    if (!text.empty()) text += ' ';
    text += w;
    // A sentence ends at about one word in 13 and always at the last one; the word after a full
    // stop gets a capital.
    if (i + 1 == words || (seed >> 12) % 13 == 0) text += '.', capital = true;
    else if ((seed >> 8) % 11 == 0) text += ',';
  }
  return text;
}

std::string page_style(const std::string& font) {
  // Doubled braces are literal ones for fmt; the single pair takes the font name.
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
      "@page {{ size: 148mm 210mm; margin: 18mm 20mm; }}"
      "body {{ font-family: '{}'; font-size: 11pt; line-height: 14pt; margin: 0; }}"
      "p {{ text-align: justify; text-indent: 1.5em; margin: 0; hyphens: none; }}"
      "h1 {{ font-size: 20pt; line-height: 24pt; font-weight: normal; break-before: page; margin: 20mm 0 10mm; }}",
      font);
}

EpubBlocks book_blocks(const fs::path& epub) {
  EpubBlocks out;
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  if (!zip) return out;
  for (const std::string& name : zip->names()) {
    // Reads just the text files, in the order the archive names them, which is therefore the order
    // of the blocks and titles.
    if (!name.starts_with("OEBPS/text/")) continue;
    auto doc = engine::epub::parse_xhtml(*zip->read(name));
    EXPECT_TRUE(doc) << name;
    if (!doc) continue;
    bool titled = false;
    // The lambda is passed to itself so that it can recurse. It goes down through containers such
    // as sections but not into a heading or paragraph, which is taken whole.
    const auto visit = [&](auto&& self, xmlNode* n) -> void {
      for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string tag = reinterpret_cast<const char*>(c->name);
        const int level = tag == "h1" ? 1 : tag == "h2" ? 2 : tag == "h3" ? 3 : 0;
        if (level > 0 || tag == "p") {
          out.blocks.push_back({level, lines_of(c)});
          // The file's first heading is its title. A file without one adds an empty title below,
          // so that titles and files stay in step.
          if (level > 0 && !titled) out.chapter_titles.push_back(out.blocks.back().text);
          titled = titled || level > 0;
        } else {
          self(self, c);
        }
      }
    };
    visit(visit, xmlDocGetRootElement(doc->get()));
    if (!titled) out.chapter_titles.emplace_back();
  }
  return out;
}

namespace {

// A word with the index of the block it came from, which lets the word alignment be turned back
// into a block alignment.
struct Token {
  std::string word;
  std::size_t block;
};

std::vector<Token> tokens(const std::vector<TextBlock>& blocks) {
  std::vector<Token> out;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    std::istringstream in(blocks[b].text);
    // Splits at any white space, so line breaks inside a block do not count as differences.
    for (std::string w; in >> w;) out.push_back({w, b});
  }
  return out;
}

}  // namespace

Alignment align(const std::vector<TextBlock>& truth, const std::vector<TextBlock>& found) {
  const std::vector<Token> a = tokens(truth), b = tokens(found);
  const std::size_t n = a.size(), m = b.size();
  // Word-level edit distance, with the path kept to pair the words up.
  enum : std::uint8_t { kPair, kSkipTruth, kSkipFound };
  // One byte per cell keeps the way back, while the costs need just two rows. Cell (i, j) is at i
  // * (m + 1) + j, so memory grows with the product of both word counts.
  std::vector<std::uint8_t> step((n + 1) * (m + 1));
  std::vector<long> row(m + 1), next(m + 1);
  // With no truth words, the one way is to skip each found word, at a cost of one apiece.
  for (std::size_t j = 0; j <= m; ++j) row[j] = static_cast<long>(j), step[j] = kSkipFound;
  for (std::size_t i = 1; i <= n; ++i) {
    next[0] = static_cast<long>(i);
    step[i * (m + 1)] = kSkipTruth;
    for (std::size_t j = 1; j <= m; ++j) {
      // Pairing equal words is free and pairing different ones costs one: "the old quay" against
      // "the quay" comes to 1, for the skipped "old".
      const long pair = row[j - 1] + (a[i - 1].word == b[j - 1].word ? 0 : 1);
      const long skip_truth = row[j] + 1, skip_found = next[j - 1] + 1;
      long best = pair;
      std::uint8_t how = kPair;
      // Strict comparisons keep the pairing on a tie, so a misread word still links its two
      // blocks.
      if (skip_truth < best) best = skip_truth, how = kSkipTruth;
      if (skip_found < best) best = skip_found, how = kSkipFound;
      next[j] = best;
      step[i * (m + 1) + j] = how;
    }
    // The finished row is always in `row`, also when there are no truth words, so row[m] below is
    // the total distance.
    std::swap(row, next);
  }
  Alignment out;
  out.expected = static_cast<int>(truth.size());
  out.words = static_cast<long>(n);
  out.word_errors = row[m];

  std::vector<std::set<std::size_t>> found_of(truth.size()), truth_of(found.size());
  // Walks from the last cell back to the start and notes which blocks share paired words; skipped
  // words link nothing.
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    const std::uint8_t how = step[i * (m + 1) + j];
    if (how == kPair && i > 0 && j > 0) {
      found_of[a[i - 1].block].insert(b[j - 1].block);
      truth_of[b[j - 1].block].insert(a[i - 1].block);
      --i, --j;
    } else if (how == kSkipTruth && i > 0) {
      --i;
    } else {
      --j;
    }
  }
  // A truth block spread over several found blocks counts as one split, however many pieces it
  // has.
  for (const auto& blocks : found_of) out.split += blocks.size() > 1;
  // A found block holding words of three truth blocks adds two merges; one linked to none adds
  // nothing.
  for (const auto& blocks : truth_of) out.merged += blocks.empty() ? 0 : static_cast<int>(blocks.size()) - 1;
  return out;
}

}  // namespace testsupport
