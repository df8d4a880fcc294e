#pragma once
// A new EPUB 3 book written whole: its chapters given as XHTML documents and its pictures
// as files; the package, the contents page and the container are made here. Every
// document goes through libxml2, so no text the book holds can break its markup.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip.hpp"
#include "engine/epub/xml.hpp"

namespace engine::epub {

struct NewBook {
  std::string identifier;  // the package's unique identifier, e.g. "urn:uuid:…"
  std::string title;
  std::string language;  // "und" when unknown
};

// Text as an XML document may hold it: bytes that are not UTF-8 replaced, control
// characters (but tab and line feed) as spaces.
std::string xml_text(std::string_view text);

// An empty XHTML chapter in `language`, titled `title`; `body` is where its content goes.
struct NewChapter {
  XmlDoc doc;
  xmlNode* body = nullptr;
};
NewChapter new_chapter(std::string_view language, std::string_view title);
// A child element of `parent` in its namespace, holding `text` when given.
xmlNode* add_element(xmlNode* parent, const char* name, std::string_view text = {});
// `epub:type`, as a section's role ("bibliography") or the contents' ("toc").
void set_epub_type(xmlNode* node, const char* value);

class BookWriter {
 public:
  // Nothing appears at `path` until close() succeeds.
  static std::expected<BookWriter, std::string> create(const std::filesystem::path& path, NewBook book);

  // The next chapter in reading order, as text/<id>.xhtml, listed in the contents as `label`.
  std::expected<void, std::string> add_chapter(std::string_view id, std::string_view label, xmlDoc* chapter);
  // images/<name>, read from `file` only when the book is closed: the file must stay until then.
  std::expected<void, std::string> add_picture(std::string_view name, std::string_view media_type,
                                               const std::filesystem::path& file);
  // The same, marked as the book's cover picture.
  std::expected<void, std::string> add_cover(std::string_view name, std::string_view media_type,
                                             const std::filesystem::path& file);
  // How a chapter refers to the picture named `name`.
  static std::string picture_href(std::string_view name);

  // The package (modified now), the contents page and the container, then the archive.
  std::expected<void, std::string> close();

 private:
  struct Item {
    std::string id, href, media_type, label, properties;
  };
  BookWriter(util::ZipWriter zip, NewBook book) : zip_(std::move(zip)), book_(std::move(book)) {}
  std::string package() const;
  std::string contents() const;

  util::ZipWriter zip_;
  NewBook book_;
  std::vector<Item> chapters_, pictures_;
};

}  // namespace engine::epub
