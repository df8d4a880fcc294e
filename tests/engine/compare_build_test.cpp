// What the saved edits become outside the engine: the rebuilt EPUB, the bilingual
// export and the paragraph actions, through the real engine on a library book.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_provider.hpp"
#include "helpers/book_files.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::read_text;
using testsupport::write_file;

// Builds a small library book on disk, runs the engine's one-shot commands on it and checks both
// their JSON replies and the files they write. EditedBook lays down the source, the metadata and
// two translated chapters; save() stores edits, and edit() leaves two that still match and one
// that has gone stale, which the rebuild and export tests then count. The paragraph tests use the
// same fixture but set the fake provider's answer or faults before a run. Each test makes its own
// EditedBook, so nothing carries over between tests.
constexpr const char* kBook = "0123456789ab";

// The body goes in verbatim, with no escaping, so callers must pass well-formed XHTML. Chapters c1
// and c2 are written through this in the form the engine reads translations from.
std::string xhtml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">)"
                     "<head><title>t</title></head><body>") +
         std::string(body) + "</body></html>";
}

// Three chapters, the first two translated; paragraphs carry ids, as many books' do.
struct EditedBook : testsupport::EngineSetup {
  // Built from the base's data directory, which exists by now because a base class is constructed
  // before the members of the derived one.
  fs::path book = data / kBook;
  // The copy outside the library. The constructor copies it into the book, and the tests run the
  // checker on this one to learn which errors were there before the rebuild.
  fs::path source = dir.path() / "source.epub";

  EditedBook() {
    testsupport::FixtureEpub epub;
    // Chapter c1 has three equal paragraphs, so the text alone cannot name one of them and an edit
    // needs its occurrence. Chapter c3 gets no translation below, which gives the export a chapter
    // with one side only.
    epub.chapters = {
        {"c1", "text/c1.xhtml", "One",
         R"(<h1 id="h1">One</h1><p id="a">Same.</p><p id="b">Same.</p><p id="c">Same.</p><p id="d">Other.</p>)", ""},
        {"c2", "text/c2.xhtml", "Two", R"(<h1 id="h2">Two</h1><p id="e">Second text.</p>)", ""},
        {"c3", "text/c3.xhtml", "Three", R"(<h1 id="h3">Three</h1><p id="f">Third text.</p>)", ""},
    };
    testsupport::write_epub(source, epub);
    // The book directory must exist before the copy, because copy_file does not create missing
    // parents.
    fs::create_directories(book);
    fs::copy_file(source, book / "source.epub");
    write_file(book / "meta.json", R"({"title":"Book","language":"English","target_language":"German"})");
    // The translation keeps the source's block order and ids: five blocks against five in c1, two
    // against two in c2. Tests that need a mismatch rewrite a chapter afterwards.
    write_file(book / "chapters" / "c1.xhtml",
               xhtml(R"(<h1 id="h1">Eins</h1><p id="a">Gleich.</p><p id="b">Gleich.</p><p id="c">Gleich.</p>)"
                     R"(<p id="d">Anders.</p>)"));
    write_file(book / "chapters" / "c2.xhtml", xhtml(R"(<h1 id="h2">Zwei</h1><p id="e">Zweiter Text.</p>)"));
  }

  // Runs one command to its end and parses what it printed. Output that is not JSON makes parse
  // throw, which fails the test at this call instead of at a later comparison. The extra variables
  // hold for this run only.
  json run(std::vector<std::string> args, const testsupport::Env& extra = {}) {
    const auto r = testsupport::run_one_shot(args, env(extra));
    return json::parse(r.out);
  }
  // Writes the list as {"blocks": [...]} and passes the file to the engine, for the translate pass
  // only. The file p.json is overwritten by each call, so two saves of one fixture must not
  // overlap.
  json save(const std::string& chapter, const json& blocks) {
    const fs::path file = dir.path() / "p.json";
    write_file(file, json{{"blocks", blocks}}.dump());
    return run({"save-chapter-edits", kBook, "translate", chapter, file.string()});
  }
  // Leaves c1 with two edits that still match and c2 with one that does not. It returns void
  // because the ASSERT macros need that; a failed one leaves only this function, and the calling
  // test goes on.
  void edit() {
    // Occurrences count from 0: "Gleich." stands in paragraphs a, b and c, so occurrence 1 is b.
    // The second edit uses a named entity and an unclosed br, forms that plain XML would reject,
    // so the rebuild has to convert them.
    ASSERT_EQ(save("c1", json::parse(R"([{"was":"Gleich.","html":"<b>Neu</b>","occurrence":1},
        {"was":"Anders.","html":"Ver&auml;ndert<br>zeile","occurrence":0}])"))["accepted"].size(), 2u);
    // This save has to come before the chapter is rewritten. Saving matches "was" against the
    // present text, so afterwards the entry would be refused and there would be no stale edit to
    // count.
    ASSERT_EQ(save("c2", json::parse(R"([{"was":"Zweiter Text.","html":"weg","occurrence":0}])"))["accepted"].size(), 1u);
    // The engine's text changed under the c2 edit: it no longer names a block.
    write_file(book / "chapters" / "c2.xhtml", xhtml(R"(<h1 id="h2">Zwei</h1><p id="e">Neuer Text.</p>)"));
  }
};

TEST(CompareBuild, ARebuiltBookHoldsEveryAcceptedEditAndPassesTheChecker) {
  EditedBook b;
  b.edit();
  const fs::path out = b.dir.path() / "Book.epub";
  const json reply = b.run({"rebuild-epub", kBook, "translate", out.string()});
  // The whole reply is compared, and ordered_json compares objects in key order, so this fixes the
  // order of the fields too. Two edits are c1's; the stale one is c2's.
  EXPECT_EQ(reply, json({{"ok", true}, {"path", out.string()}, {"edits_applied", 2}, {"edits_stale", 1},
                         {"edits_unparsable", 0}}));
  const auto blocks = testsupport::epub_blocks(out);
  // Only the middle one of the three equal paragraphs changes. The entity arrives as the letter
  // itself and the br as a closed element.
  EXPECT_EQ(blocks.at("c1"), (std::vector<std::string>{"Eins", "Gleich.", "<b>Neu</b>", "Gleich.", "Verändert<br/>zeile"}));
  // The stale edit's "weg" must not replace the engine's newer text.
  EXPECT_EQ(blocks.at("c2"), (std::vector<std::string>{"Zwei", "Neuer Text."}));
  // The fixture's own errors are the baseline: the rebuilt book may repeat them but not add to
  // them. The two checker runs write to different report files.
  const auto source_errors = testsupport::checker_errors(b.source, b.dir.path() / "source.json");
  for (const std::string& e : testsupport::checker_errors(out, b.dir.path() / "out.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the rebuilt book has an error the source has not: " << e;
  // After a successful build no part file lies beside the output.
  EXPECT_FALSE(fs::exists(b.dir.path() / ".Book.epub.part"));
}

TEST(CompareBuild, ABilingualRebuildAddsNoErrorTheSourceHasNot) {
  EditedBook b;
  b.edit();
  const fs::path out = b.dir.path() / "Bilingual.epub";
  const json reply = b.run({"rebuild-epub", kBook, "translate", out.string(), "--bilingual"});
  // Stops here if the build failed, since the checker below needs the output file.
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  EXPECT_EQ(reply["edits_applied"], 2);
  const auto source_errors = testsupport::checker_errors(b.source, b.dir.path() / "source.json");
  for (const std::string& e : testsupport::checker_errors(out, b.dir.path() / "out.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the bilingual book has an error the source has not: " << e;
}

// Saving and rebuilding judge an edit differently. The save accepts it because "was" and the
// occurrence name a block; only the rebuild finds that two paragraphs cannot be the content of one
// paragraph, counts the edit as unparsable and keeps the translated text.
TEST(CompareBuild, EditsThatCannotBecomeTheBlocksContentAreCountedNotApplied) {
  EditedBook b;
  ASSERT_EQ(b.save("c1", json::parse(R"([{"was":"Anders.","html":"<p>two</p><p>blocks</p>","occurrence":0}])"))["accepted"],
            json::parse("[0]"));
  const fs::path out = b.dir.path() / "Book.epub";
  const json reply = b.run({"rebuild-epub", kBook, "translate", out.string()});
  EXPECT_EQ(reply["edits_applied"], 0);
  EXPECT_EQ(reply["edits_unparsable"], 1);
  // Paragraph d is the last block of c1, so back() reads the very block the edit was meant for.
  EXPECT_EQ(testsupport::epub_blocks(out).at("c1").back(), "Anders.");
  // Pass names are case-sensitive. The fixture writes no polished chapters, so a correctly spelled
  // polish pass has nothing to build from and says so.
  EXPECT_FALSE(b.run({"rebuild-epub", kBook, "Translate", out.string()})["ok"]);
  EXPECT_EQ(b.run({"rebuild-epub", kBook, "polish", out.string()})["error"], "the book has no polish text to build from");
}

// Each chapter stands for one outcome: c1 lines up with five blocks on both sides, c2 has two
// source blocks against three and counts as unpaired, and c3 has no translation and counts as
// one-sided.
TEST(CompareBuild, TheBilingualExportPairsWhatLinesUpAndNamesWhatDoesNot) {
  EditedBook b;
  b.edit();
  // c2's translation now has one paragraph more than its source.
  write_file(b.book / "chapters" / "c2.xhtml", xhtml(R"(<h1>Zwei</h1><p>Neuer Text.</p><p>Mehr.</p>)"));
  const fs::path labels = b.dir.path() / "labels.json";
  // The caller supplies the column titles and the wording, with placeholders in braces. With 3
  // chapters, 10 rows and 0 identical ones, the summary becomes "3 Kapitel, 10 Absätze, 0 gleich".
  write_file(labels, R"({"left":"Source · English","right":"Translation · German","strings":{
      "notice.oneSided":"{chapter}: nur eine Fassung.","foot.summary":"{chapters} Kapitel, {rows} Absätze, {identical} gleich"}})");
  const fs::path out = b.dir.path() / "Book.html";
  const json reply = b.run({"export-bilingual", kBook, out.string(), "source_translation", labels.string()});
  EXPECT_EQ(reply, json({{"ok", true}, {"path", out.string()}, {"rows", 10}, {"identical_rows", 0},
                         {"chapters_unpaired", 1}, {"chapters_one_sided", 1}}));
  const std::string html = read_text(out);
  // The first string shows an edit standing beside its source paragraph. The last one, about
  // differing paragraph counts, has no entry in the labels file, so the English wording appears
  // although the other notices are German.
  for (const std::string part : {"<td>Same.</td><td><b>Neu</b></td>", "Three: nur eine Fassung.",
                                 "3 Kapitel, 10 Absätze, 0 gleich", "Source · English",
                                 "Two \u2014 the two versions have a different number of paragraphs (2 vs 3)"})
    EXPECT_NE(html.find(part), std::string::npos) << part;

  EXPECT_EQ(b.run({"export-bilingual", kBook, out.string(), "left_right", labels.string()})["error"],
            "unknown pairing: \"left_right\"");
}

// The OpenAI wire answer the fake gives every chat request.
std::string chat_answer(std::string_view content) {
  // The token counts matter: they are what gives the paragraph tests a cost above zero. Going
  // through dump() escapes the content, so answers holding quotes, newlines or JSON of their own
  // stay one string.
  return json{{"id", "x"},
              {"choices", json::array({{{"index", 0}, {"finish_reason", "stop"},
                                        {"message", {{"role", "assistant"}, {"content", content}}}}})},
              {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 200}, {"total_tokens", 1200}}}}
      .dump();
}

TEST(CompareParagraphAction, AsksTheModelAndAnswersWhatItSaidAndSpent) {
  EditedBook b;
  const fs::path request = b.dir.path() / "para.json";
  struct Case {
    json payload;
    std::string answer;
    json expected;  // the reply without cost_usd
  };
  // The fields shared by the actions on a paragraph. The term_map case does not use them; it
  // brings its own payload with terms and samples.
  const json base{{"source_html", "Other."}, {"current_html", "Anders."}, {"model", "gpt-4.1-mini"},
                  {"target_language", "German"}, {"source_language", "English"}};
  // Puts the action first and merges the shared fields in after it. The base has no action key, so
  // the update cannot overwrite the one set here.
  auto with = [&](const char* action) {
    json p{{"action", action}};
    p.update(base);
    return p;
  };
  // The answers cover what has to be cleaned or refused. A script is cut out of a suggestion; a
  // list of alternatives is read through its code fence and loses the entry made of two
  // paragraphs; an explanation goes to its own field and leaves the suggestions empty. The last
  // answer has two blocks and nothing usable, so the reply is an error.
  const Case cases[] = {
      {with("retranslate"), "<em>Anders</em> gesagt.<script>x()</script>",
       {{"ok", true}, {"suggestions", {"<em>Anders</em> gesagt."}}, {"explanation", ""}}},
      {with("alternatives"), "```json\n[\"Eins\", \"<p>Zwei</p><p>Drei</p>\", \"Vier <i>x</i>\"]\n```",
       {{"ok", true}, {"suggestions", {"Eins", "Vier <i>x</i>"}}, {"explanation", ""}}},
      {with("explain"), "Nothing is lost.", {{"ok", true}, {"suggestions", json::array()}, {"explanation", "Nothing is lost."}}},
      {{{"action", "term_map"}, {"source_term", "dog"}, {"target_term", "Katze"}, {"model", "gpt-4.1-mini"},
        {"target_language", "German"}, {"source_language", "English"},
        {"samples", {{{"source", "The dog."}, {"translation", "Der Hund."}}}}},
       R"({"safe_in_place": false, "forms": [{"from": "Der Hund", "to": "Die Katze"}], "note": "Gender changes."})",
       {{"ok", true}, {"safe_in_place", false}, {"forms", {{{"from", "Der Hund"}, {"to", "Die Katze"}}}},
        {"note", "Gender changes."}}},
      {with("retranslate"), "<div>block</div><div>other</div>", {{"ok", false}, {"error", "the model's answer could not be used"}}},
  };
  for (const Case& c : cases) {
    // The answer has to be in place before the command runs, because the run makes its request at
    // once.
    b.fake->set_answer("/v1/chat/completions", 200, chat_answer(c.answer));
    write_file(request, c.payload.dump());
    json reply = b.run({"paragraph-action", kBook, request.string()});
    // A cost must be present even when the answer is refused, since the tokens were spent. It is
    // checked as above zero and then erased, so the remaining fields can be compared exactly
    // without tying the test to a price.
    ASSERT_TRUE(reply.contains("cost_usd")) << reply.dump();
    EXPECT_GT(reply["cost_usd"].get<double>(), 0.0) << c.answer;
    reply.erase("cost_usd");
    EXPECT_EQ(reply, c.expected) << c.answer;
    EXPECT_TRUE(fs::exists(request)) << "the engine leaves its input alone";
  }
  // The last request belongs to the last case, a retranslate, so its body must carry the source
  // paragraph from the shared fields.
  EXPECT_NE(b.fake->requests().back().body.find("Other."), std::string::npos);
}

TEST(CompareParagraphAction, RefusalsAndAHungModelEndWithAnError) {
  EditedBook b;
  const fs::path request = b.dir.path() / "para.json";
  struct Case {
    std::string payload;
    testsupport::Env env;
    std::string error_starts;
  };
  // A model name of one space counts as no model. The last case has an empty prefix, which every
  // error matches, so it checks only that the run fails and costs nothing.
  const Case cases[] = {
      {"not json", {}, "the request is not a JSON object"},
      {R"({"action":"sing","model":"gpt-4.1-mini"})", {}, "unknown action: \"sing\""},
      {R"({"action":"explain","model":" "})", {}, "no model given"},
      // No key for this provider reaches the run.
      {R"({"action":"explain","model":"deepseek/deepseek-chat"})", {}, ""},
  };
  for (const Case& c : cases) {
    write_file(request, c.payload);
    const json reply = b.run({"paragraph-action", kBook, request.string()}, c.env);
    EXPECT_FALSE(reply["ok"]) << c.payload;
    EXPECT_TRUE(reply.value("error", "").starts_with(c.error_starts)) << reply.dump();
    EXPECT_EQ(reply["cost_usd"], 0);
  }
  // None of the refusals above may reach the provider. This has to be checked before the hanging
  // call below, which does send requests.
  EXPECT_TRUE(b.fake->requests().empty());

  // Every try hangs; the client's time limits, here at a hundredth, end the call.
  b.fake->push_faults({fake_provider::Fault::Timeout, fake_provider::Fault::Timeout, fake_provider::Fault::Timeout,
                       fake_provider::Fault::Timeout, fake_provider::Fault::Timeout});
  write_file(request, R"({"action":"explain","source_html":"a","current_html":"b","model":"gpt-4.1-mini"})");
  const json reply = b.run({"paragraph-action", kBook, request.string()}, {{"TARNO_TEST_PROVIDER_TIME_SCALE", "0.01"}});
  EXPECT_FALSE(reply["ok"]);
  // Only the opening words are compared; what follows the colon is left free.
  EXPECT_TRUE(reply.value("error", "").starts_with("the model could not answer: ")) << reply.dump();
}

}  // namespace
