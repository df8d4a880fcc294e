/*
 * Rewrites an EPUB archive so that the text of its spine chapters sits in numbered koboSpan
 * elements. convert reads the package, sends each chapter through kobo_chapter and copies the
 * other entries across. kobo_chapter parses the markup, walks the first body with one Numbering
 * shared by wrap_children and wrap_text, and then adds the column divs. sentences does the
 * splitting and returns views into the caller's text, which must outlive them. Failures travel up
 * as strings until run turns them into JSON.
 */
#include "engine/kepub/kepub.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/zip.hpp"
#include "engine/epub/package.hpp"
#include "engine/epub/xml.hpp"

namespace engine::kepub {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kMimetype = "application/epub+zip";
constexpr std::string_view kXhtmlType = "application/xhtml+xml";
constexpr std::string_view kUsage = "usage: kepub <source> <target>";

// Whole: their text is not ours to cut (ruby's base and reading must stay paired,
// and the rest is not prose).
constexpr std::array<std::string_view, 12> kUntouched = {"ruby",   "script", "style",    "svg",   "math",   "textarea",
                                                         "select", "option", "template", "video", "audio",  "object"};
// Elements whose own text may not hold a span.
constexpr std::array<std::string_view, 14> kNoPhrasing = {"html", "head",  "ul",    "ol",    "dl",     "table", "thead",
                                                          "tbody", "tfoot", "tr",   "colgroup", "menu", "hgroup", "picture"};
// Each one starts a new paragraph number.
constexpr std::array<std::string_view, 22> kBlocks = {
    "p",  "h1",  "h2",  "h3",         "h4",         "h5",      "h6",    "li",     "dt",  "dd",     "td",
    "th", "pre", "div", "blockquote", "figcaption", "caption", "aside", "section", "nav", "header", "footer"};

bool one_of(std::string_view name, auto const& list) { return std::ranges::find(list, name) != list.end(); }

bool closing(char32_t c) {
  return c == '"' || c == '\'' || c == U'\u201D' || c == U'\u2019' || c == U'\u00BB' || c == ')' || c == U'\uFF09' ||
         c == U'\u300D' || c == U'\u300F' || c == ']';
}
bool terminal(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == U'\u2026' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}
// Full-width stops end a sentence without a blank after them.
bool wide_terminal(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }
bool blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == U'\u00A0' || c == U'\u3000'; }

// Decodes one UTF-8 character at `i`; invalid bytes count as one character each.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. For U+3002 (E3 80 82), E3 >> 4 is 14, so len is 3; the mask
  // 0x7F >> 3 keeps 3, and two rounds of six bits make 0x3002.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, so i never passes the end.
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// Both numbers go into the span id, so one object must run through the whole body by reference; a
// fresh one halfway would repeat ids.
struct Numbering {
  int paragraph = 0;
  int sentence = 0;
};

xmlNode* kobo_span(xmlDoc* doc, xmlNs* ns, const Numbering& n, std::string_view text) {
  xmlNode* span = xmlNewDocNode(doc, ns, BAD_CAST "span", nullptr);
  xmlNewProp(span, BAD_CAST "class", BAD_CAST "koboSpan");
  xmlNewProp(span, BAD_CAST "id", BAD_CAST fmt::format("kobo.{}.{}", n.paragraph, n.sentence).c_str());
  // The text is added as a node of its own because the content argument of xmlNewDocNode is parsed
  // for entities, while this call takes it raw.
  xmlAddChild(span, xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size())));
  return span;
}

void wrap_text(xmlNode* text, Numbering& n) {
  const std::string content(reinterpret_cast<const char*>(text->content ? text->content : BAD_CAST ""));
  // Layout whitespace between elements stays bare and uses up no number. A no-break space is not
  // in this list, so a text holding just that gets a span.
  if (std::ranges::all_of(content, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) return;
  if (n.paragraph == 0) n.paragraph = 1;
  xmlNs* ns = text->parent ? text->parent->ns : nullptr;
  for (const std::string_view piece : sentences(content)) {
    ++n.sentence;
    xmlAddPrevSibling(text, kobo_span(text->doc, ns, n, piece));
  }
  // The old node marks the place where the spans go in, so it can be removed only after the loop.
  xmlUnlinkNode(text);
  xmlFreeNode(text);
}

void wrap_children(xmlNode* parent, Numbering& n) {
  const bool phrasing = !one_of(epub::local_name(parent), kNoPhrasing);
  for (xmlNode* child = parent->children; child;) {
    // Read first, because wrap_text may free child. The new spans land before child, so this walk
    // does not meet them and wrap them again.
    xmlNode* next = child->next;
    if (child->type == XML_TEXT_NODE) {
      if (phrasing) wrap_text(child, n);
    } else if (child->type == XML_ELEMENT_NODE) {
      const std::string_view name = epub::local_name(child);
      if (!one_of(name, kUntouched)) {
        // The number is not put back after a nested block. A div holding "A.", a paragraph "B."
        // and then "C." gives 1.1, 2.1 and 2.2 when it comes first in the body. Inline elements
        // carry on the current count.
        if (one_of(name, kBlocks)) {
          ++n.paragraph;
          n.sentence = 0;
        }
        wrap_children(child, n);
      }
    }
    child = next;
  }
}

// The reader lays pages out inside these two.
void add_columns(xmlNode* body) {
  xmlNode* columns = xmlNewDocNode(body->doc, body->ns, BAD_CAST "div", nullptr);
  xmlNewProp(columns, BAD_CAST "id", BAD_CAST "book-columns");
  xmlNode* inner = xmlNewDocNode(body->doc, body->ns, BAD_CAST "div", nullptr);
  xmlNewProp(inner, BAD_CAST "id", BAD_CAST "book-inner");
  xmlAddChild(columns, inner);
  for (xmlNode* child = body->children; child;) {
    xmlNode* next = child->next;
    xmlUnlinkNode(child);
    xmlAddChild(inner, child);
    child = next;
  }
  // Attached after the loop: as a child of body any earlier, columns would be reached by the walk
  // and moved into its own inner div.
  xmlAddChild(body, columns);
}

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

}  // namespace

std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_char(text, i);
    if (!terminal(c)) continue;
    // Runs of stops ("?!", "...") and closing quotes belong to the sentence they end.
    std::size_t end = i;
    // j reads ahead, and end follows only over characters that belong to the sentence.
    for (std::size_t j = end; j < text.size();) {
      const char32_t d = next_char(text, j);
      if (!terminal(d) && !closing(d)) break;
      end = j;
    }
    std::size_t after = end;
    bool blanks = false;
    for (std::size_t j = after; j < text.size();) {
      const char32_t d = next_char(text, j);
      if (!blank(d)) break;
      after = j;
      blanks = true;
    }
    i = end;
    // A narrow stop with text right behind it does not cut: in "3.14" the scan goes on after the
    // point. "One. Two" is cut after the blank, and a run that starts with a full-width stop is
    // cut even without one.
    if (!blanks && after < text.size() && !wide_terminal(c)) continue;
    out.push_back(text.substr(start, after - start));
    start = i = after;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::expected<std::string, std::string> kobo_chapter(std::string_view xhtml) {
  auto doc = epub::parse_xhtml(xhtml);
  if (!doc) return std::unexpected(doc.error());
  xmlNode* root = xmlDocGetRootElement(doc->get());
  const auto bodies = root ? epub::elements_named(root, "body") : std::vector<xmlNode*>{};
  if (bodies.empty()) return epub::write_xhtml(doc->get());
  Numbering n;
  wrap_children(bodies.front(), n);
  // Must follow the wrapping: the two divs count as blocks, and walking them would push the first
  // paragraph number up by two.
  add_columns(bodies.front());
  return epub::write_xhtml(doc->get());
}

std::expected<void, std::string> convert(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto zip = util::ZipReader::open(source);
  if (!zip) return std::unexpected(zip.error());
  auto package = epub::read_package(*zip);
  if (!package) return std::unexpected(package.error());
  std::vector<std::string> chapters;
  // Spine ids without a manifest item, items of another type and the navigation document are not
  // collected, so their entries are copied unchanged.
  for (const std::string& id : package->spine) {
    const epub::ManifestItem* item = package->item(id);
    if (item && item->media_type == kXhtmlType && !item->properties.contains("nav")) chapters.push_back(item->path);
  }
  // Created only after the package has been read, so a source that fails before this point leaves
  // the target untouched.
  auto writer = util::ZipWriter::create(target);
  if (!writer) return std::unexpected(writer.error());
  // EPUB wants this entry first and uncompressed, so it is written before the loop, which then
  // skips the source's own.
  if (auto added = writer->add("mimetype", std::string(kMimetype), /*store=*/true); !added) return added;
  for (const std::string& name : zip->names()) {
    if (name == "mimetype") continue;
    std::expected<void, std::string> added;
    if (std::ranges::find(chapters, name) != chapters.end()) {
      auto text = zip->read(name);
      if (!text) return std::unexpected(text.error());
      auto kobo = kobo_chapter(*text);
      // A chapter that cannot be read as markup goes over as it is.
      added = kobo ? writer->add(name, std::move(*kobo)) : writer->copy(*zip, name);
    } else {
      added = writer->copy(*zip, name);
    }
    if (!added) return added;
  }
  return writer->close();
}

json run(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1].empty() || args[2].empty()) return failure(std::string(kUsage));
  if (auto done = convert(args[1], args[2]); !done) return failure(done.error());
  return json{{"ok", true}};
}

}  // namespace engine::kepub
