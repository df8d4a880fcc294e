#include "engine/translate/fidelity.hpp"

#include <algorithm>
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
        const bool unwrap = !active(epub::local_name(n));
        // Its words stay (an added <b> loses only itself); an active element goes whole.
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

// Code points of text in the block before `target` (a descendant), and in all of it.
std::pair<std::size_t, std::size_t> text_position(const xmlNode* block, const xmlNode* target) {
  std::size_t before = 0;
  std::size_t total = 0;
  bool reached = false;
  const auto visit = [&](auto&& self, const xmlNode* n) -> void {
    for (const xmlNode* c = n; c; c = c->next) {
      if (c == target) reached = true;
      if (c->type == XML_TEXT_NODE && c->content) {
        const std::size_t k = code_points(reinterpret_cast<const char*>(c->content));
        total += k;
        if (!reached) before += k;
      }
      if (c->type == XML_ELEMENT_NODE) self(self, c->children);
    }
  };
  visit(visit, block->children);
  return {before, total};
}

// Puts `node` among the answer's top-level children where `share` of its text lies,
// at a word boundary.
void insert_at(xmlNode* answer, xmlNode* node, double share) {
  std::size_t total = 0;
  for (xmlNode* c = answer->children; c; c = c->next) total += code_points(epub::text_content(c));
  const auto target = static_cast<std::size_t>(share * static_cast<double>(total) + 0.5);
  if (target == 0 || !answer->children) {
    if (answer->children) xmlAddPrevSibling(answer->children, node);
    else xmlAddChild(answer, node);
    return;
  }
  std::size_t at = 0;
  for (xmlNode* c = answer->children; c; c = c->next) {
    const std::string text = epub::text_content(c);
    const std::size_t k = code_points(text);
    if (at + k < target) {
      at += k;
      continue;
    }
    if (c->type != XML_TEXT_NODE) {
      xmlAddNextSibling(c, node);
      return;
    }
    // The byte of the target code point, then on to the end of its word.
    std::size_t byte = 0;
    for (std::size_t seen = 0; byte < text.size() && seen < target - at; ++byte) {
      if ((static_cast<unsigned char>(text[byte]) & 0xC0) != 0x80) ++seen;
    }
    while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    while (byte < text.size() && !std::isspace(static_cast<unsigned char>(text[byte]))) ++byte;
    if (byte >= text.size()) {
      xmlAddNextSibling(c, node);
      return;
    }
    xmlNodeSetContentLen(c, BAD_CAST text.data(), static_cast<int>(byte));
    // The element first: a text node added beside a text node would be merged into it.
    xmlAddNextSibling(c, node);
    xmlAddNextSibling(node, xmlNewDocTextLen(c->doc, BAD_CAST text.data() + byte, static_cast<int>(text.size() - byte)));
    return;
  }
  xmlAddChild(answer, node);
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

std::vector<Loss> restore(const xmlNode* source, xmlNode* answer, const Conformance& c) {
  std::vector<Loss> remaining(c.link_text_lost, Loss::LinkText);
  std::set<const xmlNode*> restored;
  for (std::size_t k = 0; k < c.lost.size(); ++k) {
    const xmlNode* s = c.lost[k];
    if (inside(s, restored)) continue;
    const auto [before, total] = text_position(source, s);
    const double share = total == 0 ? 1.0 : static_cast<double>(before) / static_cast<double>(total);
    // A lost wrapper of a kept element (a link around a kept <sup>) goes back around it.
    xmlNode* kept_child = nullptr;
    for (const auto& [from, to] : c.pairs) {
      if (from->parent == s && to->parent == answer) kept_child = to;
    }
    if (kept_child && wordless(s)) {
      xmlNode* wrapper = clone(s, answer, false);
      xmlReplaceNode(kept_child, wrapper);
      xmlAddChild(wrapper, kept_child);
      restored.insert(s);
      continue;
    }
    const bool kept_inside = std::ranges::any_of(c.pairs, [&](const auto& p) {
      for (const xmlNode* up = p.first->parent; up; up = up->parent) {
        if (up == s) return true;
      }
      return false;
    });
    if (!kept_inside && wordless(s)) {
      insert_at(answer, clone(s, answer, true), share);
      restored.insert(s);
      continue;
    }
    // Words we cannot place: its id at least, so that links to it still land.
    if (const auto id = epub::attribute(s, "id")) {
      xmlNode* anchor = xmlNewDocNode(answer->doc, s->ns, BAD_CAST "span", nullptr);
      xmlSetProp(anchor, BAD_CAST "id", BAD_CAST id->c_str());
      insert_at(answer, anchor, share);
      if (c.kinds[k] == Loss::Anchor) {
        // An anchor is its id; an emphasis with an id has lost its emphasis all the same.
        const std::string_view name = epub::local_name(s);
        if (name != "a" && name != "span") remaining.push_back(Loss::InlineMarkup);
        continue;
      }
    }
    remaining.push_back(c.kinds[k]);
  }
  return remaining;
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
