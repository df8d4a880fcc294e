/*
 * Turns the HTML of a page into a tree that holds just the elements and attributes a book may
 * carry. parse_html builds a libxml2 tree, body_of picks the node to start from, and copy_clean
 * walks its children and builds new nodes under a target, leaving the source tree unchanged. On
 * the way an element is copied, replaced by its content, or dropped with its content. Addresses of
 * links and pictures are resolved against the page's base and filtered. The remaining functions
 * read a title, the text and a word count.
 */
#include "engine/collect/clean_html.hpp"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/collect/web_fetch.hpp"
#include "engine/epub/writer.hpp"

namespace engine::collect {

namespace {

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Kept with their allowed attributes.
using namespace std::string_view_literals;

// A name in neither this list nor kDropped is unwrapped: <font>x</font> leaves x. Names must be in
// lower case, because copy_clean compares the lowered tag name.
constexpr std::array kKept = {
    "p"sv, "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv, "blockquote"sv, "ul"sv, "ol"sv, "li"sv, "dl"sv, "dt"sv, "dd"sv,
    "pre"sv, "code"sv, "em"sv, "strong"sv, "b"sv, "i"sv, "u"sv, "s"sv, "sub"sv, "sup"sv, "small"sv, "mark"sv, "br"sv, "hr"sv, "a"sv, "img"sv,
    "figure"sv, "figcaption"sv, "table"sv, "thead"sv, "tbody"sv, "tfoot"sv, "tr"sv, "th"sv, "td"sv, "caption"sv, "q"sv, "cite"sv, "abbr"sv,
    "del"sv, "ins"sv, "span"sv, "div"sv, "section"sv, "article"sv, "aside"sv, "header"sv, "footer"sv, "main"sv, "time"sv, "kbd"sv, "var"sv};
// Dropped with everything inside them.
constexpr std::array kDropped = {
    "script"sv, "style"sv, "noscript"sv, "iframe"sv, "frame"sv, "frameset"sv, "object"sv, "embed"sv, "applet"sv,
    "form"sv, "input"sv, "button"sv, "select"sv, "textarea"sv, "option"sv, "svg"sv, "math"sv, "video"sv, "audio"sv, "source"sv, "track"sv,
    "canvas"sv, "template"sv, "head"sv, "title"sv, "link"sv, "meta"sv, "base"sv, "nav"sv, "dialog"sv, "portal"sv, "param"sv, "map"sv};

// Elements that hold phrasing only, and the blocks that may not stand inside them: a
// block there is unwrapped, so that the book stays valid XHTML.
constexpr std::array kPhrasing = {"p"sv, "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv, "span"sv, "a"sv,
                                  "em"sv, "strong"sv, "b"sv, "i"sv, "u"sv, "s"sv, "sub"sv, "sup"sv, "small"sv,
                                  "mark"sv, "code"sv, "q"sv, "cite"sv, "abbr"sv, "time"sv, "kbd"sv, "var"sv,
                                  "dt"sv, "figcaption"sv, "caption"sv, "pre"sv};
// Some names, such as p and pre, stand in both lists: a p inside a pre loses its tag, while a p
// inside li or blockquote keeps it, as those two are not in kPhrasing.
constexpr std::array kBlocks = {"p"sv, "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv, "blockquote"sv,
                                "ul"sv, "ol"sv, "li"sv, "dl"sv, "dt"sv, "dd"sv, "pre"sv, "hr"sv, "figure"sv,
                                "figcaption"sv, "table"sv, "thead"sv, "tbody"sv, "tfoot"sv, "tr"sv, "th"sv,
                                "td"sv, "caption"sv, "div"sv, "section"sv, "article"sv, "aside"sv,
                                "header"sv, "footer"sv, "main"sv};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Just the text is lowered, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\f") - first + 1));
}

// Lets through mailto, http and https. The scheme is tested after resolving, so a relative address
// passes if the base makes it a web address; without a base, "notes.html" has no scheme and gives
// none. Links within the page, such as "#top", give none too.
std::optional<std::string> link_target(std::string_view href, std::string_view base) {
  const std::string h = trimmed(href);
  if (starts_with_ci(h, "mailto:")) return h;
  if (h.empty() || h.front() == '#') return std::nullopt;
  const std::string resolved = base.empty() ? h : resolve_address(h, base);
  if (starts_with_ci(resolved, "http://") || starts_with_ci(resolved, "https://")) return resolved;
  return std::nullopt;
}

// Embedded pictures pass unchanged; the rest follows the rules for links, less the mailto
// addresses that link_target accepts.
std::optional<std::string> picture_source(std::string_view src, std::string_view base) {
  const std::string s = trimmed(src);
  if (starts_with_ci(s, "data:image/")) return s;
  return link_target(s, base).and_then([](std::string t) {
    return starts_with_ci(t, "mailto:") ? std::nullopt : std::optional<std::string>(std::move(t));
  });
}

// xmlSetProp copies the value, so the temporary string may end with the statement.
void set(xmlNode* node, const char* name, const std::string& value) {
  xmlSetProp(node, x(name), x(epub::xml_text(value).c_str()));
}

}  // namespace

// The input must be UTF-8 already: the encoding given here overrides a charset named in the
// markup. Broken markup is repaired where possible, NONET keeps the parser off the network, and an
// error means that no tree came out.
std::expected<epub::XmlDoc, std::string> parse_html(std::string_view html) {
  const std::string text = epub::xml_text(html);
  epub::XmlDoc doc(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER |
                                      HTML_PARSE_NOBLANKS));
  if (!doc) return std::unexpected(std::string("the markup could not be read"));
  return doc;
}

// Falls back to the root when there is no body, and gives null for a document without a root,
// which a caller must check before copy_clean. The node still belongs to `doc`.
xmlNode* body_of(xmlDoc* doc) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return nullptr;
  const auto bodies = epub::elements_named(root, "body");
  return bodies.empty() ? root : bodies.front();
}

// Copies the children of `from`, not `from` itself, and appends them to `to`, which must belong to
// a document. If `pictures` is given, it decides each picture's source in place of picture_source.
void copy_clean(const xmlNode* from, xmlNode* to, std::string_view base, const PictureMap* pictures) {
  for (const xmlNode* c = from->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      const std::string text = epub::xml_text(reinterpret_cast<const char*>(c->content ? c->content : x("")));
      // xmlNewDocText takes the text literally, so & and < need no escaping here. xmlAddChild may
      // merge the new node into a text node before it and free it, so its pointer must not be
      // kept.
      if (!text.empty()) xmlAddChild(to, xmlNewDocText(to->doc, x(text.c_str())));
      continue;
    }
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string name = lower(epub::local_name(c));
    if (among(kDropped, name)) continue;
    // The parent is taken from the copy, not from the source, because unwrapped elements in
    // between are gone there: an li in an unknown tag inside ul still counts as a child of ul.
    const std::string parent = lower(epub::local_name(to));
    // For <span><div><p>a</p></div></span> the div is unwrapped into the span, then the p is
    // tested against that same span and unwrapped too, which leaves <span>a</span>.
    const bool misplaced = (among(kPhrasing, parent) && among(kBlocks, name)) ||
                           (name == "li" && parent != "ul" && parent != "ol") ||
                           ((name == "dt" || name == "dd") && parent != "dl") ||
                           (name == "figcaption" && parent != "figure") ||
                           ((name == "tr" || name == "td" || name == "th" || name == "thead" || name == "tbody" ||
                             name == "tfoot" || name == "caption") &&
                            parent != "table" && parent != "thead" && parent != "tbody" && parent != "tfoot" &&
                            parent != "tr");
    if (!among(kKept, name) || misplaced) {
      copy_clean(c, to, base, pictures);  // unknown or misplaced wrappers give their content
      continue;
    }
    if (name == "img") {
      const auto src = epub::attribute(c, "src").and_then([&](const std::string& s) {
        return pictures ? (*pictures)(s) : picture_source(s, base);
      });
      // Without a usable source the picture is left out together with its alt text.
      if (!src) continue;
      xmlNode* img = epub::add_element(to, "img");
      set(img, "src", *src);
      set(img, "alt", epub::attribute(c, "alt").value_or(""));
      continue;
    }
    if (name == "a") {
      const auto href = epub::attribute(c, "href").and_then([&](const std::string& h) { return link_target(h, base); });
      // A link without a usable target keeps its content and loses just the tag.
      if (!href) {
        copy_clean(c, to, base, pictures);
        continue;
      }
      xmlNode* a = epub::add_element(to, "a");
      set(a, "href", *href);
      copy_clean(c, a, base, pictures);
      continue;
    }
    // The new element starts without attributes, so class, style, id and event handlers of the
    // source do not reach the copy.
    xmlNode* element = epub::add_element(to, name.c_str());
    for (const char* attr : {"colspan", "rowspan"}) {
      if (name != "td" && name != "th") break;
      const auto value = epub::attribute(c, attr);
      // Takes plain digits: "2" passes, "-1" and "50%" do not. The empty test is needed because
      // all_of is true for an empty string.
      if (value && !value->empty() && std::ranges::all_of(*value, [](unsigned char ch) { return std::isdigit(ch); }))
        set(element, attr, *value);
    }
    copy_clean(c, element, base, pictures);
  }
}

// Goes by level before position: with an h2 "Notes" ahead of an h1 "Title", the result is "Title".
// Blank headings are passed over, and with none left the result is empty.
std::string first_heading(xmlNode* root) {
  for (const char* level : {"h1", "h2", "h3"}) {
    for (xmlNode* h : epub::elements_named(root, level)) {
      std::string text = trimmed(epub::text_content(h));
      if (!text.empty()) return text;
    }
  }
  return {};
}

std::string visible_text(xmlNode* root) { return epub::text_content(root); }

// Counts the places where a run of non-space bytes starts: " ab  c" has two, at a and at c. The
// bytes are read as unsigned char, since std::isspace is undefined for negative values.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (const unsigned char c : text) {
    const bool space = std::isspace(c) != 0;
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace engine::collect
