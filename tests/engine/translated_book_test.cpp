// A book with what readers follow and look at (notes and their back-links, links
// between chapters, ids, pictures, line breaks, emphasis, a contents page) translated
// end to end, then held to the EPUB checker and compared element by element.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/identifier.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/output_epub.hpp"
#include "helpers/engine_setup.hpp"
#include "support/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// One drawing serves all three pictures of the first chapter, so a single archive entry and a
// single manifest item cover them.
constexpr std::string_view kPicture =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>";

// Builds the source book in memory. Its links must keep resolving: notes.xhtml#n1 and ch1.xhtml#r1
// point at each other's passages, ch1 leads to ch2.xhtml#c2 and ch2 back to ch1.xhtml#p1. Renaming
// an id on one side alone makes the source itself fail the checker, and the tests then stop
// meaning anything.
testsupport::FixtureEpub linked_book() {
  testsupport::FixtureEpub book;
  book.title = "The Mill Book";
  // The ids ch1, ch2 and notes are repeated in the commands the tests send, and the words reappear
  // there in capitals after "[FAKE] ", so a change to a heading, label or description here has to
  // be made in the expectations too. The notes have no heading, which leaves their label as the
  // one source for a title.
  book.chapters = {
      {"ch1", "ch1.xhtml", "The First Chapter",
       "<h1 id=\"c1\">The First Chapter</h1>"
       "<p id=\"p1\">The river ran<a id=\"r1\" href=\"notes.xhtml#n1\" epub:type=\"noteref\">1</a> past the "
       "<a href=\"ch2.xhtml#c2\">second chapter</a>,<br/>and the <em>quiet</em> mill "
       "<img src=\"images/mill.svg\" alt=\"the mill\"/> stood <strong>still</strong>.</p>"
       "<p class=\"after\">Another day with <i>rain</i> and <span class=\"small\" id=\"s1\">a small voice</span>"
       "<img src=\"images/mill.svg\" alt=\"\"/>.</p>"
       "<figure><img src=\"images/mill.svg\" alt=\"the mill at night\" title=\"drawn by the miller\"/>"
       "<figcaption>The mill</figcaption></figure>",
       ""},
      {"ch2", "ch2.xhtml", "The Second Chapter",
       "<h1 id=\"c2\">The Second Chapter</h1><p>Back to <a href=\"ch1.xhtml#p1\">the start</a> of it all.</p>", ""},
      {"notes", "notes.xhtml", "Notes",
       "<aside epub:type=\"footnote\" id=\"n1\"><p><a href=\"ch1.xhtml#r1\">1</a> The mill was older than the river.</p>"
       "</aside>",
       ""},
  };
  // The navigation page and the picture belong to no chapter, so they are listed by hand; a
  // picture that chapters use but the manifest leaves out is an error to the checker.
  std::string manifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                         "<item id=\"mill\" href=\"images/mill.svg\" media-type=\"image/svg+xml\"/>";
  std::string spine;
  // A chapter's id is both its manifest id and its spine reference, so the reading order is the
  // order of the vector.
  for (const auto& c : book.chapters) {
    manifest += "<item id=\"" + c.id + "\" href=\"" + c.file + "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + c.id + "\"/>";
  }
  // The unique-identifier attribute names the dc element with id "uid", the link package_identity
  // follows. The urn is repeated as a literal in two tests. There is no dc:source here, so one
  // found in an output was put there by the translation.
  book.package_opf =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\" xml:lang=\"en\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"uid\">urn:uuid:6f1c2d3e-0000-4000-8000-000000000001</dc:identifier>"
      "<dc:title>The Mill Book</dc:title><dc:creator>Ann Author</dc:creator><dc:language>en</dc:language>"
      "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta></metadata>"
      "<manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
  // The entry lies beside the chapters' folder root: their "images/mill.svg" resolves against
  // OEBPS/.
  book.raw_entries.emplace_back("OEBPS/images/mill.svg", std::string(kPicture));
  return book;
}

// Debian's epubcheck is a jar that runs by itself only where the kernel knows jars.
constexpr const char* kCheckerJar = "/usr/share/java/epubcheck.jar";

// The checker's error and fatal message ids with their locations' files.
std::multiset<std::string> checker_errors(const fs::path& epub, const fs::path& report) {
  // The single quotes keep paths with spaces whole in the shell; a path must not hold a single
  // quote itself. What the checker prints is dropped, since the findings are read from the JSON
  // report.
  const std::string command = std::string("java -jar ") + kCheckerJar + " '" + epub.string() + "' --json '" +
                              report.string() + "' >/dev/null 2>&1";
  std::system(command.c_str());
  std::ifstream in(report);
  // Parsing with exceptions off turns a missing or broken report into a value that is no object,
  // so the test fails with a message instead of a throw.
  const json r = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  EXPECT_TRUE(r.is_object()) << "epubcheck wrote no report for " << epub;
  std::multiset<std::string> out;
  // EXPECT_TRUE does not leave the function, so this return keeps the loop from reading a report
  // that is not there. The failure is already recorded, though the caller gets an empty set.
  if (!r.is_object()) return out;
  for (const json& m : r.value("messages", json::array())) {
    const std::string severity = m.value("severity", "");
    if (severity != "ERROR" && severity != "FATAL") continue;
    std::string where;
    // Only the path of a location goes into the text, not its line or column: translated words
    // move positions, and the same error must still compare equal between source and output.
    for (const json& l : m.value("locations", json::array())) where += " " + l.value("path", "");
    out.insert(m.value("ID", "") + where + ": " + m.value("message", ""));
  }
  return out;
}

// Every element of every block with its attributes, by chapter entry.
std::map<std::string, std::multiset<std::string>> inline_elements(const fs::path& epub, bool originals_too) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip);
  std::map<std::string, std::multiset<std::string>> out;
  for (const std::string& name : zip->names()) {
    // The navigation page is left out because its labels are looked at separately; what remains
    // are the chapters.
    if (!name.starts_with("OEBPS/") || !name.ends_with(".xhtml") || name.ends_with("nav.xhtml")) continue;
    auto doc = engine::epub::parse_xhtml(*zip->read(name));
    for (xmlNode* block : engine::epub::segment(doc->get())) {
      // In a bilingual book the original stands beside its translation. Counting both would double
      // the elements of a translated passage and never match the source.
      if (!originals_too && engine::epub::attribute(block, "class").value_or("").find("tarno-original") != std::string::npos)
        continue;
      // The lambda is handed itself as its first argument, as it cannot name itself to recurse. It
      // records descendants of the block, not the block's own tag or attributes, so a class added
      // to a paragraph makes no difference here.
      const auto visit = [&](auto&& self, xmlNode* n) -> void {
        for (xmlNode* c = n->children; c; c = c->next) {
          // Text nodes are passed over, which lets the words change while the elements around them
          // must not.
          if (c->type != XML_ELEMENT_NODE) continue;
          if (engine::epub::attribute(c, "class").value_or("").find("tarno-original") != std::string::npos) continue;
          const std::string_view local = engine::epub::local_name(c);
          std::string sig(local);
          // Attributes are joined in document order, so the small voice's element reads "span
          // class=small id=s1". A lost, changed or reordered attribute gives another signature.
          for (xmlAttr* a = c->properties; a; a = a->next) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
            std::string value = reinterpret_cast<const char*>(v);
            xmlFree(v);
            // A picture's description is translated: whether it has one is what must hold.
            const std::string attr = reinterpret_cast<const char*>(a->name);
            // Both alt="the mill" and alt="[FAKE] THE MILL" become "(words)", while alt="" stays
            // empty. A description that vanished or was made up for a bare picture therefore still
            // shows.
            if (local == "img" && (attr == "alt" || attr == "title")) value = value.empty() ? "" : "(words)";
            sig += " " + attr + "=" + value;
          }
          // A multiset ignores the order of elements, which a translation may change, but keeps
          // their number, so losing one of two equal elements is noticed.
          out[name].insert(sig);
          self(self, c);
        }
      };
      visit(visit, block);
    }
  }
  return out;
}

TEST(TranslatedBook, TheLinkedBookComesOutWholeValidAndWithItsContentsTranslated) {
  // A missing checker fails the test rather than skipping it, so the validity check cannot drop
  // out unnoticed.
  ASSERT_TRUE(fs::exists(kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::EngineSetup s;
  testsupport::write_epub(s.epub, linked_book());
  testsupport::EngineProcess engine(s.env());
  const auto source_errors = checker_errors(s.epub, s.dir.path() / "source.json");
  // The message is built only when the expectation fails, that is when the set has a first element
  // to show.
  EXPECT_TRUE(source_errors.empty()) << "the fixture is a valid book: " << *source_errors.begin();
  const auto source_elements = inline_elements(s.epub, false);
  // Without this, two empty maps would compare equal further down and prove nothing.
  ASSERT_FALSE(source_elements.empty());

  for (const bool bilingual : {false, true}) {
    const std::string job = bilingual ? "job-bilingual" : "job-plain";
    const fs::path output = s.dir.path() / (job + ".epub");
    json line = json::parse(testsupport::start_line(job, "gpt-5.4-mini", s.epub.string()));
    line["output_path"] = output.string();
    // Chapters already translated are reused by later jobs on the same book. Naming all three
    // makes the bilingual pass ask again instead of living off the plain one.
    line["retranslate_chapter_ids"] = {"ch1", "ch2", "notes"};
    if (bilingual) line["bilingual_mode"] = true;
    engine.send(line.dump());
    const auto row = testsupport::wait_for_status(s.db, job, "complete", 30s);
    ASSERT_TRUE(row) << job << ": " << testsupport::read_job(s.db, job)->error.value_or("");

    for (const std::string& e : checker_errors(output, s.dir.path() / (job + ".json")))
      EXPECT_TRUE(source_errors.contains(e)) << job << ": the output has an error the source has not: " << e;
    // The originals are filtered out of the output, so one source map is the yardstick for the
    // plain and the bilingual book alike.
    EXPECT_EQ(inline_elements(output, false), source_elements) << job << ": every inline element is kept as it was";

    auto zip = util::ZipReader::open(output);
    const std::string nav = *zip->read("OEBPS/nav.xhtml");
    EXPECT_THAT(nav, testing::HasSubstr(">[FAKE] THE FIRST CHAPTER</a>")) << "a heading's translation";
    EXPECT_THAT(nav, testing::HasSubstr(">[FAKE] NOTES</a>")) << "a label of its own, translated";
    EXPECT_THAT(*zip->read("OEBPS/content.opf"), testing::HasSubstr("xml:lang=\"de\""));
    // The leading space matters: "xml:lang=" has a colon before "lang" and does not match, while a
    // bare lang attribute, which belongs to XHTML and not to the package document, would.
    EXPECT_THAT(*zip->read("OEBPS/content.opf"), testing::Not(testing::HasSubstr(" lang=")));
    const std::string chapter = *zip->read("OEBPS/ch1.xhtml");
    EXPECT_THAT(chapter, testing::HasSubstr("<title>[FAKE] THE FIRST CHAPTER</title>"));
    EXPECT_THAT(chapter, testing::HasSubstr("alt=\"[FAKE] THE MILL\"")) << "a picture inside a passage";
    EXPECT_THAT(chapter, testing::HasSubstr("alt=\"[FAKE] THE MILL AT NIGHT\" title=\"[FAKE] DRAWN BY THE MILLER\""))
        << "a picture of its own";
    EXPECT_THAT(chapter, testing::HasSubstr("alt=\"\"")) << "an empty description stays empty";
    EXPECT_THAT(*zip->read("OEBPS/ch2.xhtml"), testing::HasSubstr("<title>[FAKE] THE SECOND CHAPTER</title>"));
    if (bilingual) {
      // The mark is added after the paragraph's own class "after", which is why inline_elements
      // searches the class for it instead of comparing the whole value.
      EXPECT_THAT(chapter, testing::HasSubstr("class=\"after tarno-original\"")) << "the original keeps its class";
    }
  }
}

// The package's unique identifier and the text of the dc element it names.
std::pair<std::string, std::string> package_identity(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  auto doc = engine::epub::parse_xml(*zip->read("OEBPS/content.opf"));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  const std::string uid = engine::epub::attribute(root, "unique-identifier").value_or("");
  std::string identifier;
  std::string source;
  // A package may carry several identifiers; the one whose id equals the package's
  // unique-identifier counts. Where nothing matches, the string stays empty.
  for (xmlNode* n : engine::epub::elements_named(root, "identifier")) {
    if (engine::epub::attribute(n, "id") == uid) identifier = engine::epub::text_content(n);
  }
  for (xmlNode* n : engine::epub::elements_named(root, "source")) source = engine::epub::text_content(n);
  return {identifier, source};
}

TEST(TranslatedBook, ATranslationIsAnEditionOfItsOwnTheSameForTheSameTargetAndMode) {
  testsupport::EngineSetup s;
  testsupport::write_epub(s.epub, linked_book());
  testsupport::EngineProcess engine(s.env());
  const std::string source_identifier = package_identity(s.epub).first;
  // Pins the starting point, so that the later inequality compares with the real source identifier
  // and not with an empty string.
  ASSERT_EQ(source_identifier, "urn:uuid:6f1c2d3e-0000-4000-8000-000000000001");

  // Runs one job to its end and returns the identity of its book. Each job writes a file named
  // after itself, and the wait makes the four calls follow one another.
  const auto translate = [&](const std::string& job, const std::string& target, bool bilingual) {
    const fs::path output = s.dir.path() / (job + ".epub");
    json line = json::parse(testsupport::start_line(job, "gpt-5.4-mini", s.epub.string()));
    line["output_path"] = output.string();
    line["target"] = target;
    line["retranslate_chapter_ids"] = {"ch1", "ch2", "notes"};
    if (bilingual) line["bilingual_mode"] = true;
    engine.send(line.dump());
    // An EXPECT, because the ASSERT macros need a function that returns void and this lambda
    // returns a pair.
    EXPECT_TRUE(testsupport::wait_for_status(s.db, job, "complete", 30s)) << job;
    return package_identity(output);
  };
  const auto first = translate("first", "German", false);
  const auto again = translate("again", "German", false);
  const auto french = translate("french", "French", false);
  const auto both = translate("both", "German", true);

  // The third group starts with the version digit 5 and the fourth with 8, 9, a or b, the variant
  // bits of a name-based UUID.
  EXPECT_THAT(first.first, testing::MatchesRegex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(first.first, source_identifier);
  EXPECT_EQ(again.first, first.first) << "a second run makes the same edition";
  EXPECT_NE(french.first, first.first);
  EXPECT_NE(both.first, first.first) << "a bilingual book is another edition";
  for (const auto& edition : {first, again, french, both})
    EXPECT_EQ(edition.second, source_identifier) << "the source is recorded";
}

}  // namespace

namespace {

TEST(TranslatedBook, NameBasedIdentifiersAreVersionFiveUuids) {
  const auto digest = engine::epub::sha1("abc");
  // "abc" is the standard SHA-1 test input, whose digest runs from a9 to 9d; checking index 0 and
  // index 19 covers both ends of the twenty bytes.
  EXPECT_EQ(digest[0], 0xa9);
  EXPECT_EQ(digest[19], 0x9d);
  // The DNS name space and a name whose identifier is published.
  const engine::epub::Uuid dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                  0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The name space's bytes are hashed ahead of the name, then version and variant are written over
  // the hash: the 5 in "5372" and the 9 in "9b90".
  EXPECT_EQ(engine::epub::name_uuid(dns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

// Fonts obfuscated with the book's identifier as their key: the key changes with it.
std::string obfuscated(std::string bytes, std::string_view identifier) {
  // The twenty-byte digest is repeated over the first 1040 bytes, 52 rounds of it, and the rest
  // stays as it is. XOR undoes itself, so the same function with the same identifier also restores
  // the font.
  const auto key = engine::epub::sha1(identifier);
  for (std::size_t i = 0; i < bytes.size() && i < 1040; ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % 20]);
  return bytes;
}

TEST(TranslatedBook, ObfuscatedFontsAreKeyedToTheNewIdentifier) {
  testsupport::EngineSetup s;
  testsupport::FixtureEpub book = linked_book();
  std::string font;
  // At 3000 bytes the font reaches well past the 1040 that are scrambled, so both the changed and
  // the untouched part are tested. The pattern repeats every 251 bytes, out of step with the key's
  // 20, which makes a shifted key visible.
  for (int i = 0; i < 3000; ++i) font += static_cast<char>(i * 7 % 251);
  const std::string source_id = "urn:uuid:6f1c2d3e-0000-4000-8000-000000000001";
  book.raw_entries.emplace_back("OEBPS/fonts/body.otf", obfuscated(font, source_id));
  // The font's entry and its algorithm are declared here; this is what tells a reader of the
  // archive that the bytes need the identifier to be restored.
  book.raw_entries.emplace_back(
      "META-INF/encryption.xml",
      "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
      "<enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
      "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/body.otf\"/></enc:CipherData>"
      "</enc:EncryptedData></encryption>");
  testsupport::write_epub(s.epub, book);
  auto zip = util::ZipReader::open(s.epub);
  ASSERT_TRUE(zip);
  auto source = engine::epub::read_book(*zip);
  ASSERT_TRUE(source) << source.error();

  // The writer is called directly, with no engine process or provider. The structure only points
  // at the book and the archive, so both must outlive the call.
  engine::translate::OutputBook out;
  out.book = &*source;
  out.source = &*zip;
  out.target_tag = "de";
  const fs::path output = s.dir.path() / "out.epub";
  ASSERT_TRUE(engine::translate::write_output_epub(out, output));
  const std::string identifier = package_identity(output).first;
  // With an unchanged identifier the last check would also pass for a font that was merely copied,
  // so the difference has to be certain first.
  ASSERT_NE(identifier, source_id);
  // Undoing the scrambling with the new identifier must give back the plain font, which holds only
  // if the writer took off the old key and put on the new one.
  EXPECT_EQ(obfuscated(*util::ZipReader::open(output)->read("OEBPS/fonts/body.otf"), identifier), font);
}

}  // namespace
