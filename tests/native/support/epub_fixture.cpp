/*
 * Builds small EPUB and ZIP files for tests from a description held in memory. The text helpers
 * turn a book into its chapter pages, its contents page and its package file, and the writers put
 * these into an archive in a fixed order. Overrides and raw entries in the description let a test
 * replace or add parts, for instance to make a malformed book. A failure to write is thrown, so a
 * test does not go on with a broken fixture. A generator for a whole novel and one for filler
 * prose supply repeatable content.
 */
#include "support/epub_fixture.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "common/zip.hpp"

namespace testsupport {

namespace {

constexpr std::string_view kWords[] = {"the",   "old",  "boat",   "drifted", "past",  "a",     "quiet", "village",
                                       "where", "she",  "waited", "for",     "news",  "of",    "her",   "brother",
                                       "and",   "rain", "fell",   "softly",  "on",    "stone", "roofs", "until"};

// The smallest PNG header a picture reader recognises; the pixels do not matter here.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";

// Label and body go in unescaped, so they have to be valid XHTML already. Without a body type the
// attribute is left out altogether rather than written empty.
std::string chapter_xhtml(const EpubFixtureChapter& c) {
  const std::string type = c.body_type.empty() ? std::string() : fmt::format(" epub:type=\"{}\"", c.body_type);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
      "<head><title>{}</title></head><body{}>{}</body></html>",
      c.label, type, c.body);
}

// A chapter with an empty label gets no contents entry but stays in the spine, which gives a book
// with pages its contents do not list.
std::string nav_xhtml(const FixtureEpub& book) {
  std::string items;
  for (const auto& c : book.chapters) {
    if (!c.label.empty()) items += fmt::format("<li><a href=\"{}\">{}</a></li>", c.file, c.label);
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
      "<head><title>Contents</title></head><body><nav epub:type=\"toc\"><ol>{}</ol></nav></body></html>",
      items);
}

// The order of the chapters becomes the reading order. A chapter's id links its manifest item to
// its spine entry, so ids must be unique within a book. The contents page is in the manifest but
// not in the spine.
std::string package_opf(const FixtureEpub& book) {
  std::string manifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
  std::string spine;
  for (const auto& c : book.chapters) {
    manifest += fmt::format("<item id=\"{}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>", c.id, c.file);
    spine += fmt::format("<itemref idref=\"{}\"/>", c.id);
  }
  if (book.cover)
    manifest += "<item id=\"cover-image\" href=\"images/cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>";
  // An absent language writes no element; an empty string would write an empty one.
  const std::string language = book.language ? fmt::format("<dc:language>{}</dc:language>", *book.language) : "";
  const std::string layout =
      book.fixed_layout ? "<meta property=\"rendition:layout\">pre-paginated</meta>" : std::string();
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"uid\">urn:uuid:fixture</dc:identifier><dc:title>{}</dc:title><dc:creator>{}</dc:creator>"
      "{}{}{}</metadata><manifest>{}</manifest><spine>{}</spine></package>",
      book.title, book.author, language, layout, book.extra_metadata, manifest, spine);
}

void write_entries(util::ZipWriter& zip, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [name, bytes] : entries) {
    if (auto added = zip.add(name, bytes); !added) throw std::runtime_error(added.error());
  }
}

}  // namespace

// The same arguments give the same text. Paragraphs hold 60 words and the last one holds the rest,
// so 130 words make 60, 60 and 10. Zero words give an empty string.
std::string prose(std::size_t words, std::string_view seed) {
  std::string out;
  std::size_t in_paragraph = 0;
  for (std::size_t i = 0; i < words; ++i) {
    if (in_paragraph == 0) out += "<p>";
    // The seed stands in for words 5, 102, 199 and so on, counted from 0, so a text shorter than
    // six words does not contain it. Steps of 7 through 24 words visit the whole list before
    // repeating, as the two numbers share no factor; the seed's length shifts the start.
    out += i % 97 == 5 ? std::string(seed) : std::string(kWords[(i * 7 + seed.size()) % std::size(kWords)]);
    ++in_paragraph;
    if (in_paragraph == 60 || i + 1 == words) {
      out += ".</p>";
      in_paragraph = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto zip = util::ZipWriter::create(path);
  if (!zip) throw std::runtime_error(zip.error());
  write_entries(*zip, entries);
  // A ZIP's directory is written at its end, so a failed close means an unreadable archive and
  // must not go unnoticed.
  if (auto closed = zip->close(); !closed) throw std::runtime_error(closed.error());
}

void write_epub(const std::filesystem::path& path, const FixtureEpub& book) {
  auto zip = util::ZipWriter::create(path);
  if (!zip) throw std::runtime_error(zip.error());
  // EPUB requires this entry to be the first in the archive and uncompressed, so it is added
  // before the others are gathered.
  if (auto added = zip->add("mimetype", "application/epub+zip", true); !added) throw std::runtime_error(added.error());
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("META-INF/container.xml",
                       book.container_xml.value_or(
                           "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                           "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                           "</rootfiles></container>"));
  // An override replaces the text but not the place: the package stays at OEBPS/content.opf even
  // if the container file names another path.
  entries.emplace_back("OEBPS/content.opf", book.package_opf.value_or(package_opf(book)));
  entries.emplace_back("OEBPS/nav.xhtml", nav_xhtml(book));
  // Links in the package and contents pages are relative to OEBPS, so the chapter files need that
  // prefix here.
  for (const auto& c : book.chapters) entries.emplace_back("OEBPS/" + c.file, chapter_xhtml(c));
  if (book.cover) entries.emplace_back("OEBPS/images/cover.png", std::string(kPng));
  // Raw entries come last and under their full archive names, without the OEBPS prefix.
  entries.insert(entries.end(), book.raw_entries.begin(), book.raw_entries.end());
  write_entries(*zip, entries);
  if (auto closed = zip->close(); !closed) throw std::runtime_error(closed.error());
}

FixtureEpub novel(std::size_t chapters, std::size_t words_per_chapter) {
  FixtureEpub book;
  book.title = "The River Book";
  book.cover = true;
  book.chapters.push_back({"cover", "cover.xhtml", "Cover", "<div><img src=\"images/cover.png\" alt=\"\"/></div>", "cover"});
  book.chapters.push_back({"titlepage", "title.xhtml", "Title Page",
                           "<h1>The River Book</h1><p>Ann Author</p>", "titlepage"});
  book.chapters.push_back({"copyright", "copyright.xhtml", "Copyright",
                           "<p>Copyright 2024 Ann Author. All rights reserved.</p>", "copyright-page"});
  for (std::size_t i = 1; i <= chapters; ++i) {
    // The seed differs by chapter ("w1", "w2"), which marks the text of each one that is long
    // enough to contain it. The heading comes on top of `words_per_chapter`.
    book.chapters.push_back({fmt::format("ch{:02}", i), fmt::format("chapter{:02}.xhtml", i), fmt::format("Chapter {}", i),
                             fmt::format("<h1>Chapter {}</h1>{}", i, prose(words_per_chapter, fmt::format("w{}", i))), ""});
  }
  // Unlike the front pages, the two closing pages carry no body type, so only their labels, names
  // and text tell them from chapters.
  book.chapters.push_back({"about", "about.xhtml", "About the Author",
                           "<h1>About the Author</h1><p>Ann Author lives by a river and writes books about it.</p>", ""});
  book.chapters.push_back({"alsoby", "alsoby.xhtml", "Also by Ann Author",
                           "<h1>Also by Ann Author</h1><p>The Lake Book</p><p>The Sea Book</p>", ""});
  return book;
}

}  // namespace testsupport
