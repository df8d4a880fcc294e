/*
 * Collects the labels of a book's contents, builds a map from source text to translation and
 * rewrites a contents document from it. label_elements picks the elements both for reading and for
 * rewriting, and epub::visible_text makes the key on each side, so a label collected by toc_labels
 * is found again by translated_toc. The map belongs to the caller: add_heading_translations adds
 * to it and translated_toc only reads it, so it has to be filled before the rewrite.
 */
#include "engine/translate/toc.hpp"

#include <algorithm>
#include <set>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/fidelity.hpp"

namespace engine::translate {

namespace {

bool heading(const xmlNode* n) {
  const std::string_view name = epub::local_name(n);
  // The range check on the second character keeps out hr, which is also two characters long and
  // starts with h.
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// The elements whose text is a label: links and spans of the nav's lists, an NCX's
// navLabel texts.
std::vector<xmlNode*> label_elements(xmlDoc* doc, bool ncx) {
  std::vector<xmlNode*> out;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return out;
  if (ncx) {
    for (xmlNode* label : epub::elements_named(root, "navLabel"))
      for (xmlNode* text : epub::elements_named(label, "text")) out.push_back(text);
    return out;
  }
  for (xmlNode* nav : epub::elements_named(root, "nav")) {
    for (xmlNode* li : epub::elements_named(nav, "li")) {
      // Only direct children of the li count, so a span inside a link is not taken as a second
      // label.
      for (xmlNode* c = li->children; c; c = c->next) {
        if (epub::is_element(c, "a") || epub::is_element(c, "span")) out.push_back(c);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> toc_labels(const epub::Book& book, const util::ZipReader& zip) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [path, ncx] : {std::pair{book.package.nav_path, false}, std::pair{book.package.ncx_path, true}}) {
    // A contents document that is absent, unreadable or unparsable is passed over, and the other
    // one still gives its labels.
    if (!path) continue;
    const auto text = zip.read(*path);
    if (!text) continue;
    auto doc = ncx ? epub::parse_xml(*text) : epub::parse_xhtml(*text);
    if (!doc) continue;
    for (xmlNode* n : label_elements(doc->get(), ncx)) {
      std::string label = epub::visible_text(n);
      // The set stores a copy before the string is moved into the list. A label found in both
      // documents is listed once, at its place in the navigation document, which is read first.
      if (!label.empty() && seen.insert(label).second) out.push_back(std::move(label));
    }
  }
  return out;
}

std::string label_from_answer(std::string_view answer) {
  // Inside a body, so that text the model wraps in script or style stays out of the label.
  const std::string page = std::string("<html xmlns=\"") + epub::kXhtmlNs + "\"><body>" + std::string(answer) +
                           "</body></html>";
  auto doc = epub::parse_xhtml(page);
  if (!doc) return {};
  const auto bodies = epub::elements_named(xmlDocGetRootElement(doc->get()), "body");
  if (bodies.empty()) return {};
  // A label has no markup of its own: whatever the answer adds is taken out, and the
  // words of an added link with it.
  xmlNode* plain = xmlNewDocNode(doc->get(), bodies.front()->ns, BAD_CAST "body", nullptr);
  conform(plain, bodies.front());
  // This node was never linked into the tree, so freeing the document would not free it.
  xmlFreeNode(plain);
  return epub::visible_text(bodies.front());
}

void add_heading_translations(std::string_view source_xhtml, std::string_view translated_xhtml, Labels& labels) {
  auto source = epub::parse_xhtml(source_xhtml);
  auto translated = epub::parse_xhtml(translated_xhtml);
  if (!source || !translated) return;
  const auto a = epub::segment(source->get());
  const auto b = epub::segment(translated->get());
  // Blocks are paired by position alone. With 12 blocks against 11, every pair after the gap could
  // join a heading to the wrong text, so the chapter adds nothing.
  if (a.size() != b.size()) return;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The source decides what is a heading. A block marked with kUntranslatedAttribute is left
    // out, so its text does not enter the map as a translation.
    if (!heading(a[i]) || xmlHasProp(b[i], BAD_CAST epub::kUntranslatedAttribute)) continue;
    std::string from = epub::visible_text(a[i]);
    std::string to = epub::visible_text(b[i]);
    // emplace keeps an entry that is already there: when two chapters are both headed "Notes", the
    // translation added first stays.
    if (!from.empty() && !to.empty()) labels.emplace(std::move(from), std::move(to));
  }
}

std::optional<std::string> translated_toc(std::string_view text, bool ncx, const Labels& labels, std::string_view tag,
                                          std::string_view uid) {
  auto doc = ncx ? epub::parse_xml(text) : epub::parse_xhtml(text);
  if (!doc) return std::nullopt;
  for (xmlNode* n : label_elements(doc->get(), ncx)) {
    const auto it = labels.find(epub::visible_text(n));
    // A label the map does not know keeps its source text.
    if (it == labels.end()) continue;
    // Only plain labels are rewritten; one with markup inside keeps it.
    bool plain = true;
    for (xmlNode* c = n->children; c; c = c->next) plain = plain && c->type == XML_TEXT_NODE;
    if (!plain) continue;
    // The old text is cleared first because xmlNodeAddContent appends. That call also takes raw
    // text, whereas xmlNodeSetContent would read a translation such as "Q & A" as markup with
    // entity references.
    xmlNodeSetContent(n, nullptr);
    xmlNodeAddContent(n, BAD_CAST it->second.c_str());
  }
  xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root && ncx && !uid.empty()) {
    for (xmlNode* meta : epub::elements_named(root, "meta")) {
      if (epub::attribute(meta, "name") == std::optional<std::string>("dtb:uid"))
        xmlSetProp(meta, BAD_CAST "content", BAD_CAST std::string(uid).c_str());
    }
  }
  if (root && !tag.empty()) {
    if (ncx) {
      // An NCX has its xml:lang replaced only when the root already carries one. The std::string
      // copy gives libxml2 the terminating null that a string_view does not promise.
      if (xmlHasNsProp(root, BAD_CAST "lang", XML_XML_NAMESPACE)) xmlNodeSetLang(root, BAD_CAST std::string(tag).c_str());
    } else {
      epub::set_lang(root, tag);
    }
  }
  return ncx ? epub::write_xml(doc->get()) : epub::write_xhtml(doc->get());
}

}  // namespace engine::translate
