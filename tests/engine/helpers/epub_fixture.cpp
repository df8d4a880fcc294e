#include "helpers/epub_fixture.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "util/zip.hpp"

namespace testsupport {

std::string fixture_paragraph(int chapter, int paragraph) {
  return fmt::format("Chapter {}, paragraph {}: the <i>quiet</i> river &amp; the hills.", chapter, paragraph);
}

FixtureBook numbered_book(int chapters, int paragraphs) {
  FixtureBook book;
  for (int c = 1; c <= chapters; ++c) {
    FixtureChapter ch;
    ch.id = fmt::format("ch{:02}", c);
    ch.file = fmt::format("text/ch{:02}.xhtml", c);
    ch.title = fmt::format("Chapter {}", c);
    for (int p = 1; p <= paragraphs; ++p) ch.paragraphs.push_back(fixture_paragraph(c, p));
    book.chapters.push_back(std::move(ch));
  }
  return book;
}

void write_fixture_epub(const std::filesystem::path& path, const FixtureBook& book) {
  auto writer = util::ZipWriter::create(path);
  if (!writer) throw std::runtime_error(writer.error());
  const auto add = [&](std::string name, std::string text, bool store = false) {
    if (auto added = writer->add(name, std::move(text), store); !added) throw std::runtime_error(added.error());
  };
  add("mimetype", "application/epub+zip", true);
  add("META-INF/container.xml",
      R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
      R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)");
  std::string manifest = R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
  std::string spine;
  std::string nav_items;
  for (const FixtureChapter& c : book.chapters) {
    manifest += fmt::format(R"(<item id="{}" href="{}" media-type="application/xhtml+xml"/>)", c.id, c.file);
    spine += fmt::format(R"(<itemref idref="{}"/>)", c.id);
    nav_items += fmt::format(R"(<li><a href="{}">{}</a></li>)", c.file, c.title);
    std::string body;
    for (const std::string& p : c.paragraphs) body += "<p>" + p + "</p>\n";
    add("OEBPS/" + c.file,
        fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
                    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                    "lang=\"{0}\" xml:lang=\"{0}\">\n<head><title>{1}</title></head>\n<body{2}>\n<h1>{1}</h1>\n{3}</body>\n</html>\n",
                    book.language, c.title,
                    c.epub_type.empty() ? std::string() : fmt::format(" epub:type=\"{}\"", c.epub_type), body));
  }
  add("OEBPS/nav.xhtml",
      fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                  "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>"
                  "<nav epub:type=\"toc\"><h1>Contents</h1><ol>{}</ol></nav></body></html>\n",
                  nav_items));
  add("OEBPS/content.opf",
      fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
                  "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"uid\">urn:uuid:"
                  "0d0c7e36-3f3c-4a57-9bd4-0b5ad4f1c001</dc:identifier><dc:title>{}</dc:title><dc:creator>{}</dc:creator>"
                  "<dc:language>{}</dc:language></metadata><manifest>{}</manifest><spine>{}</spine></package>\n",
                  book.title, book.author, book.language, manifest, spine));
  if (auto closed = writer->close(); !closed) throw std::runtime_error(closed.error());
}

}  // namespace testsupport
