#pragma once
// libxml2 documents for a book's XHTML, package and navigation files: parsed
// without network access or external entities, written back as XHTML that HTML
// parsers read the same way as XML ones.

#include <libxml/tree.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::epub {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;

inline constexpr const char* kXhtmlNs = "http://www.w3.org/1999/xhtml";
inline constexpr const char* kEpubNs = "http://www.idpf.org/2007/ops";
inline constexpr const char* kOpfNs = "http://www.idpf.org/2007/opf";
inline constexpr const char* kDcNs = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kNcxNs = "http://www.daisy.org/z3986/2005/ncx/";

// libxml2's one-time set-up; the parsers call it, and code that parses separate
// documents on several threads calls it before they start.
void init_parser();

// Named HTML entities (&nbsp; &mdash; …) as numeric references, which XML reads
// without a DTD; the five XML entities and unknown names stay as they are.
std::string numeric_entities(std::string_view text);

// XML text; the reader's own message when it is not well-formed.
std::expected<XmlDoc, std::string> parse_xml(std::string_view text);
// A chapter: as XML, else (markup that is not well-formed) through the HTML parser,
// made into an XHTML document.
std::expected<XmlDoc, std::string> parse_xhtml(std::string_view text);

// With an XML declaration; an element that is not void keeps its end tag.
std::string write_xhtml(xmlDoc* doc);
std::string write_xml(xmlDoc* doc);
// The node and its subtree as markup.
std::string node_markup(xmlDoc* doc, xmlNode* node);

std::string_view local_name(const xmlNode* node);
bool is_element(const xmlNode* node, std::string_view local = {});
std::optional<std::string> attribute(const xmlNode* node, const char* name);
std::string text_content(const xmlNode* node);
// Both `lang` and `xml:lang`.
void set_lang(xmlNode* node, std::string_view code);
// Descendant elements with this local name, in document order.
std::vector<xmlNode*> elements_named(xmlNode* root, std::string_view local);

}  // namespace engine::epub
