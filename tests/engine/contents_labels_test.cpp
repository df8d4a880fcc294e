// Chapter labels and the contents' labels hold what a reader sees: never the text of a
// script, a style sheet or another element that shows nothing.

#include <gtest/gtest.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "engine/translate/toc.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Feeds markup with hidden elements through three ways of getting a label and compares the text
// that comes out. The first test writes all its cases into one EPUB and reads the labels from the
// parsed book; the second passes a chapter and its translation to the function that collects
// heading pairs; the third gives raw model answers to label_from_answer. The documents made here
// carry a title and a style sheet in the head, so text taken from there by mistake would show up
// in a label.
std::string chapter(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<title>Source title</title><style>p { margin: 0 }</style></head><body>" +
         std::string(body) + "</body></html>";
}

TEST(ContentsLabels, AChapterLabelIsTheVisibleTextOfItsNavLinkOrFirstBlock) {
  struct Case {
    const char* name;
    const char* nav_label;  // "" leaves the chapter out of the contents
    const char* body;
    const char* label;
  };
  // A nav label wins over the heading: the last case gives "Chapter Two" and not "Other". Without
  // one, the first block with visible text is used, so a leading script is passed over. Line
  // breaks and runs of spaces inside a heading become one space.
  const Case cases[] = {
      {"script in the heading", "", "<h1>Chapter One<script>document.title = 'x'</script></h1><p>Text.</p>",
       "Chapter One"},
      {"style before the heading's text", "", "<h1><style>h1 { color: red }</style>The Storm</h1><p>Text.</p>",
       "The Storm"},
      {"noscript and template", "",
       "<p>Opening <noscript>Turn scripts on</noscript>line<template><b>never shown</b></template></p>",
       "Opening line"},
      {"inline markup stays text", "", "<h2>Plain <b>bold</b>\n  title</h2>", "Plain bold title"},
      {"a script block before the first", "", "<script>var label = 'wrong';</script><p>First words.</p>",
       "First words."},
      {"script in the nav link", "Chapter<script>steal()</script> Two", "<h1>Other</h1>", "Chapter Two"},
  };
  TempDir dir;
  testsupport::FixtureEpub epub;
  // Each case becomes one chapter of a single book, in table order, so chapter i of the parsed
  // book belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "c" + std::to_string(i);
    epub.chapters.push_back({id, "text/" + id + ".xhtml", cases[i].nav_label, cases[i].body, ""});
  }
  const fs::path path = dir.path() / "book.epub";
  testsupport::write_epub(path, epub);
  auto zip = util::ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error();
  auto book = engine::epub::read_book(*zip);
  ASSERT_TRUE(book) << book.error();
  // Has to hold before the loop indexes the chapters by case number.
  ASSERT_EQ(book->chapters.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(book->chapters[i].label, cases[i].label) << cases[i].name;
}

TEST(ContentsLabels, AHeadingLendsTheContentsOnlyItsVisibleTranslation) {
  struct Case {
    const char* name;
    const char* source;
    std::string translated;
    // Pairs of the source heading's text and its translation; an empty list means the heading must
    // add nothing.
    engine::translate::Labels expected;
  };
  // Hidden text is dropped on both sides of a pair. The last heading carries the attribute that
  // marks it as untranslated, so its source wording must not be recorded as a translation of
  // itself.
  const Case cases[] = {
      {"plain", "<h1>Chapter One</h1>", "<h1>Kapitel Eins</h1>", {{"Chapter One", "Kapitel Eins"}}},
      {"script in the translation", "<h1>Chapter One</h1>", "<h1>Kapitel Eins<script>steal()</script></h1>",
       {{"Chapter One", "Kapitel Eins"}}},
      {"style on both sides", "<h1><style>h1 {}</style>Chapter One</h1>",
       "<h1><style>h1 {}</style>Kapitel <i>Eins</i></h1>", {{"Chapter One", "Kapitel Eins"}}},
      {"an answer left untranslated", "<h1>Chapter One</h1>",
       std::string("<h1 ") + engine::epub::kUntranslatedAttribute + "=\"true\">Chapter One<style>x</style></h1>", {}},
  };
  for (const Case& c : cases) {
    // Starts empty for each case, because the function adds to the labels it is given.
    engine::translate::Labels labels;
    engine::translate::add_heading_translations(chapter(c.source), chapter(c.translated), labels);
    EXPECT_EQ(labels, c.expected) << c.name;
  }
}

TEST(ContentsLabels, AModelsAnswerGivesOnlyItsVisibleText) {
  struct Case {
    const char* answer;
    const char* label;
  };
  // Entities are decoded, while an ampersand that begins none stays as it is. Ordinary white space
  // is trimmed and collapsed, but a non-breaking space survives as U+00A0. An answer with nothing
  // visible gives an empty label.
  const Case cases[] = {
      {"Kapitel 1", "Kapitel 1"},
      {"<script>alert(1)</script>Kapitel 1", "Kapitel 1"},
      {"<style>p { display: none }</style>\nDie Flut\n", "Die Flut"},
      {"<noscript>x</noscript><template>y</template><head><title>z</title></head>Ende", "Ende"},
      {"<b>Teil</b>\n  zwei", "Teil zwei"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"Tom & Jerry", "Tom & Jerry"},
      {"a &lt; b", "a < b"},
      {"Kapitel&nbsp;3", "Kapitel\u00a03"},
      {"<script>only()</script>", ""},
      {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::translate::label_from_answer(c.answer), c.label) << c.answer;
}

}  // namespace
