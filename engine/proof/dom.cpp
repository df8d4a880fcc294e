/*
 * Edits a chapter's libxml2 tree in place, one text block at a time: cutting, joining and changing
 * the layout kind. Offsets come in UTF-16 units of the trimmed text while libxml2 holds UTF-8, so
 * a cut walks the block's counted text nodes and turns units into bytes. split_before does the
 * structural half of a cut, and set_kind uses it as well to part a quotation around a block.
 * Removed nodes are freed at once, so pointers to them must not be used afterwards.
 */
#include "engine/proof/dom.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <optional>
#include <vector>

#include "engine/compare/blocks.hpp"

namespace engine::proof::dom {

namespace {

// set_kind picks the first three by index, so their order is fixed; kind_of spells the same names
// again and must stay in step.
constexpr std::array<std::string_view, 4> kKindClasses = {"tarno-verse", "tarno-listitem", "tarno-caption", ""};

// Text nodes that count for the block's text, in document order.
void text_nodes(xmlNode* n, std::vector<xmlNode*>& out) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      out.push_back(c);
    } else if (c->type == XML_ELEMENT_NODE && !compare::dropped_element(c)) {
      text_nodes(c, out);
    }
  }
}

std::string content(const xmlNode* t) { return t->content ? reinterpret_cast<const char*>(t->content) : ""; }
// On a text node libxml2 stores these bytes as they are, so an ampersand needs no escaping here.
void set_content(xmlNode* t, const std::string& s) { xmlNodeSetContentLen(t, BAD_CAST s.data(), static_cast<int>(s.size())); }

// Byte length of the first `units` UTF-16 units of `s`; none past its end.
std::optional<std::size_t> bytes_for_units(std::string_view s, std::size_t units) {
  // For "aé😀b", 2 units give 3 bytes and 4 units give 7. A count of 3 falls inside the emoji's
  // surrogate pair and is rounded up to 7, so no character is torn.
  std::size_t i = 0, u = 0;
  while (u < units) {
    if (i >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    u += len == 4 ? 2 : 1;
    i += len;
  }
  return std::min(i, s.size());
}

bool whitespace_only(const std::string& s) { return compare::js_trim(s).empty(); }

void remove_attribute(xmlNode* n, const char* name) {
  if (xmlAttr* a = xmlHasProp(n, BAD_CAST name)) xmlRemoveProp(a);
}

std::vector<std::string> classes_of(const xmlNode* n) {
  std::vector<std::string> out;
  std::istringstream in(epub::attribute(n, "class").value_or(""));
  for (std::string c; in >> c;) out.push_back(c);
  return out;
}

void set_classes(xmlNode* n, const std::vector<std::string>& classes) {
  std::string joined;
  for (const auto& c : classes) joined += (joined.empty() ? "" : " ") + c;
  if (joined.empty()) remove_attribute(n, "class");
  else xmlSetProp(n, BAD_CAST "class", BAD_CAST joined.c_str());
}

xmlNode* quote_around(xmlNode* block) {
  // The search starts at the block itself, so a blockquote that is a block is its own quotation.
  for (xmlNode* n = block; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    if (epub::local_name(n) == "body") return nullptr;
    if (epub::local_name(n) == "blockquote") return n;
  }
  return nullptr;
}

// JavaScript's trim at one end of the block's text, across its text nodes.
void strip_end(xmlNode* block, bool trailing) {
  std::vector<xmlNode*> nodes;
  text_nodes(block, nodes);
  if (trailing) std::ranges::reverse(nodes);
  // Blank nodes at this end are emptied but stay in the tree; the first node with text is trimmed
  // on this side only and ends the walk.
  for (xmlNode* t : nodes) {
    const std::string s = content(t);
    const std::string trimmed = compare::js_trim(s);
    if (trimmed.empty()) {
      set_content(t, "");
      continue;
    }
    const std::size_t at = s.find(trimmed);
    set_content(t, trailing ? s.substr(0, at + trimmed.size()) : s.substr(at));
    return;
  }
}

}  // namespace

void remove(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

void prune_empty(xmlNode* node, const xmlNode* stop) {
  // The test begins with `node` itself, so callers pass the parent of what they removed. Any child
  // element, even an empty one such as a picture, keeps the node.
  while (node && node != stop && node->type == XML_ELEMENT_NODE && epub::local_name(node) != "body") {
    for (xmlNode* c = node->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) return;
      if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !whitespace_only(content(c))) return;
    }
    xmlNode* parent = node->parent;
    remove(node);
    node = parent;
  }
}

xmlNode* split_before(xmlNode* top, xmlNode* node) {
  xmlNode* moving = node;
  xmlNode* level = node->parent;
  // Climbs from `node` to `top`, copying each level without its children. For <p>a<b>xy</b>z</p>
  // cut before y, <b> gets a twin holding y, then <p> gets a twin holding that and z. `node` must
  // lie strictly inside `top`, as only reaching `top` ends the loop.
  while (true) {
    xmlNode* copy = xmlDocCopyNode(level, level->doc, 2);
    remove_attribute(copy, "id");
    // The copy declares its namespace again; it takes the one in scope instead.
    if (copy->nsDef && !level->nsDef) {
      xmlFreeNsList(copy->nsDef);
      copy->nsDef = nullptr;
      copy->ns = level->ns;
    }
    for (xmlNode* n = moving; n;) {
      xmlNode* next = n->next;
      xmlUnlinkNode(n);
      xmlAddChild(copy, n);
      n = next;
    }
    xmlAddNextSibling(level, copy);
    if (level == top) return copy;
    moving = copy;
    level = level->parent;
  }
}

bool split_block(xmlNode* block, std::size_t offset) {
  const std::string full = compare::visible_text_content(block);
  const std::string trimmed = compare::js_trim(full);
  if (offset == 0 || offset >= compare::utf16_length(trimmed)) return false;
  // The offset ignores leading blanks, the text nodes do not. For "  Hello world" and offset 5 the
  // target is 7; if the first node is "  He", 3 units remain for the next.
  std::size_t target = compare::utf16_length(full.substr(0, full.find(trimmed))) + offset;
  std::vector<xmlNode*> nodes;
  text_nodes(block, nodes);
  for (xmlNode* t : nodes) {
    const std::string s = content(t);
    const std::size_t units = compare::utf16_length(s);
    // A target equal to the node's length stays in this node: the cut falls at its end and the
    // rest is empty.
    if (target > units) {
      target -= units;
      continue;
    }
    const auto cut = bytes_for_units(s, target);
    if (!cut) return false;
    set_content(t, s.substr(0, *cut));
    // libxml2 merges a text node into a text neighbour as it inserts it: the cut is
    // marked by an element, and the rest of the text takes its place once moved.
    xmlNode* mark = xmlNewDocNode(t->doc, nullptr, BAD_CAST "cut", nullptr);
    xmlAddNextSibling(t, mark);
    xmlNode* second = split_before(block, mark);
    xmlAddPrevSibling(mark, xmlNewDocText(t->doc, BAD_CAST s.substr(*cut).c_str()));
    remove(mark);
    // The white space at the cut belongs to neither half.
    strip_end(block, true);
    strip_end(second, false);
    return true;
  }
  return false;
}

namespace {

// One code point of UTF-8 at `i`, with its length; a broken byte reads as itself.
char32_t code_point(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) return b;
  // The mask keeps the lead byte's payload: for é, C3 gives 3, and 3 << 6 with 29 (hex) from A9
  // makes E9.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::size_t break_near(std::string_view text, std::size_t middle) {
  std::optional<std::size_t> best;
  std::size_t unit = 0, len = 0;
  for (std::size_t i = 0; i < text.size(); i += len) {
    const char32_t c = code_point(text, i, len);
    if (c == ' ' || c == '\t' || c == '\n' || c == 0xA0) {
      const auto distance = [&](std::size_t u) { return u > middle ? u - middle : middle - u; };
      // The strict comparison gives a tie to the earlier blank: in "ab cde fg" with middle 4,
      // offsets 2 and 6 are equally near and 2 wins.
      if (!best || distance(unit) < distance(*best)) best = unit;
    }
    unit += c > 0xFFFF ? 2 : 1;
  }
  return best && *best > 0 ? *best : middle;
}

bool joins_across_hyphen(std::string_view upper, std::string_view lower) {
  if (!upper.ends_with('-') || lower.empty()) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::size_t len = 0;
  const char32_t first = code_point(lower, 0, len);
  // Without the C.UTF-8 locale only a to z count as lower case.
  if (!utf8) return first >= 'a' && first <= 'z';
  return iswlower_l(static_cast<wint_t>(first), utf8) != 0;
}

void merge_blocks(xmlNode* upper, xmlNode* lower, bool hyphen_join) {
  strip_end(upper, true);
  strip_end(lower, false);
  if (hyphen_join) {
    std::vector<xmlNode*> nodes;
    text_nodes(upper, nodes);
    // strip_end may have left emptied nodes at the end, so the hyphen is sought in the last node
    // that still holds text.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      std::string s = content(*it);
      if (s.empty()) continue;
      if (s.back() == '-') s.pop_back();
      set_content(*it, s);
      break;
    }
  } else {
    xmlAddChild(upper, xmlNewDocText(upper->doc, BAD_CAST " "));
  }
  for (xmlNode* c = lower->children; c;) {
    // Taken first, because xmlAddChild may merge a text node into upper's last text and free it.
    xmlNode* next = c->next;
    xmlUnlinkNode(c);
    xmlAddChild(upper, c);
    c = next;
  }
  xmlNode* parent = lower->parent;
  remove(lower);
  prune_empty(parent, nullptr);
}

std::string kind_of(const xmlNode* block) {
  // A surrounding quotation outranks any class on the block.
  if (quote_around(const_cast<xmlNode*>(block))) return "quote";
  const auto classes = classes_of(block);
  for (const auto& [cls, kind] : {std::pair{"tarno-verse", "verse"}, std::pair{"tarno-listitem", "listitem"},
                                  std::pair{"tarno-caption", "caption"}}) {
    if (std::ranges::find(classes, cls) != classes.end()) return kind;
  }
  return "para";
}

bool set_kind(xmlNode* block, std::string_view kind) {
  std::string_view cls;
  if (kind == "verse") cls = kKindClasses[0];
  else if (kind == "listitem") cls = kKindClasses[1];
  else if (kind == "caption") cls = kKindClasses[2];
  else if (kind != "para" && kind != "quote") return false;
  auto classes = classes_of(block);
  // Other classes survive; the old kind's class goes, so a block never carries two kinds.
  std::erase_if(classes, [](const std::string& c) { return std::ranges::find(kKindClasses, c) != kKindClasses.end(); });
  if (!cls.empty()) classes.emplace_back(cls);
  xmlNode* quote = quote_around(block);
  if (kind == "quote") {
    if (!quote) {
      xmlNode* wrap = xmlNewDocNode(block->doc, block->ns, BAD_CAST "blockquote", nullptr);
      xmlAddPrevSibling(block, wrap);
      xmlUnlinkNode(block);
      xmlAddChild(wrap, block);
    }
  } else if (quote == block) {
    xmlNodeSetName(block, BAD_CAST "p");
  } else if (quote) {
    // Out of the quotation, which keeps what stood before and after the block.
    if (block->parent != quote) return false;
    // For a quotation of A, B and C, lifting B leaves a quotation with A, then B, then a second
    // one with C; a side left empty is pruned.
    xmlNode* after = block->next ? split_before(quote, block->next) : nullptr;
    xmlUnlinkNode(block);
    xmlAddNextSibling(quote, block);
    prune_empty(quote, nullptr);
    if (after) prune_empty(after, nullptr);
  }
  set_classes(block, classes);
  return true;
}

}  // namespace engine::proof::dom
