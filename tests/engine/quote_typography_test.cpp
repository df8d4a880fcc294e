/*
 * The quotation marks are checked at two levels: directly on one parsed paragraph, and through a
 * running engine that translates the same small book twice with the flag off and then on. The
 * paragraph cases compare inner markup, so they see the tags and attributes as well as the text.
 * The engine case reads the finished chapter out of the output zip, so it needs its order: flag
 * written, job sent, completion seen, chapter read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/quotes.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epub_fixture.hpp"
#include "support/state_db_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using engine::translate::apply_quote_style;
using engine::translate::quote_style;

// The paragraph's inner markup after the target's marks are set.
std::string with_marks(const std::string& tag, const std::string& inner) {
  // The parser takes a whole page, and a single p in it gives segment exactly one block to style
  // and read back.
  const std::string page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + inner + "</p></body></html>";
  auto doc = engine::epub::parse_xhtml(page);
  EXPECT_TRUE(doc) << doc.error();
  const auto blocks = engine::epub::segment(doc->get());
  EXPECT_EQ(blocks.size(), 1U);
  const auto style = quote_style(tag);
  EXPECT_TRUE(style) << tag;
  // The marks are set in the parsed document itself, which is why the markup is read from doc
  // afterwards. The tag must be one that has a pair.
  apply_quote_style(blocks.front(), *style);
  return engine::epub::inner_markup(doc->get(), blocks.front());
}

TEST(QuoteTypography, DoubleQuotesTakeTheTargetsPairAndMarkupIsLeftAlone) {
  struct Case {
    const char* tag;
    const char* in;
    const char* out;
  };
  // Marks that are already set count as quotes too: the Polish case starts with “Tak” and ends
  // with „Tak”. French also gets a no-break space inside each mark, Swedish opens and closes with
  // the same mark, and pt-BR differs from pt, so the region can decide the pair.
  const Case cases[] = {
      {"de", R"(Er sagte "Hallo" und ging.)", "Er sagte „Hallo“ und ging."},
      {"de", "Schon „richtig“ gesetzt.", "Schon „richtig“ gesetzt."},
      {"fr", R"(Il dit "bonjour".)", "Il dit «\u00A0bonjour\u00A0»."},
      {"pl", "\u201CTak\u201D, powiedział.", "„Tak”, powiedział."},
      {"sv", R"("Hej", sa hon.)", "”Hej”, sa hon."},
      {"ja", R"("はい"と言った。)", "「はい」と言った。"},
      {"pt-BR", R"(Ele disse "oi".)", "Ele disse “oi”."},
      {"pt", R"(Ele disse "olá".)", "Ele disse «olá»."},
      // A quote that spans inline markup pairs across it; attributes keep their quotes.
      {"de", R"(<a href="#n1">"Nein</a>," rief er (<i>"leise"</i>).)",
       R"(<a href="#n1">„Nein</a>,“ rief er (<i>„leise“</i>).)"},
      // After a line break a quote opens again.
      {"de", R"(Ende."<br/>"Anfang)", "Ende.“<br/>„Anfang"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_marks(c.tag, c.in), c.out) << c.tag << ": " << c.in;
}

TEST(QuoteTypography, ALanguageWithoutAKnownPairIsNotGuessed) {
  EXPECT_FALSE(quote_style("he"));
  EXPECT_FALSE(quote_style("x-unknown"));
  // A region without an entry of its own is no obstacle: de-AT still has a pair.
  EXPECT_TRUE(quote_style("de-AT"));
}

testsupport::FixtureBook quoted_book() {
  testsupport::FixtureBook book;
  book.chapters.push_back({"ch01", "text/ch01.xhtml", "Chapter 1",
                           {R"("Come in," she said, "the <i>river</i> is rising.")", "No quotes here."}, ""});
  return book;
}

std::string chapter_text(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  // A chapter that cannot be read becomes an empty string, so the searches below fail with a
  // message.
  return zip ? zip->read("OEBPS/text/ch01.xhtml").value_or("") : "";
}

// The reader's choice reaches the engine through the flag store, read as each job starts.
TEST(QuoteTypography, ARunSetsTheTargetsQuotationMarksOnlyWhileTheFlagIsOn) {
  testsupport::EngineSetup s;
  testsupport::write_fixture_epub(s.epub, quoted_book());
  const fs::path app_folder = s.data / "xdg" / "Tarno";
  fs::create_directories(app_folder);
  testsupport::EngineProcess engine(s.env());
  const auto run = [&](const std::string& job, bool flag) {
    // The temporary stream closes at the end of this statement, so the flag is on disk before the
    // job is sent.
    std::ofstream(app_folder / "ui_flags.json") << json{{"quote_typography", flag}}.dump();
    const fs::path output = s.dir.path() / (job + ".epub");
    json line = json::parse(testsupport::start_line(job, "gpt-5.4-mini", s.epub.string()));
    line["glossary_mode"] = "off";
    line["output_path"] = output.string();
    // The same book again: its chapter is translated anew, not taken from the first run.
    line["retranslate_chapter_ids"] = {"ch01"};
    engine.send(line.dump());
    EXPECT_TRUE(testsupport::wait_for_status(s.db, job, "complete", testsupport::kCeiling));
    return chapter_text(output);
  };
  const std::string off = run("job-off", false);
  EXPECT_NE(off.find(R"([FAKE] "COME IN," SHE SAID)"), std::string::npos) << off;
  // Both jobs go to one engine process, so a flag read once at launch would fail here. The second
  // quote must pair across the i element.
  const std::string on = run("job-on", true);
  EXPECT_NE(on.find("[FAKE] „COME IN,“ SHE SAID, „THE <i>RIVER</i> IS RISING.“"), std::string::npos) << on;
  engine.send(R"({"cmd":"shutdown"})");
  engine.end_within(5s);
}

}  // namespace
