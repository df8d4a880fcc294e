/*
 * Builds a new EPUB 3 archive and supplies the XML helpers for making chapters. BookWriter writes
 * the mimetype entry in create, then each chapter or picture as it is added, noting an Item for it
 * in chapters_ or pictures_. close turns those lists into the package and the contents page, so it
 * must come last, after everything has been added. Element text and most attribute values pass
 * through xml_text before they reach libxml2.
 */
#include "engine/epub/writer.hpp"

#include <ctime>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "engine/epub/timestamp.hpp"

namespace engine::epub {

namespace {

constexpr std::string_view kMimetype = "application/epub+zip";
constexpr std::string_view kTextFolder = "text/";
constexpr std::string_view kPictureFolder = "images/";
// The other hrefs here are relative to this file's folder. The archive names in BookWriter add
// "OEBPS/" to them, so that prefix and this path must change together.
constexpr std::string_view kPackagePath = "OEBPS/content.opf";
constexpr std::string_view kContentsHref = "nav.xhtml";

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

void set(xmlNode* node, const char* name, std::string_view value) {
  xmlSetProp(node, x(name), x(xml_text(value).c_str()));
}

// A document whose root is `name` in the namespace `ns`.
std::pair<XmlDoc, xmlNode*> new_document(const char* name, const char* ns) {
  // The returned XmlDoc owns the tree, and the root pointer is good only while it lives. The root
  // is made without a namespace because the declaration needs a node to hang on; the null prefix
  // makes it the default one.
  XmlDoc doc(xmlNewDoc(x("1.0")));
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, x(name), nullptr);
  xmlDocSetRootElement(doc.get(), root);
  xmlSetNs(root, xmlNewNs(root, x(ns), nullptr));
  return {std::move(doc), root};
}

}  // namespace

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The formatted time takes 20 characters and a terminating null, well within the buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Invalid UTF-8 is replaced first, so the byte tests below work on valid sequences. A carriage
// return becomes a space like other control characters. The mask 0xFE matches the last bytes BE
// and BF alike, while U+FFFD, which ends in BD, is left alone.
std::string xml_text(std::string_view text) {
  std::string out = util::utf8_lossy(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 && c != '\t' && c != '\n') out[i] = ' ';
    // U+FFFE and U+FFFF are UTF-8 but no XML characters.
    if (c == 0xEF && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(out[i + 2]) & 0xFE) == 0xBE)
      out.replace(i, 3, " ");
  }
  return out;
}

// The child takes its parent's namespace, so callers need not pass one. Empty text is given as
// null, which leaves the element without a text node. xmlNewTextChild escapes markup characters in
// the text.
xmlNode* add_element(xmlNode* parent, const char* name, std::string_view text) {
  const std::string content = xml_text(text);
  return xmlNewTextChild(parent, parent->ns, x(name), text.empty() ? nullptr : x(content.c_str()));
}

// Looks for the namespace declaration from `node` upwards, so the node must already be in a tree
// that declares it, as new_chapter does on its html element.
void set_epub_type(xmlNode* node, const char* value) {
  xmlNewNsProp(node, xmlSearchNsByHref(node->doc, node, x(kEpubNs)), x("type"), x(value));
}

NewChapter new_chapter(std::string_view language, std::string_view title) {
  auto [doc, html] = new_document("html", kXhtmlNs);
  xmlCreateIntSubset(doc.get(), x("html"), nullptr, nullptr);  // set before the root
  xmlNewNs(html, x(kEpubNs), x("epub"));
  set_lang(html, xml_text(language));
  add_element(add_element(html, "head"), "title", title);
  // Moving the document hands over ownership but does not move the tree, so `html` can still be
  // used for the body.
  return {std::move(doc), add_element(html, "body")};
}

std::expected<BookWriter, std::string> BookWriter::create(const std::filesystem::path& path, NewBook book) {
  auto zip = util::ZipWriter::create(path);
  if (!zip) return std::unexpected(zip.error());
  // The mimetype entry comes first and stored: readers know the kind of file by it.
  if (auto added = zip->add("mimetype", std::string(kMimetype), true); !added) return std::unexpected(added.error());
  return BookWriter(std::move(*zip), std::move(book));
}

// The document is serialised at once, so it need not outlive the call. The Item is recorded only
// after the entry was added, which keeps a failed chapter out of the manifest and contents.
std::expected<void, std::string> BookWriter::add_chapter(std::string_view id, std::string_view label,
                                                         xmlDoc* chapter) {
  Item item{std::string(id), fmt::format("{}{}.xhtml", kTextFolder, id), "application/xhtml+xml", std::string(label), {}};
  if (auto added = zip_.add("OEBPS/" + item.href, write_xhtml(chapter)); !added) return added;
  chapters_.push_back(std::move(item));
  return {};
}

std::expected<void, std::string> BookWriter::add_picture(std::string_view name, std::string_view media_type,
                                                         const std::filesystem::path& file) {
  // Ids count from pic0001. A picture that fails to be added is not recorded, so its number goes
  // to the next one.
  Item item{fmt::format("pic{:04}", pictures_.size() + 1), fmt::format("{}{}", kPictureFolder, name),
            std::string(media_type), {}, {}};
  // Pictures are compressed already.
  if (auto added = zip_.add_file("OEBPS/" + item.href, file, true); !added) return added;
  pictures_.push_back(std::move(item));
  return {};
}

std::expected<void, std::string> BookWriter::add_cover(std::string_view name, std::string_view media_type,
                                                       const std::filesystem::path& file) {
  if (auto added = add_picture(name, media_type, file); !added) return added;
  // back() is the picture just added, which holds only because a failed add_picture has already
  // returned.
  pictures_.back().properties = "cover-image";
  return {};
}

// Chapters live in text/, so a picture is one folder up and across: "map.png" gives
// "../images/map.png".
std::string BookWriter::picture_href(std::string_view name) { return fmt::format("../{}{}", kPictureFolder, name); }

// "bookid" appears twice and must match: the package's unique-identifier attribute names the
// dc:identifier element that carries this id.
std::string BookWriter::package() const {
  auto [doc, root] = new_document("package", kOpfNs);
  set(root, "version", "3.0");
  set(root, "unique-identifier", "bookid");
  xmlNode* metadata = add_element(root, "metadata");
  xmlNs* dc = xmlNewNs(metadata, x(kDcNs), x("dc"));
  set(xmlNewTextChild(metadata, dc, x("identifier"), x(xml_text(book_.identifier).c_str())), "id", "bookid");
  xmlNewTextChild(metadata, dc, x("title"), x(xml_text(book_.title).c_str()));
  xmlNewTextChild(metadata, dc, x("language"), x(xml_text(book_.language).c_str()));
  set(add_element(metadata, "meta", utc_timestamp()), "property", "dcterms:modified");

  xmlNode* manifest = add_element(root, "manifest");
  xmlNode* nav = add_element(manifest, "item");
  set(nav, "id", "nav");
  set(nav, "href", kContentsHref);
  set(nav, "media-type", "application/xhtml+xml");
  set(nav, "properties", "nav");
  for (const auto* items : {&chapters_, &pictures_})
    for (const Item& item : *items) {
      xmlNode* entry = add_element(manifest, "item");
      set(entry, "id", item.id);
      set(entry, "href", item.href);
      set(entry, "media-type", item.media_type);
      if (!item.properties.empty()) set(entry, "properties", item.properties);
    }
  xmlNode* spine = add_element(root, "spine");
  // The spine follows chapters_, so the order of the add_chapter calls is the reading order. The
  // contents page is in the manifest but not in the spine.
  for (const Item& chapter : chapters_) set(add_element(spine, "itemref"), "idref", chapter.id);
  return write_xml(doc.get());
}

std::string BookWriter::contents() const {
  NewChapter page = new_chapter(book_.language, book_.title);
  xmlNode* nav = add_element(page.body, "nav");
  set_epub_type(nav, "toc");
  set(nav, "id", "toc");
  add_element(nav, "h1", book_.title);
  xmlNode* list = add_element(nav, "ol");
  // The manifest hrefs serve here unchanged because the contents page lies in the same folder as
  // the package.
  for (const Item& chapter : chapters_) set(add_element(add_element(list, "li"), "a", chapter.label), "href", chapter.href);
  return write_xhtml(page.doc.get());
}

std::expected<void, std::string> BookWriter::close() {
  auto [container, root] = new_document("container", "urn:oasis:names:tc:opendocument:xmlns:container");
  set(root, "version", "1.0");
  xmlNode* rootfile = add_element(add_element(root, "rootfiles"), "rootfile");
  set(rootfile, "full-path", kPackagePath);
  set(rootfile, "media-type", "application/oebps-package+xml");
  // These three are made only now because the package and contents list everything added so far.
  // The pairs are taken by value so that the bytes can be moved into the archive.
  for (auto [name, bytes] : {std::pair{std::string("META-INF/container.xml"), write_xml(container.get())},
                              std::pair{std::string(kPackagePath), package()},
                              std::pair{"OEBPS/" + std::string(kContentsHref), contents()}}) {
    if (auto added = zip_.add(name, std::move(bytes)); !added) return added;
  }
  return zip_.close();
}

}  // namespace engine::epub
