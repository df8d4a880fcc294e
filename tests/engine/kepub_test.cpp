// The engine's Kobo conversion: sentences wrapped, and everything around them kept:
// ruby, verse line breaks, note links and their targets.
#include "engine/kepub/kepub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/epubcheck.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace epub = engine::epub;
using testsupport::TempDir;

// The pieces joined again give the input unchanged, since blanks after a stop stay with the
// sentence before it.
TEST(KepubSentences, CutAfterClosingPunctuationAndKeepEveryCharacter) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // What the table fixes: a closing quote belongs to the sentence it ends; a point with no blank
  // after it, as in 3.14, doesn't cut; a run of marks such as "..." or "?!" cuts once, after its
  // last mark; the East Asian marks cut without a blank. Leading blanks make no piece of their
  // own.
  const Case cases[] = {
      {"One. Two? Three", {"One. ", "Two? ", "Three"}},
      {"He said \u201CStop!\u201D Then left.", {"He said \u201CStop!\u201D ", "Then left."}},
      {"Pi is 3.14 today... Really?! Yes", {"Pi is 3.14 today... ", "Really?! ", "Yes"}},
      {"\u96E8\u3002\u98A8\uFF01\u96EA", {"\u96E8\u3002", "\u98A8\uFF01", "\u96EA"}},
      {"  leading blank. ", {"  leading blank. "}},
      {"no stop at all", {"no stop at all"}},
  };
  for (const Case& c : cases) {
    const auto got = engine::kepub::sentences(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces) << c.text;
  }
}

// A chapter with a note reference, a line of ruby, a verse stanza and the note itself.
const std::string kChapter = R"(<h1>One</h1>
<p>It rained all night. The river rose<a epub:type="noteref" href="#n1" id="r1">1</a> by morning. See the <a href="notes.xhtml#e1" id="r2">endnote</a>.</p>
<p>She wrote <ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp>字<rp>(</rp><rt>じ</rt><rp>)</rp></ruby> on the slate. It stayed.</p>
<p class="verse">The first line falls,<br/>the second rises.<br/>The third one stays!</p>
<ul>
  <li>A list item. Two sentences.</li>
</ul>
<aside epub:type="footnote" id="n1"><p>The footnote. <a href="#r1">Back</a></p></aside>)";

// `e1` and the way back to `r2` pair with the second link of kChapter, giving links that cross
// files in both directions.
const std::string kNotes = R"(<section epub:type="endnotes"><h1>Notes</h1><ol>
<li id="e1"><p>The endnote. <a href="chapter.xhtml#r2">Back</a></p></li></ol></section>)";

// The file names are the ones that the links inside the two texts use; renaming one leaves its
// links without a target.
testsupport::FixtureEpub noted_book() {
  testsupport::FixtureEpub book;
  book.chapters = {{"chapter", "chapter.xhtml", "One", kChapter, ""},
                   {"notes", "notes.xhtml", "Notes", kNotes, ""}};
  return book;
}

std::vector<std::string> markup_of(xmlDoc* doc, std::string_view element) {
  std::vector<std::string> out;
  for (xmlNode* n : epub::elements_named(xmlDocGetRootElement(doc), element)) out.push_back(epub::node_markup(doc, n));
  return out;
}

// Needs a document with a body: front() of an empty list is undefined.
std::string body_text(xmlDoc* doc) {
  return epub::text_content(epub::elements_named(xmlDocGetRootElement(doc), "body").front());
}

TEST(KepubChapter, WrapsSentencesAndLeavesRubyVerseAndNotesAsTheyWere) {
  // The `epub` prefix has to be declared here, as kChapter uses epub:type without declaring it.
  const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                             "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>One</title></head><body>" +
                             kChapter + "</body></html>";
  auto kobo = engine::kepub::kobo_chapter(source);
  ASSERT_TRUE(kobo) << kobo.error();
  auto before = epub::parse_xhtml(source);
  auto after = epub::parse_xhtml(*kobo);
  ASSERT_TRUE(before && after);
  // Whole markup is compared, children included, so a span placed inside a ruby would show as a
  // difference.
  EXPECT_EQ(markup_of(after->get(), "ruby"), markup_of(before->get(), "ruby"));
  EXPECT_EQ(markup_of(after->get(), "br").size(), 2u);
  EXPECT_EQ(body_text(after->get()), body_text(before->get())) << "not one character gained or lost";
  for (const std::string_view id : {"r1", "r2", "n1"}) EXPECT_NE(kobo->find(fmt::format("id=\"{}\"", id)), std::string::npos);
  EXPECT_NE(kobo->find(R"(<aside epub:type="footnote" id="n1"><p><span class="koboSpan" id="kobo.)"), std::string::npos);

  std::set<std::string> ids;
  std::vector<std::string> verse;
  // The source has no span, so each one found here was added by the conversion and must carry an
  // id that no other has.
  for (xmlNode* span : epub::elements_named(xmlDocGetRootElement(after->get()), "span")) {
    const auto id = epub::attribute(span, "id");
    ASSERT_TRUE(id);
    EXPECT_TRUE(ids.insert(*id).second) << "duplicate " << *id;
    // Takes the spans directly under the verse paragraph. Its first line ends with a comma, which
    // is no sentence end, so the three pieces expected below also show that a line break ends a
    // piece.
    if (span->parent && epub::attribute(span->parent, "class") == "verse") verse.push_back(epub::text_content(span));
  }
  EXPECT_EQ(verse, (std::vector<std::string>{"The first line falls,", "the second rises.", "The third one stays!"}));
  EXPECT_NE(kobo->find(R"(<div id="book-columns"><div id="book-inner"><h1><span class="koboSpan" id="kobo.1.1">One</span></h1>)"),
            std::string::npos);
}

// Every link with a fragment in the book's chapters names an element that exists.
std::vector<std::string> dangling_links(const util::ZipReader& zip, const std::vector<std::string>& files) {
  // Ids and links are gathered over all files first and matched afterwards, because a link may
  // point into a file read later: the chapter's link to `e1` is met before the notes are read.
  std::map<std::string, std::set<std::string>> ids;
  std::vector<std::pair<std::string, std::string>> links;
  for (const std::string& file : files) {
    auto doc = epub::parse_xhtml(*zip.read("OEBPS/" + file));
    // Walks the tree in document order without recursion: down to the first child, else up until a
    // node with a next sibling turns up. Past the last node the climb runs out of parents and `n`
    // becomes null, which ends the loop.
    for (xmlNode* n = xmlDocGetRootElement(doc->get()); n;) {
      if (n->type == XML_ELEMENT_NODE) {
        if (auto id = epub::attribute(n, "id")) ids[file].insert(*id);
        if (auto href = epub::attribute(n, "href"); href && href->find('#') != std::string::npos) {
          // "#n1" gives an empty name and so means the file it stands in; "notes.xhtml#e1" gives
          // notes.xhtml and e1.
          const std::string target = href->substr(0, href->find('#'));
          links.emplace_back(target.empty() ? file : target, href->substr(href->find('#') + 1));
        }
      }
      if (n->children) n = n->children;
      else {
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
      }
    }
  }
  // A link into a file that isn't in `files` finds an empty set of ids and is reported as
  // dangling.
  std::vector<std::string> dangling;
  for (const auto& [file, id] : links)
    if (!ids[file].contains(id)) dangling.push_back(file + "#" + id);
  // Three links in the chapter and one in the notes. Without this count a conversion that dropped
  // the links would pass with nothing dangling.
  EXPECT_EQ(links.size(), 4u);
  return dangling;
}

TEST(KepubConversion, TheKoboBookPassesTheCheckerAsTheSourceDoesAndEveryNoteStillResolves) {
  TempDir dir;
  const fs::path source = dir.path() / "Noted.epub";
  const fs::path target = dir.path() / "kepub" / "Noted.kepub.epub";
  testsupport::write_epub(source, noted_book());
  fs::create_directories(target.parent_path());
  const auto run = testsupport::run_one_shot({"kepub", source.string(), target.string()},
                                             testsupport::engine_env(dir.path() / "state.db"));
  EXPECT_EQ(run.out, R"({"ok":true})");

  const auto source_errors = testsupport::checker_errors(source, dir.path() / "source.json");
  const auto kobo_errors = testsupport::checker_errors(target, dir.path() / "kobo.json");
  std::multiset<std::string> added;
  // Leaves the errors the converted book has beyond the source's; the algorithm needs both ranges
  // sorted the same way.
  std::ranges::set_difference(kobo_errors, source_errors, std::inserter(added, added.end()));
  EXPECT_THAT(added, testing::IsEmpty());

  auto zip = util::ZipReader::open(target);
  ASSERT_TRUE(zip) << zip.error();
  // The EPUB container format wants this entry first in the archive.
  EXPECT_EQ(zip->names().front(), "mimetype");
  EXPECT_THAT(dangling_links(*zip, {"chapter.xhtml", "notes.xhtml"}), testing::IsEmpty());
  EXPECT_NE(zip->read("OEBPS/chapter.xhtml")->find("koboSpan"), std::string::npos);
  auto original = util::ZipReader::open(source);
  EXPECT_EQ(zip->names(), original->names()) << "every file of the book, in its order";
  // The fallbacks differ, so a page missing from both books fails the comparison instead of
  // passing it.
  EXPECT_EQ(zip->read("OEBPS/nav.xhtml").value_or("?"), original->read("OEBPS/nav.xhtml").value_or("!"));
}

TEST(KepubConversion, FailuresAnswerOkFalseWithTheReason) {
  TempDir dir;
  testsupport::write_file(dir.path() / "not.epub", "plain text");
  const auto env = testsupport::engine_env(dir.path() / "state.db");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"kepub"}, "usage: kepub <source> <target>"},
      {{"kepub", (dir.path() / "not.epub").string(), ""}, "usage: kepub <source> <target>"},
      {{"kepub", (dir.path() / "not.epub").string(), (dir.path() / "o.epub").string()},
       "not.epub is not a zip file"},
  };
  for (const Case& c : cases) {
    const auto reply = nlohmann::json::parse(testsupport::run_one_shot(c.args, env).out);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
  }
  // A failed conversion must leave nothing at the target path.
  EXPECT_FALSE(fs::exists(dir.path() / "o.epub"));
}

}  // namespace
