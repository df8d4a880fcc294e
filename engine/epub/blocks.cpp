/*
 * Splits a chapter's XML tree into the blocks that are translated one at a time, and puts
 * translated markup back into them. segment changes the tree as it goes: inline content lying
 * loose between blocks is moved into marked span elements, so that each returned node can be read
 * and replaced as a whole. inner_markup gives a block's content as markup, and replace_inner
 * parses new markup in the block's place before swapping the children. The returned pointers
 * belong to the document and are valid only while it lives. plain_text, visible_text and
 * word_count work on the text alone.
 */
#include "engine/epub/blocks.hpp"

#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace engine::epub {

namespace {

// Elements that end a run of inline content. An hr is here but not among the leaves, so it
// separates two runs without becoming a block, while a br is in neither list and stays inside its
// run. The array size has to follow the list: too small does not compile, too large leaves empty
// names.
constexpr std::array<std::string_view, 47> kBlockLevel = {
    "address", "article", "aside",  "blockquote", "body",    "caption", "center", "colgroup", "dd",      "details",
    "dialog",  "div",     "dl",     "dt",         "fieldset", "figcaption", "figure", "footer", "form",  "h1",
    "h2",      "h3",      "h4",     "h5",         "h6",      "header",  "hgroup", "hr",       "html",    "legend",
    "li",      "main",    "menu",   "nav",        "ol",      "p",       "pre",    "section",  "summary", "table",
    "tbody",   "td",      "tfoot",  "th",         "thead",   "tr",      "ul"};
// Block elements that are translated whole when no block element lies inside them.
constexpr std::array<std::string_view, 20> kLeaf = {"p",  "h1",   "h2",      "h3",         "h4",      "h5",    "h6",
                                                    "li", "blockquote", "figcaption", "dt", "dd", "td", "th",
                                                    "pre", "caption", "div", "address", "summary", "legend"};
// Never translated and never searched for text.
constexpr std::array<std::string_view, 12> kSkipped = {"head",   "script", "style", "svg",    "math",  "template",
                                                       "object", "iframe", "video", "audio", "canvas", "noscript"};

// There is no recovery option, so broken markup is an error and not a guess. CDATA sections become
// ordinary text, and nothing is fetched over the network.
constexpr int kFragmentOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

bool in(std::string_view name, auto const& set) { return std::ranges::find(set, name) != set.end(); }

// A marked span counts as block level and as a leaf, so segmenting a document again finds the
// earlier runs as blocks and does not wrap them twice.
bool is_run(const xmlNode* n) { return is_element(n, "span") && xmlHasProp(n, BAD_CAST kRunAttribute); }
bool skipped(const xmlNode* n) { return n->type == XML_ELEMENT_NODE && in(local_name(n), kSkipped); }
bool block_level(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE && (in(local_name(n), kBlockLevel) || is_run(n));
}
bool leaf_kind(const xmlNode* n) { return in(local_name(n), kLeaf) || is_run(n); }

// Text that is more than white space (no-break and typographic spaces included).
bool meaningful(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      i += 2;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               static_cast<unsigned char>(s[i + 2]) <= 0x8B) {
      i += 3;
    } else if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               static_cast<unsigned char>(s[i + 2]) == 0x80) {
      i += 3;
    } else {
      return true;
    }
  }
  return false;
}

// Text inside skipped elements does not count, and neither does an image, so a paragraph holding
// only a picture gives no block.
bool has_text(const xmlNode* n) {
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE)
    return n->content && meaningful(reinterpret_cast<const char*>(n->content));
  if (n->type != XML_ELEMENT_NODE || skipped(n)) return false;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (has_text(c)) return true;
  }
  return false;
}

class Segmenter {
 public:
  explicit Segmenter(xmlDoc* doc) : doc_(doc) {}

  std::vector<xmlNode*> run() {
    if (xmlNode* root = xmlDocGetRootElement(doc_)) visit(root);
    return std::move(blocks_);
  }

 private:
  // Whether a block element lies somewhere inside `n`.
  bool holds_blocks(xmlNode* n) {
    // visit asks this for a child and again on entering it; the memo spares deep nesting a
    // repeated search of the same subtree. Skipped elements are not entered, so a div inside an
    // svg does not count.
    if (const auto it = memo_.find(n); it != memo_.end()) return it->second;
    bool found = false;
    for (xmlNode* c = n->children; c && !found; c = c->next) {
      if (c->type == XML_ELEMENT_NODE && !skipped(c)) found = block_level(c) || holds_blocks(c);
    }
    memo_[n] = found;
    return found;
  }

  // A node without inner blocks is a block itself if it is a leaf kind; otherwise its children are
  // wrapped as one run. A node with inner blocks is split around them: a div holding "Intro", a
  // paragraph and "tail" gives three blocks in reading order, a run, the paragraph and another
  // run.
  void visit(xmlNode* n) {
    if (skipped(n)) return;
    if (!holds_blocks(n)) {
      if (leaf_kind(n)) {
        if (has_text(n)) blocks_.push_back(n);
      } else {
        std::vector<xmlNode*> all;
        for (xmlNode* c = n->children; c; c = c->next) all.push_back(c);
        wrap(n, all);
      }
      return;
    }
    std::vector<xmlNode*> run;
    for (xmlNode* c = n->children; c;) {
      xmlNode* next = c->next;
      if (c->type == XML_ELEMENT_NODE && skipped(c)) {
        // A skipped element ends the run, so text on its two sides becomes two blocks and the
        // element stays where it was.
        wrap(n, run);
      } else if (c->type == XML_ELEMENT_NODE && (block_level(c) || holds_blocks(c))) {
        // The pending run is wrapped before descending, which keeps the blocks in document order.
        // An inline element that contains blocks, such as a link around a paragraph, is entered in
        // the same way.
        wrap(n, run);
        visit(c);
      } else {
        run.push_back(c);
      }
      c = next;
    }
    wrap(n, run);
  }

  // Loose inline content of `parent` becomes one run block; white space at its
  // edges stays outside.
  void wrap(xmlNode* parent, std::vector<xmlNode*>& run) {
    const auto text_at = [](const xmlNode* x) { return has_text(x) || (x->type == XML_ELEMENT_NODE && !skipped(x)); };
    // The run starts and ends at text or at an element, so edge white space and comments stay
    // outside. Of a line break, "Hello ", an em element and another line break, only the middle
    // two are wrapped. Without real text nothing is wrapped, and the list is emptied for the
    // caller in both cases.
    auto first = std::ranges::find_if(run, [&](xmlNode* x) { return text_at(x) && x->type != XML_COMMENT_NODE; });
    if (first == run.end() || std::none_of(first, run.end(), [](xmlNode* x) { return has_text(x); })) {
      run.clear();
      return;
    }
    auto last = std::find_if(run.rbegin(), run.rend(), [&](xmlNode* x) { return text_at(x) && x->type != XML_COMMENT_NODE; });
    xmlNode* span = xmlNewDocNode(doc_, parent->ns, BAD_CAST "span", nullptr);
    xmlSetProp(span, BAD_CAST kRunAttribute, BAD_CAST "1");
    // The span is inserted while the first node is still in place, as that node marks the
    // position.
    xmlAddPrevSibling(*first, span);
    // The base of the reverse iterator is one past the last wanted node, which makes it the end of
    // the forward loop.
    const auto end = last.base();
    for (auto it = first; it != end; ++it) {
      xmlUnlinkNode(*it);
      xmlAddChild(span, *it);
    }
    blocks_.push_back(span);
    run.clear();
  }

  xmlDoc* doc_;
  std::vector<xmlNode*> blocks_;
  std::unordered_map<xmlNode*, bool> memo_;
};

// Models write "Tom & Jerry" and "a < b" as plain text; escape what cannot start markup.
std::string repaired(std::string_view markup) {
  std::string out;
  out.reserve(markup.size() + 16);
  for (std::size_t i = 0; i < markup.size(); ++i) {
    const char c = markup[i];
    if (c == '&') {
      std::size_t j = i + 1;
      if (j < markup.size() && markup[j] == '#') ++j;
      const std::size_t start = j;
      while (j < markup.size() && j - i < 34 && std::isalnum(static_cast<unsigned char>(markup[j]))) ++j;
      // A reference needs at least one letter or digit and a closing semicolon. "AT&T" and "&;"
      // are escaped, while "&#160;" and "&eacute;" pass; only the ampersand is copied here and the
      // rest follows in later rounds.
      if (j == start || j >= markup.size() || markup[j] != ';') {
        out += "&amp;";
        continue;
      }
    } else if (c == '<') {
      // A "<" at the very end is treated as if a space followed and is escaped; before a letter it
      // is taken as a tag, so "a <b" is left for the parser to refuse.
      const char next = i + 1 < markup.size() ? markup[i + 1] : ' ';
      if (!(std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?')) {
        out += "&lt;";
        continue;
      }
    }
    out += c;
  }
  return numeric_entities(out);
}

// Block elements would change the chapter's structure; script and the like are the
// caller's to take out (they say nothing about the passage's structure).
bool forbidden(const xmlNode* list) {
  for (const xmlNode* n = list; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || skipped(n)) continue;
    if (block_level(n) || forbidden(n->children)) return true;
  }
  return false;
}

bool list_has_text(const xmlNode* list) {
  for (const xmlNode* n = list; n; n = n->next) {
    if (has_text(n)) return true;
  }
  return false;
}

// On success the caller owns the returned nodes; each error path frees them here.
std::expected<xmlNode*, std::string> parse_fragment(xmlNode* block, std::string_view markup) {
  const std::string text = repaired(markup);
  if (!meaningful(text)) return std::unexpected(std::string(kFragmentEmpty));
  xmlNode* list = nullptr;
  const xmlParserErrors rc =
      xmlParseInNodeContext(block, text.data(), static_cast<int>(text.size()), kFragmentOptions, &list);
  if (rc != XML_ERR_OK) {
    xmlFreeNodeList(list);
    return std::unexpected(std::string(kFragmentNotXml));
  }
  if (forbidden(list)) {
    xmlFreeNodeList(list);
    return std::unexpected(std::string(kFragmentHasBlocks));
  }
  // The earlier test sees only raw characters. Markup such as "&#160;" or a lone br element passes
  // it but holds no text once parsed.
  if (!list_has_text(list)) {
    xmlFreeNodeList(list);
    return std::unexpected(std::string(kFragmentEmpty));
  }
  return list;
}

}  // namespace

std::vector<xmlNode*> segment(xmlDoc* doc) { return Segmenter(doc).run(); }

std::string inner_markup(xmlDoc* doc, xmlNode* block) {
  std::string out;
  for (xmlNode* c = block->children; c; c = c->next) out += node_markup(doc, c);
  return out;
}

namespace {

// A blank is written only when a visible character follows, and none before the first one, so " a
// \n b " becomes "a b". No-break spaces are kept.
std::string single_blanks(std::string_view raw) {
  std::string out;
  bool blank = false;
  for (const char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

void append_visible(const xmlNode* node, std::string& out) {
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    if (node->content) out += reinterpret_cast<const char*>(node->content);
    return;
  }
  // An entity reference node is resolved through text_content, and since it is not an element the
  // next line then returns.
  if (node->type == XML_ENTITY_REF_NODE) out += text_content(node);
  if (node->type != XML_ELEMENT_NODE || skipped(node)) return;
  for (const xmlNode* c = node->children; c; c = c->next) append_visible(c, out);
}

}  // namespace

std::string plain_text(const xmlNode* node) { return single_blanks(text_content(node)); }

// Unlike plain_text, this leaves out what skipped elements contain, such as script or svg. Blanks
// are collapsed after the pieces are joined, so white space on both sides of a tag shrinks to one.
std::string visible_text(const xmlNode* node) {
  std::string raw;
  append_visible(node, raw);
  return single_blanks(raw);
}

// Counts the starts of stretches between ASCII blanks: " two words " gives 2. Words joined by a
// no-break space, and text written without spaces, count as one.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool inside = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !inside) ++words;
    inside = !space;
  }
  return words;
}

// The new markup is parsed and checked before the old children are freed, so on an error the block
// is unchanged. On success the block takes over the parsed nodes and keeps its own address, which
// leaves the list from segment usable.
std::expected<void, std::string> replace_inner(xmlNode* block, std::string_view markup) {
  auto list = parse_fragment(block, markup);
  if (!list) return std::unexpected(list.error());
  for (xmlNode* c = block->children; c;) {
    xmlNode* next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
  xmlAddChildList(block, *list);
  return {};
}

}  // namespace engine::epub
