/*
 * Splits a chapter's XHTML into its innermost text blocks, in document order. The markup is parsed
 * into a libxml2 tree, collect picks the block elements, and blocks_of pairs each with its trimmed
 * visible text and a number that tells equal texts apart. block_count takes the same path through
 * collect, so its count agrees with the list from chapter_blocks. Blocks point into the tree and
 * are valid only while the document lives.
 */
#include "engine/compare/blocks.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace engine::compare {

namespace {

constexpr std::array<std::string_view, 19> kDropped = {
    "script", "iframe", "object", "embed", "link", "meta", "base", "frame", "frameset", "style",
    "noscript", "template", "xmp", "plaintext", "listing", "animate", "set", "animatemotion", "animatetransform"};

constexpr std::array<std::string_view, 16> kBlockNames = {"p",  "h1", "h2", "h3", "h4",         "h5", "h6", "li",
                                                          "blockquote", "figcaption", "dt", "dd", "td", "th", "pre", "div"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool dropped(const xmlNode* n) { return dropped_element(n); }

}  // namespace

bool dropped_element(const xmlNode* n) {
  // Lower-casing the name first makes SCRIPT count as script.
  return n->type == XML_ELEMENT_NODE && std::ranges::find(kDropped, lower(epub::local_name(n))) != kDropped.end();
}

namespace {

bool matches_block(const xmlNode* n) {
  if (n->type != XML_ELEMENT_NODE) return false;
  const std::string_view name = epub::local_name(n);
  if (std::ranges::find(kBlockNames, name) != kBlockNames.end()) return true;
  // A span is a block only when it carries this attribute, whatever its value.
  return name == "span" && xmlHasProp(n, BAD_CAST "data-tarno-run") != nullptr;
}

// Collects matching elements below `n` that hold no other match; answers whether any
// match lies in `n`'s subtree.
bool collect(xmlNode* n, std::vector<xmlNode*>& out) {
  bool any = false;
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || dropped(c)) continue;
    const std::size_t before = out.size();
    // Children go first, so an outer block knows whether an inner one was found: in
    // <li><p>A</p></li> the p is kept and the li is not.
    const bool inner = collect(c, out);
    if (matches_block(c)) {
      // Without an inner match nothing was added since `before`, so this inserts at the end and
      // document order holds.
      if (!inner) out.insert(out.begin() + static_cast<std::ptrdiff_t>(before), c);
      any = true;
    }
    any = any || inner;
  }
  return any;
}

// Walks the subtree in document order. Comments, processing instructions and entity reference
// nodes add nothing.
void append_text(const xmlNode* n, std::string& out) {
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += reinterpret_cast<const char*>(c->content);
    } else if (c->type == XML_ELEMENT_NODE && !dropped(c)) {
      append_text(c, out);
    }
  }
}

// Decodes one UTF-8 sequence at `i`; a broken byte reads as itself.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  // Needs i < s.size() and sets len to at least 1, so loops that step by len always advance. E2 80
  // 89 gives 2 << 12 | 0 << 6 | 9 = 0x2009 with len 3.
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0; };
  if (b < 0x80) { len = 1; return b; }
  if ((b >> 5) == 6 && i + 1 < s.size()) { len = 2; return ((b & 0x1F) << 6) | cont(1); }
  if ((b >> 4) == 14 && i + 2 < s.size()) { len = 3; return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2); }
  if ((b >> 3) == 30 && i + 3 < s.size()) {
    len = 4;
    return ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  len = 1;
  return b;
}

// ECMAScript's WhiteSpace and LineTerminator: what trim() removes.
bool js_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Falls back to the root element when there is no body, so a fragment still yields blocks; null
// means an empty document.
xmlNode* body_of(xmlDoc* doc) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return nullptr;
  const auto bodies = epub::elements_named(root, "body");
  return bodies.empty() ? root : bodies.front();
}

}  // namespace

std::string js_trim(std::string_view text) {
  std::size_t start = 0, len = 0;
  while (start < text.size() && js_space(decode(text, start, len))) start += len;
  // From the end backwards, one code point at a time: its first byte is no continuation byte.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    // The decoded sequence must also finish exactly at end, or trimming stops. For 61 E2 80 89,
    // lead walks from 3 back to 1, decode gives the space 0x2009 with len 3, and end becomes 1.
    if (!js_space(decode(text, lead, len)) || lead + len != end) break;
    end = lead;
  }
  return std::string(text.substr(start, end - start));
}

// Counts as JavaScript's string length does: code points above 0xFFFF take two units, so "é😀" is 3
// although it has 6 bytes.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0, len = 0;
  for (std::size_t i = 0; i < utf8.size(); i += len) units += decode(utf8, i, len) > 0xFFFF ? 2 : 1;
  return units;
}

std::string visible_text_content(const xmlNode* node) {
  std::string out;
  append_text(node, out);
  return out;
}

std::vector<Block> blocks_of(xmlDoc* doc) {
  std::vector<Block> out;
  xmlNode* body = body_of(doc);
  if (!body) return out;
  std::vector<xmlNode*> nodes;
  collect(body, nodes);
  std::unordered_map<std::string, int> seen;
  out.reserve(nodes.size());
  for (xmlNode* n : nodes) {
    Block b{n, js_trim(visible_text_content(n)), 0};
    // Numbers equal texts from zero: "A", "B", "A" get 0, 0, 1. It must run before b is moved
    // away.
    b.occurrence = seen[b.was]++;
    out.push_back(std::move(b));
  }
  return out;
}

// Markup that cannot be parsed also gives 0, the same as a chapter without blocks.
std::size_t block_count(std::string_view xhtml) {
  auto doc = epub::parse_xhtml(epub::numeric_entities(xhtml));
  xmlNode* body = doc ? body_of(doc->get()) : nullptr;
  if (!body) return 0;
  std::vector<xmlNode*> nodes;
  collect(body, nodes);
  return nodes.size();
}

std::expected<ChapterBlocks, std::string> chapter_blocks(std::string_view xhtml) {
  auto doc = epub::parse_xhtml(epub::numeric_entities(xhtml));
  if (!doc) return std::unexpected(doc.error());
  // The result takes ownership of the document before the blocks are made, since their node
  // pointers must not outlive it.
  ChapterBlocks out{std::move(*doc), {}};
  out.blocks = blocks_of(out.doc.get());
  return out;
}

}  // namespace engine::compare
