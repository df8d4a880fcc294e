/*
 * Turns book markup into libxml2 trees and back into text, with helpers to read and edit nodes in
 * between. Text goes through the entity rewrite and the strict XML reader first. A chapter that
 * reader refuses goes through the HTML parser, is moved into the XHTML namespace, written out as
 * XML and read strictly again, so callers get a tree from the XML reader either way. The returned
 * XmlDoc owns its tree; node pointers and name views borrow from it and must not outlive it.
 */
#include "engine/epub/xml.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace engine::epub {

namespace {

// NOCDATA turns CDATA sections into ordinary text nodes, so they are written back as escaped text.
// Entity substitution and DTD loading are not asked for.
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
constexpr int kHtmlOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER;

constexpr std::array<std::string_view, 16> kVoid = {"area", "base", "br",   "col",   "embed", "hr",    "img",   "input",
                                                    "link", "meta", "param", "source", "track", "wbr", "basefont", "frame"};

// The record is the last error libxml2 noted on this thread, which is why parse_xml clears it
// before it parses. The messages usually end in a newline, so the tail is trimmed before the line
// number is added.
std::string last_error(std::string_view fallback) {
  const xmlError* error = xmlGetLastError();
  if (!error || !error->message) return std::string(fallback);
  std::string text = error->message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return error->line > 0 ? fmt::format("{} (line {})", text, error->line) : text;
}

std::string dump(xmlDoc* doc, int options) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", options);
  xmlSaveDoc(save, doc);
  // Closing the context flushes what it still holds into the buffer, so the content may be read
  // only after this.
  xmlSaveClose(save);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

// SVG's names in mixed case, which the HTML parser lower-cases: SVG reads them by case.
constexpr std::array<std::string_view, 37> kSvgElements = {
    "altGlyph",       "altGlyphDef",       "altGlyphItem",   "animateColor",   "animateMotion",     "animateTransform",
    "clipPath",       "feBlend",           "feColorMatrix",  "feComponentTransfer", "feComposite", "feConvolveMatrix",
    "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood",        "feFuncA",
    "feFuncB",        "feFuncG",           "feFuncR",        "feGaussianBlur", "feImage",           "feMerge",
    "feMergeNode",    "feMorphology",      "feOffset",       "fePointLight",   "feSpecularLighting", "feSpotLight",
    "feTile",         "feTurbulence",      "foreignObject",  "glyphRef",       "linearGradient",    "radialGradient",
    "textPath"};
constexpr std::array<std::string_view, 58> kSvgAttributes = {
    "attributeName",    "attributeType",     "baseFrequency",   "baseProfile",       "calcMode",         "clipPathUnits",
    "diffuseConstant",  "edgeMode",          "filterUnits",     "glyphRef",          "gradientTransform", "gradientUnits",
    "kernelMatrix",     "kernelUnitLength",  "keyPoints",       "keySplines",        "keyTimes",         "lengthAdjust",
    "limitingConeAngle", "markerHeight",     "markerUnits",     "markerWidth",       "maskContentUnits", "maskUnits",
    "numOctaves",       "pathLength",        "patternContentUnits", "patternTransform", "patternUnits",  "pointsAtX",
    "pointsAtY",        "pointsAtZ",         "preserveAlpha",   "preserveAspectRatio", "primitiveUnits", "refX",
    "refY",             "repeatCount",       "repeatDur",       "requiredExtensions", "requiredFeatures", "specularConstant",
    "specularExponent", "spreadMethod",      "startOffset",     "stdDeviation",      "stitchTiles",      "surfaceScale",
    "systemLanguage",   "tableValues",       "targetX",         "targetY",           "textLength",       "viewBox",
    "viewTarget",       "xChannelSelector",  "yChannelSelector", "zoomAndPan"};

// Only the listed name is folded, so `lower` must already be lower-case: "viewbox" gives
// "viewBox", while "viewBox" itself matches nothing and keeps its spelling.
template <std::size_t N>
std::optional<std::string_view> svg_case(std::string_view lower, const std::array<std::string_view, N>& names) {
  for (const std::string_view name : names) {
    if (name.size() == lower.size() &&
        std::ranges::equal(name, lower, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return name;
  }
  return std::nullopt;
}

void restore_svg_case(xmlNode* n) {
  if (const auto name = svg_case(local_name(n), kSvgElements)) xmlNodeSetName(n, BAD_CAST std::string(*name).c_str());
  // An attribute begins with the same fields as a node, so the renaming call works on it through
  // the cast.
  for (xmlAttr* a = n->properties; a; a = a->next) {
    if (const auto name = svg_case(reinterpret_cast<const char*>(a->name), kSvgAttributes))
      xmlNodeSetName(reinterpret_cast<xmlNode*>(a), BAD_CAST std::string(*name).c_str());
  }
}

// The HTML parser keeps "xmlns" as a plain attribute; written beside the namespace it
// would be declared twice, so it goes, and SVG and MathML get their own namespace.
void into_xhtml_namespace(xmlNode* node, xmlNs* ns, bool in_svg = false) {
  // Covers this node and its following siblings, and goes down by recursion. `own` and `svg` are
  // set afresh for each element, so an svg element changes the namespace of its subtree but not of
  // what comes after it.
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    while (xmlHasProp(n, BAD_CAST "xmlns")) xmlUnsetProp(n, BAD_CAST "xmlns");
    xmlNs* own = ns;
    bool svg = in_svg;
    if (local_name(n) == "svg") {
      own = xmlNewNs(n, BAD_CAST "http://www.w3.org/2000/svg", nullptr);
      svg = true;
    } else if (local_name(n) == "math") {
      own = xmlNewNs(n, BAD_CAST "http://www.w3.org/1998/Math/MathML", nullptr);
      // MathML nested in SVG is no longer matched against the SVG name tables.
      svg = false;
    }
    if (svg) restore_svg_case(n);
    xmlSetNs(n, own);
    into_xhtml_namespace(n->children, own, svg);
  }
}

// Whether the text declares a document type (the HTML parser supplies one otherwise).
bool declares_doctype(std::string_view text) {
  // Only the first 4096 bytes are searched, in whatever letter case the declaration is written.
  const std::string_view head = text.substr(0, std::min<std::size_t>(text.size(), 4096));
  constexpr std::string_view kDoctype = "<!doctype";
  return std::ranges::search(head, kDoctype, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }).begin() != head.end();
}

// HTML parsers read "<p/>" as an opening tag: every element that is not void gets
// an end tag through an empty text child.
void keep_end_tags(xmlNode* node) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    // Once an element has its empty text child it counts as having children, so writing the same
    // tree twice adds nothing more.
    if (n->children) keep_end_tags(n->children);
    else if (std::ranges::find(kVoid, local_name(n)) == kVoid.end()) xmlAddChild(n, xmlNewText(BAD_CAST ""));
  }
}

}  // namespace

void init_parser() {
  static std::once_flag once;
  // Threads that arrive during the set-up wait here until it is done.
  std::call_once(once, [] { xmlInitParser(); });
}

// Copies up to each ampersand, then either replaces the reference or copies the ampersand alone
// and goes on just behind it. In "a&nbsp;b" the ampersand is at 1 and the semicolon at 6; the
// entity's value is 160, so "&#160;" is written and the scan resumes at 7.
std::string numeric_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    // The name is read to at most 32 characters, so a long run of letters after a stray ampersand
    // is not scanned to its end.
    std::size_t end = amp + 1;
    while (end < text.size() && end - amp <= 32 && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    const std::string name(text.substr(amp + 1, end - amp - 1));
    const bool xml_own = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
    const htmlEntityDesc* entity = nullptr;
    // The semicolon is required. A numeric reference such as "&#160;" gives an empty name, because
    // '#' stops the scan, and so passes through unchanged.
    if (!name.empty() && end < text.size() && text[end] == ';' && !xml_own &&
        std::isalpha(static_cast<unsigned char>(name.front())))
      entity = htmlEntityLookup(BAD_CAST name.c_str());
    if (entity) {
      out += fmt::format("&#{};", entity->value);
      i = end + 1;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::expected<XmlDoc, std::string> parse_xml(std::string_view text) {
  init_parser();
  const std::string prepared = numeric_entities(text);
  // Without this, a failure could be reported with the message of an earlier parse.
  xmlResetLastError();
  XmlDoc doc(xmlReadMemory(prepared.data(), static_cast<int>(prepared.size()), nullptr, nullptr, kXmlOptions));
  // A tree without a root element counts as a failure too, so callers can rely on a root in the
  // document they get.
  if (!doc || !xmlDocGetRootElement(doc.get())) return std::unexpected(last_error("not an XML document"));
  return doc;
}

std::expected<XmlDoc, std::string> parse_xhtml(std::string_view text) {
  if (auto xml = parse_xml(text)) return xml;
  // The HTML parser gets the original text, not the rewritten one, since it knows the named
  // entities itself.
  XmlDoc html(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kHtmlOptions));
  xmlNode* root = html ? xmlDocGetRootElement(html.get()) : nullptr;
  if (!root) return std::unexpected(last_error("not an XHTML document"));
  // The source's document type is kept (its identifiers; the HTML parser names it).
  std::optional<std::pair<std::string, std::string>> doctype;
  if (xmlDtd* dtd = html->intSubset) {
    if (declares_doctype(text)) {
      doctype.emplace(dtd->ExternalID ? reinterpret_cast<const char*>(dtd->ExternalID) : "",
                      dtd->SystemID ? reinterpret_cast<const char*>(dtd->SystemID) : "");
    }
    // Unlinking clears the document's own pointer to the type, so it is not freed a second time
    // with the document. It also keeps the type out of the dump: xmlCreateIntSubset below adds
    // nothing to a document that already has one.
    xmlUnlinkNode(reinterpret_cast<xmlNode*>(dtd));
    xmlFreeDtd(dtd);
  }
  // The source's own XML declaration, read as a processing instruction, would follow the one written.
  for (xmlNode* n = html->children; n;) {
    // Taken first, because the node may be freed before the loop moves on.
    xmlNode* next = n->next;
    if (n->type == XML_PI_NODE && local_name(n) == "xml") {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
    n = next;
  }
  into_xhtml_namespace(root, xmlNewNs(root, BAD_CAST kXhtmlNs, nullptr));
  // The round trip through text gives a document built by the XML reader. If the repaired markup
  // is still not well-formed, the caller gets that reader's error instead of a tree.
  auto xml = parse_xml(dump(html.get(), XML_SAVE_AS_XML));
  if (xml && doctype) {
    // Missing identifiers were stored as empty strings and go back as null, so a bare html
    // document type is written without PUBLIC or SYSTEM parts.
    xmlCreateIntSubset(xml->get(), BAD_CAST "html", doctype->first.empty() ? nullptr : BAD_CAST doctype->first.c_str(),
                       doctype->second.empty() ? nullptr : BAD_CAST doctype->second.c_str());
  }
  return xml;
}

std::string write_xhtml(xmlDoc* doc) {
  // This changes the caller's tree: the empty text nodes stay in it after writing.
  keep_end_tags(xmlDocGetRootElement(doc));
  return dump(doc, 0);
}

std::string write_xml(xmlDoc* doc) { return dump(doc, 0); }

std::string node_markup(xmlDoc* doc, xmlNode* node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  // Level 0 and format 0 add no indentation, so whitespace in the text is untouched. Namespaces
  // declared on an ancestor are not repeated in the fragment.
  xmlNodeDump(buffer, doc, node, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

// The view points into the node and is void once the node is renamed or freed. A null node gives
// an empty view.
std::string_view local_name(const xmlNode* node) {
  return node && node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

bool is_element(const xmlNode* node, std::string_view local) {
  return node && node->type == XML_ELEMENT_NODE && (local.empty() || local_name(node) == local);
}

// Finds attributes without a namespace, so `lang` is seen and `xml:lang` is not. An absent
// attribute gives none, a present but empty one an empty string.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, BAD_CAST name);
  if (!value) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::string text_content(const xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

void set_lang(xmlNode* node, std::string_view code) {
  // The copy supplies the closing null byte libxml2 needs, which a view does not promise.
  const std::string value(code);
  xmlSetProp(node, BAD_CAST "lang", BAD_CAST value.c_str());
  xmlNodeSetLang(node, BAD_CAST value.c_str());
}

// The root itself is not tested. A match is stored before those found beneath it, which gives
// document order, and a match nested in another is listed as well. Namespaces are not compared.
std::vector<xmlNode*> elements_named(xmlNode* root, std::string_view local) {
  std::vector<xmlNode*> found;
  for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (local_name(n) == local) found.push_back(n);
    const auto deeper = elements_named(n, local);
    found.insert(found.end(), deeper.begin(), deeper.end());
  }
  return found;
}

}  // namespace engine::epub
