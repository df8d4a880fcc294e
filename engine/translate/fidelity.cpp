#include "engine/translate/fidelity.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "engine/epub/blocks.hpp"

namespace engine::translate {

namespace {

// Never kept from an answer, whatever the source holds.
constexpr std::array<std::string_view, 22> kActive = {
    "script", "style",  "iframe", "object", "embed",  "template", "noscript", "form",   "input", "button", "textarea",
    "select", "link",   "meta",   "base",   "frame",  "frameset", "applet",   "audio",  "video", "canvas", "foreignObject"};

constexpr std::array<const char*, 2> kDescriptions = {"alt", "title"};

bool has_words(std::string_view text) { return text.find_first_not_of(" \t\r\n") != std::string_view::npos; }

bool active(std::string_view name) { return std::ranges::find(kActive, name) != kActive.end(); }

// An added element that points somewhere or runs something: its words are the model's
// own (a link's lure), not the passage's.
bool hostile(const xmlNode* n) {
  const std::string_view local = epub::local_name(n);
  // A document's head in a passage is never shown: nor are its words.
  if (active(local) || local == "head" || local == "title") return true;
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    const std::string_view name = reinterpret_cast<const char*>(a->name);
    if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "data" ||
        name.starts_with("on"))
      return true;
  }
  return false;
}

std::string attr_or_empty(const xmlNode* n, const char* name) { return epub::attribute(n, name).value_or(""); }

std::string epub_type(const xmlNode* n) {
  xmlChar* v = xmlGetNsProp(n, BAD_CAST "type", BAD_CAST epub::kEpubNs);
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

std::string key_of(const xmlNode* n) {
  std::string key(epub::local_name(n));
  for (const char* a : {"href", "src", "id"}) key += '\n' + attr_or_empty(n, a);
  return key + '\n' + epub_type(n);
}

struct SourceElement {
  const xmlNode* node;
  std::string name;
  std::string key;
  bool used = false;
};

void collect(const xmlNode* parent, std::vector<SourceElement>& out) {
  for (const xmlNode* n = parent->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    out.push_back({n, std::string(epub::local_name(n)), key_of(n)});
    collect(n, out);
  }
}

std::set<std::string> attribute_names(const xmlNode* n) {
  std::set<std::string> out;
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    std::string name = a->ns && a->ns->prefix ? std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" : "";
    out.insert(name + reinterpret_cast<const char*>(a->name));
  }
  return out;
}

class Conformer {
 public:
  explicit Conformer(const xmlNode* source) { collect(source, sources_); }

  Conformance run(xmlNode* answer) {
    walk(answer);
    for (const SourceElement& s : sources_) {
      if (s.used) continue;
      c_.lost.push_back(s.node);
      c_.kinds.push_back(kind_of(s.node));
    }
    return std::move(c_);
  }

  static Loss kind_of(const xmlNode* s) {
    const std::string_view name = epub::local_name(s);
    if (name == "br") return Loss::BrNewline;
    if (name == "img" || name == "image") return Loss::Img;
    if (name == "a" && epub::attribute(s, "href")) return Loss::LinkTarget;
    if (epub::attribute(s, "id")) return Loss::Anchor;
    return Loss::InlineMarkup;
  }

 private:
  SourceElement* match(const xmlNode* n) {
    const std::string name(epub::local_name(n));
    const std::string key = key_of(n);
    for (SourceElement& s : sources_) {
      if (!s.used && s.key == key) return &s;
    }
    for (SourceElement& s : sources_) {
      if (!s.used && s.name == name) return &s;
    }
    return nullptr;
  }

  void walk(xmlNode* parent) {
    for (xmlNode* n = parent->children; n;) {
      xmlNode* next = n->next;
      if (n->type == XML_PI_NODE || n->type == XML_COMMENT_NODE) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        n = next;
        continue;
      }
      if (n->type != XML_ELEMENT_NODE) {
        n = next;
        continue;
      }
      SourceElement* s = active(epub::local_name(n)) ? nullptr : match(n);
      if (!s) {
        ++c_.removed;
        xmlNode* before = n->prev;
        const bool unwrap = !hostile(n);
        // Its words stay (an added <b> loses only itself); an active element or an added
        // link goes whole.
        for (xmlNode* child = unwrap ? n->children : nullptr; child;) {
          xmlNode* following = child->next;
          xmlUnlinkNode(child);
          xmlAddPrevSibling(n, child);
          child = following;
        }
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        n = before ? before->next : parent->children;
        continue;
      }
      s->used = true;
      const auto own = attribute_names(s->node);
      for (const auto& name : attribute_names(n)) c_.removed += own.contains(name) ? 0 : 1;
      // A picture's description is the one attribute translated with its passage; an
      // empty one stays empty.
      std::vector<std::pair<const char*, std::string>> described;
      for (const char* name : kDescriptions) {
        if (s->name != "img") break;
        const auto from = epub::attribute(s->node, name);
        const auto to = epub::attribute(n, name);
        if (from && to && has_words(*from) && has_words(*to)) described.emplace_back(name, *to);
      }
      while (n->properties) xmlRemoveProp(n->properties);
      n->properties = xmlCopyPropList(n, s->node->properties);
      for (const auto& [name, text] : described) xmlSetProp(n, BAD_CAST name, BAD_CAST text.c_str());
      c_.pairs.emplace_back(s->node, n);
      walk(n);
      if (s->name == "a" && epub::attribute(s->node, "href") && !epub::plain_text(s->node).empty() &&
          epub::plain_text(n).empty())
        ++c_.link_text_lost;
      n = next;
    }
  }

  std::vector<SourceElement> sources_;
  Conformance c_;
};

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// No words of its own: a note number, a star, a picture, a break.
bool wordless(const xmlNode* n) {
  const std::string text = epub::plain_text(n);
  return code_points(text) <= 4 && std::ranges::none_of(text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Valid only inside a parent of their own kind (ruby's readings, a list's items, a
// table's cells): never put back where that parent is missing.
constexpr std::array<std::string_view, 23> kBound = {
    "rp", "rt",      "rb",    "rtc",   "li",    "dt",       "dd",     "tr",       "td",      "th",         "thead", "tbody",
    "tfoot", "caption", "col", "colgroup", "option", "optgroup", "legend", "summary", "figcaption", "source", "track"};

bool bound(const xmlNode* n) { return std::ranges::find(kBound, epub::local_name(n)) != kBound.end(); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` holds `word` at `at`, letters compared without case.
bool holds_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (folded(text[at + i]) != folded(word[i])) return false;
  }
  return true;
}

// Where `own` stands in `text` as a whole (a note number not part of a longer number).
std::vector<std::size_t> occurrences(std::string_view text, std::string_view own) {
  std::vector<std::size_t> out;
  if (own.empty()) return out;
  for (std::size_t at = text.find(own); at != std::string_view::npos; at = text.find(own, at + 1)) {
    if (digit(own.front()) && at > 0 && digit(text[at - 1])) continue;
    if (digit(own.back()) && at + own.size() < text.size() && digit(text[at + own.size()])) continue;
    out.push_back(at);
  }
  return out;
}

// The text of an element's children in order, each direct child's share of it.
struct Flat {
  struct Piece {
    xmlNode* node;
    std::size_t at;
    std::size_t size;
  };
  std::string text;
  std::vector<Piece> pieces;
};

Flat flatten(xmlNode* parent) {
  Flat f;
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type != XML_TEXT_NODE && c->type != XML_ELEMENT_NODE && c->type != XML_CDATA_SECTION_NODE) continue;
    const std::string text = epub::text_content(c);
    f.pieces.push_back({c, f.text.size(), text.size()});
    f.text += text;
  }
  return f;
}

// The text of `root` before and after its descendant `target`.
std::pair<std::string, std::string> around(const xmlNode* root, const xmlNode* target) {
  std::string before;
  std::string after;
  bool reached = false;
  const auto visit = [&](auto&& self, const xmlNode* n) -> void {
    for (const xmlNode* c = n; c; c = c->next) {
      if (c == target) {
        reached = true;
        continue;
      }
      if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
        (reached ? after : before) += reinterpret_cast<const char*>(c->content);
      if (c->type == XML_ELEMENT_NODE) self(self, c->children);
    }
  };
  visit(visit, root->children);
  return {before, after};
}

// A place in a parent's text: the element goes in at `at`, in place of `size` bytes of
// text that were its own.
struct Spot {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Where the source puts the element, found again in the answer's text: by its own
// text where that stands as often in both (a note number), else between the words
// that surround it in the source, when they stand together exactly once. None when
// the answer gives no such hold.
std::optional<Spot> find_spot(std::string_view before, std::string_view own, std::string_view after, std::string_view text) {
  const std::string_view whole_own = own;
  while (!own.empty() && space(own.front())) own.remove_prefix(1);
  while (!own.empty() && space(own.back())) own.remove_suffix(1);
  if (!own.empty() && own.size() == whole_own.size()) {
    const std::string source = std::string(before) + std::string(own) + std::string(after);
    const auto in_source = occurrences(source, own);
    const auto in_answer = occurrences(text, own);
    const auto mine = occurrences(before, own).size();
    if (!in_answer.empty() && in_source.size() == in_answer.size() && mine < in_answer.size())
      return Spot{in_answer[mine], own.size()};
  }
  // The word before it and the word after it, and whether blanks stood between.
  std::size_t end = before.size();
  while (end > 0 && space(before[end - 1])) --end;
  const bool blank_before = end < before.size();
  std::size_t start = end;
  while (start > 0 && !space(before[start - 1])) --start;
  const std::string_view left = before.substr(start, end - start);
  std::size_t from = 0;
  while (from < after.size() && space(after[from])) ++from;
  std::size_t to = from;
  while (to < after.size() && !space(after[to])) ++to;
  const std::string_view right = after.substr(from, to - from);

  const auto skip_blanks = [&](std::size_t at) {
    while (at < text.size() && space(text[at])) ++at;
    return at;
  };
  // After the left word (or at the start): the element's own text, if kept, then the right word.
  const auto spot_after = [&](std::size_t at) -> std::optional<Spot> {
    const std::size_t blanks = skip_blanks(at);
    // Between the words where the source had it: after the first blank when it followed one.
    std::size_t place = left.empty() ? blanks : (blank_before && blanks > at ? at + 1 : at);
    std::size_t next = blanks;
    std::size_t size = 0;
    if (!own.empty() && holds_at(text, blanks, own)) {
      place = blanks;
      size = own.size();
      next = skip_blanks(blanks + own.size());
    }
    if (right.empty() ? next != text.size() : !holds_at(text, next, right)) return std::nullopt;
    // Whole words, where the source's were.
    const std::size_t past = next + right.size();
    if (to < after.size() && past < text.size() && !space(text[past])) return std::nullopt;
    return Spot{place, size};
  };
  if (left.empty()) return spot_after(0).value_or(Spot{skip_blanks(0), 0});
  std::optional<Spot> found;
  for (std::size_t at = 0; at + left.size() <= text.size(); ++at) {
    if (!holds_at(text, at, left) || (start > 0 && at > 0 && !space(text[at - 1]))) continue;
    const auto spot = spot_after(at + left.size());
    if (!spot) continue;
    if (found) return std::nullopt;  // two places fit: neither is sure
    found = spot;
  }
  return found;
}

// Puts `node` into `parent` at the spot, splitting a text child there. False when the
// spot falls inside a child element.
bool put_at(xmlNode* parent, Spot spot, xmlNode* node) {
  const Flat f = flatten(parent);
  if (f.pieces.empty() && spot.at == 0 && spot.size == 0) {
    xmlAddChild(parent, node);
    return true;
  }
  for (const Flat::Piece& p : f.pieces) {
    if (spot.at < p.at || spot.at + spot.size > p.at + p.size) continue;
    if (p.node->type != XML_TEXT_NODE) {
      if (spot.size != 0) continue;
      if (spot.at == p.at) xmlAddPrevSibling(p.node, node);
      else if (spot.at == p.at + p.size) xmlAddNextSibling(p.node, node);
      else continue;
      return true;
    }
    const std::string text = epub::text_content(p.node);
    const std::size_t cut = spot.at - p.at;
    const std::string tail = text.substr(cut + spot.size);
    if (cut == 0) {
      xmlAddPrevSibling(p.node, node);
      if (tail.empty()) {
        xmlUnlinkNode(p.node);
        xmlFreeNode(p.node);
      } else {
        xmlNodeSetContentLen(p.node, BAD_CAST tail.data(), static_cast<int>(tail.size()));
      }
      return true;
    }
    xmlNodeSetContentLen(p.node, BAD_CAST text.data(), static_cast<int>(cut));
    // The element first: a text node added beside a text node would be merged into it.
    xmlAddNextSibling(p.node, node);
    if (!tail.empty()) xmlAddNextSibling(node, xmlNewDocTextLen(p.node->doc, BAD_CAST tail.data(), static_cast<int>(tail.size())));
    return true;
  }
  return false;
}

// A copy of the source element made for a place inside `answer`: its namespaces are
// the ones in scope there, so the copy declares none of its own.
xmlNode* clone(const xmlNode* s, xmlNode* answer, bool deep) {
  xmlDoc* doc = answer->doc;
  xmlNs* ns = s->ns ? xmlSearchNsByHref(doc, answer, s->ns->href) : nullptr;
  xmlNode* n = xmlNewDocNode(doc, ns, s->name, nullptr);
  for (const xmlAttr* a = s->properties; a; a = a->next) {
    xmlNs* attr_ns = a->ns ? xmlSearchNsByHref(doc, answer, a->ns->href) : nullptr;
    if (a->ns && !attr_ns) continue;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    xmlNewNsProp(n, attr_ns, a->name, value);
    xmlFree(value);
  }
  for (const xmlNode* c = deep ? s->children : nullptr; c; c = c->next) {
    if (c->type == XML_TEXT_NODE) xmlAddChild(n, xmlNewDocText(doc, c->content));
    else if (c->type == XML_ELEMENT_NODE) xmlAddChild(n, clone(c, answer, true));
  }
  return n;
}

bool inside(const xmlNode* n, const std::set<const xmlNode*>& set) {
  for (const xmlNode* p = n->parent; p; p = p->parent) {
    if (set.contains(p)) return true;
  }
  return false;
}

// A picture's description in the source language, which the answer never translated.
bool described(const xmlNode* n) {
  if (epub::local_name(n) == "img") {
    for (const char* name : kDescriptions) {
      if (const auto text = epub::attribute(n, name); text && has_words(*text)) return true;
    }
  }
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && described(c)) return true;
  }
  return false;
}

class Restorer {
 public:
  Restorer(const xmlNode* source, xmlNode* answer, const Conformance& c) : source_(source), answer_(answer), c_(c) {
    for (const auto& [from, to] : c.pairs) counterpart_.emplace(from, to);
  }

  Restoration run() {
    out_.left.assign(c_.link_text_lost, Loss::LinkText);
    for (std::size_t k = 0; k < c_.lost.size(); ++k) {
      const xmlNode* s = c_.lost[k];
      if (inside(s, restored_)) continue;
      one(s, c_.kinds[k]);
    }
    strays();
    return std::move(out_);
  }

 private:
  // Where a child of the source's `parent` goes in the answer; none when that parent is
  // lost.
  xmlNode* container_of(const xmlNode* parent) const {
    if (parent == source_) return answer_;
    const auto it = counterpart_.find(parent);
    return it == counterpart_.end() ? nullptr : it->second;
  }

  // The answer's nearest element that stands for the source element's parent or an
  // ancestor of it, with that source ancestor.
  std::pair<const xmlNode*, xmlNode*> nearest_container(const xmlNode* s) const {
    for (const xmlNode* p = s->parent; p; p = p->parent) {
      if (xmlNode* to = container_of(p)) return {p, to};
      if (p == source_) break;
    }
    return {source_, answer_};
  }

  std::optional<Spot> spot_for(const xmlNode* s, const xmlNode* from, xmlNode* into, bool own_text) const {
    auto [before, after] = around(from, s);
    const std::string own = epub::text_content(s);
    if (!own_text) after = own + after;
    return find_spot(before, own_text ? own : std::string(), after, flatten(into).text);
  }

  void one(const xmlNode* s, Loss kind) {
    const bool has_parent = container_of(s->parent) != nullptr;
    const auto [from, into] = nearest_container(s);
    if (bound(s) && !has_parent) return give_up(s, kind, from, into);
    // A lost wrapper of a kept element (a link around a kept <sup>) goes back around it.
    xmlNode* kept_child = nullptr;
    for (const auto& [f, to] : c_.pairs) {
      if (f->parent == s && to->parent == into) kept_child = to;
    }
    if (kept_child && wordless(s)) {
      xmlNode* wrapper = clone(s, answer_, false);
      xmlReplaceNode(kept_child, wrapper);
      xmlAddChild(wrapper, kept_child);
      return done(s);
    }
    const bool kept_inside = std::ranges::any_of(c_.pairs, [&](const auto& p) {
      for (const xmlNode* up = p.first->parent; up; up = up->parent) {
        if (up == s) return true;
      }
      return false;
    });
    if (kept_inside || !wordless(s)) return give_up(s, kind, from, into);
    const auto spot = spot_for(s, from, into, true);
    xmlNode* copy = clone(s, answer_, true);
    if (!spot || !put_at(into, *spot, copy)) {
      xmlFreeNode(copy);
      return give_up(s, kind, from, into);
    }
    if (described(s)) {
      // In place, but its description is still the source's.
      restored_.insert(s);
      pictures(copy);
      return;
    }
    done(s);
  }

  void pictures(xmlNode* n) {
    if (epub::local_name(n) == "img" && described(n)) out_.pictures.push_back(n);
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) pictures(c);
    }
  }

  void done(const xmlNode* s) {
    restored_.insert(s);
    ++out_.restored;
  }

  // What cannot be placed exactly is counted, not guessed at. Its id goes in all the
  // same, where its words begin if that can be found, else at the start: a link to it
  // must land in its passage.
  void give_up(const xmlNode* s, Loss kind, const xmlNode* from, xmlNode* into) {
    const auto id = epub::attribute(s, "id");
    if (!id) {
      out_.left.push_back(kind);
      return;
    }
    xmlNode* anchor = xmlNewDocNode(answer_->doc, answer_->ns, BAD_CAST "span", nullptr);
    xmlSetProp(anchor, BAD_CAST "id", BAD_CAST id->c_str());
    const auto spot = spot_for(s, from, into, false);
    const bool exact = spot && put_at(into, *spot, anchor);
    if (!exact) put_at(into, Spot{}, anchor);
    const std::string_view name = epub::local_name(s);
    if (kind == Loss::Anchor && exact) {
      // An anchor is its id; an emphasis with an id has lost its emphasis all the same.
      if (name != "a" && name != "span") out_.left.push_back(Loss::InlineMarkup);
      else ++out_.restored;
      return;
    }
    out_.left.push_back(kind);
  }

  // A kept element that is valid only in a parent the answer lost (a ruby's reading
  // without its ruby) cannot stay where it is: its words stay, it goes and is counted.
  void strays() {
    for (const auto& [from, to] : c_.pairs) {
      if (!bound(from) || from->parent == source_ || container_of(from->parent) == to->parent) continue;
      if (counterpart_.contains(from->parent)) continue;
      for (xmlNode* child = to->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlAddPrevSibling(to, child);
        child = next;
      }
      xmlUnlinkNode(to);
      xmlFreeNode(to);
      out_.left.push_back(Loss::InlineMarkup);
    }
  }

  const xmlNode* source_;
  xmlNode* answer_;
  const Conformance& c_;
  std::map<const xmlNode*, xmlNode*> counterpart_;
  std::set<const xmlNode*> restored_;
  Restoration out_;
};

}  // namespace

std::string_view loss_name(Loss loss) {
  switch (loss) {
    case Loss::InlineMarkup: return "lost_inline_markup";
    case Loss::LinkText: return "lost_link_text";
    case Loss::LinkTarget: return "lost_link_target";
    case Loss::Anchor: return "lost_anchor";
    case Loss::BrNewline: return "lost_br_newline";
    case Loss::Img: return "lost_img";
  }
  return "lost_inline_markup";
}

Conformance conform(const xmlNode* source, xmlNode* answer) { return Conformer(source).run(answer); }

Restoration repair(const xmlNode* source, xmlNode* answer, const Conformance& c) {
  return Restorer(source, answer, c).run();
}

std::vector<Loss> restore(const xmlNode* source, xmlNode* answer, const Conformance& c) {
  Restoration r = repair(source, answer, c);
  r.left.insert(r.left.end(), r.pictures.size(), Loss::Img);
  return std::move(r.left);
}

std::size_t text_weight(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) n += (c & 0xC0) != 0x80 ? 1 : 0;
    else if (std::isalnum(c)) ++n;
  }
  return n;
}

std::vector<std::string> number_runs(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace engine::translate
