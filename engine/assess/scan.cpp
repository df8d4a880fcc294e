/*
 * Measures each chapter's text and then sorts the chapters into front matter, body and back
 * matter. scan_book has every chapter parsed and measured by scan_chapter, numbers the blocks
 * through the whole book, and sweeps inwards from both ends using matter_word. A last pass hands
 * part labels to the body chapters. The results point into the given Book, which must outlive them
 * with its chapters left in place.
 */
#include "engine/assess/scan.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"

namespace engine::assess {

namespace {

using namespace engine::epub;

constexpr std::size_t kPreviewBytes = 160;

// Words that mark matter before and after the story, as reasons, labels and file
// names carry them.
constexpr std::array<std::string_view, 9> kFrontWords = {"cover", "halftitle", "titlepage", "title page", "copyright",
                                                         "toc",   "contents",  "dedication", "epigraph"};
constexpr std::array<std::string_view, 12> kBackWords = {
    "also by",  "about the author", "acknowledg", "afterword", "appendix", "bibliograph",
    "colophon", "index",            "endnotes",   "notes",     "glossary", "copyright"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool any_in(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The pending blank lives in the caller, so white space at the end of one text node and the start
// of the next becomes a single blank. It is written only before another character, which leaves no
// blank at either end.
void collapse_into(std::string_view text, std::string& out, bool& space) {
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
}

// Body text without scripts and styles, white space collapsed.
void all_text(const xmlNode* node, std::string& out, bool& space) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) collapse_into(reinterpret_cast<const char*>(c->content), out, space);
    } else if (c->type == XML_ELEMENT_NODE && !is_element(c, "script") && !is_element(c, "style")) {
      all_text(c, out, space);
    }
  }
}

// Starts at the parent, so the node's own tag is not looked at; scan_chapter tests that
// separately.
bool inside(const xmlNode* node, std::initializer_list<std::string_view> names) {
  for (const xmlNode* p = node->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
    for (const auto n : names) {
      if (local_name(p) == n) return true;
    }
  }
  return false;
}

std::size_t count_note_refs(xmlNode* root) {
  std::size_t n = 0;
  for (xmlNode* a : elements_named(root, "a")) {
    bool noteref = false;
    for (xmlAttr* attr = a->properties; attr; attr = attr->next) {
      // libxml2 keeps an attribute's name without its prefix, so this finds epub:type as "type".
      // The value is searched, not compared, because it may list several words.
      if (std::string_view(reinterpret_cast<const char*>(attr->name)) == "type" &&
          text_content(reinterpret_cast<xmlNode*>(attr)).find("noteref") != std::string::npos)
        noteref = true;
    }
    const auto href = attribute(a, "href");
    // Without the noteref mark, a link counts when it points to a fragment and sits directly
    // inside sup. A link that meets both conditions is still counted once.
    if (noteref || (href && href->find('#') != std::string::npos && a->parent && is_element(a->parent, "sup"))) ++n;
  }
  return n;
}

int heading_level(std::string_view tag) {
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return tag[1] - '0';
  return 0;
}

ScannedChapter scan_chapter(const Chapter& chapter) {
  ScannedChapter s;
  s.chapter = &chapter;
  auto doc = parse_xhtml(chapter.source_xhtml);
  // An unparsable chapter stays in the list with no blocks and all counts at 0, so positions still
  // match those in the book.
  if (!doc) return s;
  xmlNode* root = xmlDocGetRootElement(doc->get());
  std::size_t block_bytes = 0;
  for (xmlNode* block : segment(doc->get())) {
    ScannedBlock b;
    b.text = plain_text(block);
    b.tag = std::string(local_name(block));
    b.id = attribute(block, "id").value_or("");
    b.words = word_count(b.text);
    b.heading_level = heading_level(b.tag);
    b.nonprose = b.tag == "pre" || b.tag == "code" || inside(block, {"table", "pre", "code"});
    if (b.nonprose) s.nonprose_bytes += b.text.size();
    block_bytes += b.text.size();
    // Whole blocks are added until the limit is reached, so the preview can run past it and is cut
    // below. Headings are left out.
    if (s.preview.size() < kPreviewBytes && b.heading_level == 0) {
      if (!s.preview.empty()) s.preview += ' ';
      s.preview += b.text;
    }
    s.blocks.push_back(std::move(b));
  }
  if (s.preview.size() > kPreviewBytes) {
    // Moves the cut back to the start of a UTF-8 character so that none is split. The ellipsis
    // comes on top of the limit.
    std::size_t cut = kPreviewBytes;
    while (cut > 0 && (static_cast<unsigned char>(s.preview[cut]) & 0xC0) == 0x80) --cut;
    s.preview = s.preview.substr(0, cut) + "\u2026";
  }
  // Only the first body is measured; without one, text_bytes stays 0.
  for (xmlNode* body : elements_named(root, "body")) {
    std::string text;
    bool space = false;
    all_text(body, text, space);
    s.text_bytes = text.size();
    break;
  }
  // Blocks are joined by blanks that the body text also holds; a small slack is no prose.
  const std::size_t slack = s.blocks.size() + 16;
  // The comparison comes first because these sizes are unsigned and would wrap below zero. With 10
  // blocks the slack is 26: 5400 body bytes against 5000 in blocks leave 374, while 5020 leave 0.
  s.unreachable_bytes = s.text_bytes > block_bytes + slack ? s.text_bytes - block_bytes - slack : 0;
  s.note_refs = count_note_refs(root);
  return s;
}

// The word limit keeps a full chapter whose label starts with "part " from being taken for a
// divider page. The blank in the prefix keeps out labels such as "Partners".
bool is_part_heading(const ScannedChapter& s) {
  const std::string label = lower(s.chapter->label);
  std::size_t words = 0;
  for (const auto& b : s.blocks) words += b.words;
  return words < 80 && (label.starts_with("part ") || label.starts_with("book "));
}

}  // namespace

std::string matter_word(const Chapter& chapter) {
  const std::string reason = lower(chapter.skip_reason);
  const std::string label = lower(chapter.label);
  for (const std::string_view text : {std::string_view(reason), std::string_view(label)}) {
    for (const auto w : kFrontWords) {
      if (text.find(w) != std::string_view::npos) return std::string(w);
    }
    for (const auto w : kBackWords) {
      if (text.find(w) != std::string_view::npos) return std::string(w);
    }
  }
  return {};
}

std::vector<ScannedChapter> scan_book(const Book& book) {
  std::vector<ScannedChapter> out;
  std::size_t next_block = 0;
  for (const Chapter& c : book.chapters) {
    out.push_back(scan_chapter(c));
    out.back().first_block = next_block;
    next_block += out.back().blocks.size();
  }
  // Front matter: the leading run of skipped or front-matter pages; back matter: the
  // trailing run of back-matter pages. Everything between is the body.
  const auto front_like = [](const ScannedChapter& s) {
    const std::string word = matter_word(*s.chapter);
    // A chapter skipped by default extends the front run whatever its label says, but only as long
    // as no other chapter has broken the run.
    return s.chapter->default_skip || any_in(word, kFrontWords);
  };
  const auto back_like = [](const ScannedChapter& s) {
    const std::string word = matter_word(*s.chapter);
    return !word.empty() && any_in(word, kBackWords);
  };
  std::size_t first_body = 0;
  while (first_body < out.size() && front_like(out[first_body])) ++first_body;
  // The sweep from the end stops at first_body, so no chapter lands in two sections. If every
  // chapter is front matter, the back stays empty.
  std::size_t end_body = out.size();
  while (end_body > first_body && back_like(out[end_body - 1])) --end_body;
  // The label carries over from one body chapter to the next until another part heading replaces
  // it. The heading page gets its own label; body chapters before the first heading get none.
  std::optional<std::string> part;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ScannedChapter& s = out[i];
    s.section = i < first_body ? Section::front : (i >= end_body ? Section::back : Section::body);
    if (s.section != Section::body) continue;
    if (is_part_heading(s)) part = s.chapter->label;
    s.part = part;
  }
  return out;
}

}  // namespace engine::assess
