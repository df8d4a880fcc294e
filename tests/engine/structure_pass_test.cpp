// The structure pass: how labels re-shape a chapter and where the text overrules them,
// the labelling requests and answers, and the whole run against the fake provider on a
// conversion folder, its progress lines, its refusals and its undo.
#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/compare/blocks.hpp"
#include "engine/proof/dom.hpp"
#include "engine/proof/structure.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/printed_pdf.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using engine::proof::Label;
using testsupport::read_file;
using testsupport::write_file;

// The body goes in as it stands, so it must be well-formed XHTML with its special characters
// already escaped.
std::string chapter(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
         "</head><body>" + body + "</body></html>";
}

// Each block as "tag:kind:text".
std::vector<std::string> shape(const std::string& xhtml) {
  std::vector<std::string> out;
  auto parsed = engine::compare::chapter_blocks(xhtml);
  // A chapter that does not parse gives an empty list, which then fails the comparison with the
  // expected blocks.
  if (!parsed) return out;
  for (const auto& b : parsed->blocks)
    out.push_back(std::string(engine::epub::local_name(b.node)) + ":" + engine::proof::dom::kind_of(b.node) + ":" + b.was);
  return out;
}

// Labels are optional because the model may say nothing about a paragraph. The joins flag says
// that the paragraph runs on from the one before it.
std::optional<Label> prose(bool joins = false) { return Label{"prose", joins}; }
std::optional<Label> as(const char* kind, bool joins = false) { return Label{kind, joins}; }

// It stops at "before" with no closing punctuation, so it reads as a sentence cut in the middle. A
// next paragraph that starts in lower case completes it.
const std::string kLong =
    "The long road out of the valley ran past the mill and the old stone bridge, where the river turned "
    "and slowed, and the carts of the morning market waited in a line that reached the church before";

TEST(StructureRules, LabelsReshapeAChapterOnlyWhereTheTextAgrees) {
  // The labels stand in document order, one for each block of the body.
  struct Case {
    std::string name, body;
    std::vector<std::optional<Label>> labels;
    std::vector<std::string> after;  // empty: the chapter stays as it was
  };
  // A label is a proposal that the text can overrule. After kLong, "the bell rang." is joined even
  // with the flag off, since the sentence is open and goes on in lower case; after "It ended
  // there." the flag is on and nothing is joined. A join puts one space between the parts, except
  // at a broken word: "exam-" and "ple of it." become "example of it.". Headings are judged by
  // their text too, so "Part Two" can become one and "It was late." cannot.
  const Case cases[] = {
      {"a paragraph a page break cut is joined", "<p>" + kLong + "</p><p>the bell rang for nine.</p>",
       {prose(), prose(true)}, {"p:para:" + kLong + " the bell rang for nine."}},
      {"a torn sentence is joined even where the model missed it", "<p>" + kLong + "</p><p>the bell rang.</p>",
       {prose(), prose(false)}, {"p:para:" + kLong + " the bell rang."}},
      {"a continuation label across a finished sentence joins nothing",
       "<p>It ended there.</p><p>“Then we go,” she said.</p>", {prose(), prose(true)}, {}},
      {"a word broken at the page end loses its hyphen", "<p>It was an exam-</p><p>ple of it.</p>",
       {prose(), prose(true)}, {"p:para:It was an example of it."}},
      {"verse lines are marked and never joined", "<p>The rain it falls</p><p>upon the hill</p><p>and on the sea</p>",
       {as("verse"), as("verse", true), as("verse", true)},
       {"p:verse:The rain it falls", "p:verse:upon the hill", "p:verse:and on the sea"}},
      {"a stanza's first line taken for prose is not joined into it",
       "<p>The rain it falls and falls again</p><p>upon the hill</p><p>and on the sea</p>",
       {prose(), as("verse", true), as("verse", true)},
       {"p:para:The rain it falls and falls again", "p:verse:upon the hill", "p:verse:and on the sea"}},
      {"a heading is never joined into the prose after it", "<h2>Chapter Two</h2><p>and so it went on.</p>",
       {as("heading"), prose(true)}, {}},
      {"a heading the model calls prose stays while it reads as one", "<h2>Chapter Two</h2><p>It went on.</p>",
       {prose(), prose()}, {}},
      {"a sentence made a heading goes back to prose",
       "<h3>he said, and turned back to the window.</h3><p>It went on.</p>", {prose(), prose()},
       {"p:para:he said, and turned back to the window.", "p:para:It went on."}},
      {"a lost heading is restored", "<p>Part Two</p><p>It went on.</p>", {as("heading"), prose()},
       {"h2:para:Part Two", "p:para:It went on."}},
      {"a sentence labelled a heading stays prose", "<p>It was late.</p><p>It went on.</p>", {as("heading"), prose()}, {}},
      {"list items and captions are marked", "<p>• bread</p><p>Figure 2. The mill.</p>",
       {as("listitem"), as("caption")}, {"p:listitem:• bread", "p:caption:Figure 2. The mill."}},
      {"paragraphs the model said nothing about are left alone", "<p>" + kLong + "</p><p>the bell rang.</p>",
       {std::nullopt, prose(true)}, {}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below, since all the cases share the same checks.
    SCOPED_TRACE(c.name);
    const auto done = engine::proof::restructure_chapter(chapter(c.body), c.labels);
    if (c.after.empty()) {
      // An empty result means that nothing changed, not that the chapter is empty, so a caller
      // must keep the chapter it has.
      EXPECT_TRUE(done.xhtml.empty()) << done.xhtml;
      EXPECT_EQ(done.counts.changed(), 0);
    } else {
      EXPECT_EQ(shape(done.xhtml), c.after);
      EXPECT_GT(done.counts.changed(), 0);
    }
  }
}

TEST(StructureRules, RequestsShowBothEndsOfLongParagraphsAndAnswersAreReadLeniently) {
  // The word in the middle stands 300 letters from either end, so it is gone from the request if
  // only the ends are shown.
  const std::string long_text = std::string(300, 'a') + " middle " + std::string(300, 'z');
  const std::string user = engine::proof::structure_user_prompt(std::string("Before."), {"One.", long_text});
  // Paragraphs are numbered from 1. The text before them is context only: it carries no number, so
  // an answer cannot label it.
  EXPECT_THAT(user, testing::StartsWith("Paragraphs to label:\n(before) Before.\n\u00b61: One.\n\u00b62: aaa"));
  EXPECT_THAT(user, testing::HasSubstr("a [\u2026] z"));
  EXPECT_THAT(user, testing::Not(testing::HasSubstr("middle")));

  // The list is found inside other text and read entry by entry. Of three paragraphs, 1 is taken
  // whole; 2 is dropped for its unknown kind and 9 for being out of range; 3 is kept, with
  // joins_previous false because it is absent; the bare string is skipped.
  const auto read = engine::proof::read_structure_answer(
      R"(Here: [{"n":1,"kind":"verse","joins_previous":true},{"n":2,"kind":"poem"},{"n":9,"kind":"prose"},)"
      R"({"n":3,"kind":"heading"},"x"])",
      3);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::map<std::size_t, Label>{{1, Label{"verse", true}}, {3, Label{"heading", false}}}));
  // Text without any list is no answer at all, rather than an empty set of labels.
  EXPECT_EQ(engine::proof::read_structure_answer("no labels today", 3), std::nullopt);
}

// kBell starts in lower case and so carries on kLong. kQuiet starts with a capital, so it stays a
// paragraph of its own after the stanza.
const std::string kBell = "the bell rang for nine, and the carts began to move slowly over the bridge.";
const std::string kQuiet = "Then it was quiet again, and the rain went on falling over the roofs of the town.";

// A conversion folder with a torn paragraph, a stanza and a false heading, and the fake
// provider behind every provider.
struct Pass {
  // The setup has to stay the first member: root is built from its data folder, and members are
  // initialised in the order they are declared.
  testsupport::EngineSetup setup;
  fs::path root = setup.data / "clippings" / "book";
  // Numbers the request files, so that a later request in the same test does not overwrite an
  // earlier one.
  int requests = 0;

  Pass() {
    fs::create_directories(root);
    testsupport::FixtureEpub book;
    // The first chapter has eight blocks and the second three, each with one torn paragraph. The
    // tests below count on these numbers.
    book.chapters = {
        {"c1", "text/c1.xhtml", "One",
         "<h1>One</h1><p>" + kLong + "</p><p>" + kBell + "</p><p>She sang:</p>"
         "<p>The rain it falls</p><p>upon the hill</p><p>and on the sea</p><p>" + kQuiet + "</p>", ""},
        {"c2", "text/c2.xhtml", "Two", "<h1>Two</h1><p>" + kLong + "</p><p>the day was done.</p>", ""},
    };
    testsupport::write_epub(root / "source.epub", book);
  }
  // Every command runs as a process of its own, and each gets this same environment with its
  // runtime folder inside the test's temporary one.
  testsupport::Env env() const { return setup.env({{"XDG_RUNTIME_DIR", setup.dir.path().string()}}); }
  fs::path request(const json& body) {
    const fs::path file = setup.dir.path() / ("request-" + std::to_string(++requests) + ".json");
    write_file(file, body.dump());
    return file;
  }
  // A null for chapter_ids means the whole book, and a list means just those chapters. The id is
  // passed empty, and the book is found through its root folder.
  testsupport::OneShotRun pass(const json& chapter_ids, const std::string& model = "gpt-5.4-mini") {
    return testsupport::run_one_shot(
        {"structure-pass", "--epub-id", "", "--root", root.string(),
         request({{"chapter_ids", chapter_ids}, {"model", model}}).string()},
        env());
  }
  // Undo goes through here too, as an edit operation like any other, and is judged by the
  // edit_failed count in the reply.
  json edit(const json& ops) {
    return json::parse(testsupport::run_one_shot({"edit-source", "--epub-id", "", "--root", root.string(),
                                                  request({{"ops", ops}}).string()},
                                                 env())
                           .out);
  }
};

// The index is the chapter's place in the reply, which also holds chapters the pass was not asked
// to read.
std::vector<std::string> chapter_shape(const json& reply, std::size_t i) {
  return shape(reply["chapters"][i]["source_html"].get<std::string>());
}

TEST(StructurePass, JoinsMarksAndKeepsWhatUndoNeedsWithTheBook) {
  Pass p;
  // Kept as raw bytes, because undo has to restore the file itself and not merely the same text.
  const std::string before = read_file(p.root / "source.epub");
  const auto run = p.pass(nullptr);
  const json reply = json::parse(run.out);
  ASSERT_TRUE(reply["ok"]) << run.out;
  // The four changes are two joins, one in each chapter, and two lines marked as verse. The
  // headings were right already, so none is demoted or promoted.
  EXPECT_EQ(reply["structure"], json::parse(R"({"changed":4,"joined":2,"demoted":0,"promoted":0,"verse":2,)"
                                            R"("listitem":0,"caption":0})"));
  EXPECT_FALSE(reply.contains("structure_warning"));
  // The fake takes the stanza's second line for prose running on: it stays a line of its own.
  EXPECT_EQ(chapter_shape(reply, 0),
            (std::vector<std::string>{"h1:para:One", "p:para:" + kLong + " " + kBell, "p:para:She sang:",
                                      "p:verse:The rain it falls", "p:para:upon the hill", "p:verse:and on the sea",
                                      "p:para:" + kQuiet}));
  EXPECT_EQ(chapter_shape(reply, 1).size(), 2u);

  // One request per chapter; a tick before the first and after each.
  std::vector<std::string> ticks;
  // Progress comes on the error stream, apart from the JSON reply. The marker and its space are 15
  // characters, so what is left is the JSON alone.
  for (const auto& line : run.err) {
    if (line.starts_with("TARNO-PROGRESS ")) ticks.push_back(line.substr(15));
  }
  EXPECT_EQ(ticks, (std::vector<std::string>{R"({"phase":"structure","done":0,"total":2})",
                                             R"({"phase":"structure","done":1,"total":2})",
                                             R"({"phase":"structure","done":2,"total":2})"}));
  // Two chapters make two requests, which matches the total in the ticks.
  const auto requests = p.setup.fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, testing::HasSubstr("Paragraphs to label:"));

  // Undo puts back the book exactly as it was.
  const json undone = p.edit(json::array({{{"op", "undo_structure"}}}));
  EXPECT_EQ(undone["edit_failed"], 0) << undone.dump();
  EXPECT_EQ(undone["reverted"], true);
  EXPECT_EQ(read_file(p.root / "source.epub"), before);
  // The first undo used up what was kept, so a second has nothing to put back and counts as one
  // failed edit.
  EXPECT_EQ(p.edit(json::array({{{"op", "undo_structure"}}}))["edit_failed"], 1);
}

TEST(StructurePass, ReadsOnlyTheChosenChaptersAndChangesNothingWhenTheLabelsSayNothing) {
  Pass p;
  json reply = json::parse(p.pass(json::array({"c2"})).out);
  EXPECT_EQ(reply["structure"]["joined"], 1);
  // The first chapter still has its eight blocks: it comes back in the reply unchanged, and the
  // single request below shows that it was not sent to the model.
  EXPECT_EQ(chapter_shape(reply, 0).size(), 8u);
  EXPECT_EQ(p.setup.fake->requests().size(), 1u);

  // Read again, the chapter has nothing left to change: the earlier undo stays.
  const std::string after_first = read_file(p.root / "source.epub");
  // The torn paragraph is whole by now, so the same labels find nothing to do. This pass must not
  // write the book again.
  reply = json::parse(p.pass(json::array({"c2"})).out);
  EXPECT_EQ(reply["structure"]["changed"], 0);
  EXPECT_EQ(read_file(p.root / "source.epub"), after_first);
  // The copy kept for undo has to survive a pass that changes nothing. Replaced by the present
  // book, it would make undo bring back the joined text.
  EXPECT_TRUE(fs::exists(p.root / "source_before_structure.epub"));
}

TEST(StructurePass, RefusalsAndUnreadablePartsLeaveTheBookAsItWas) {
  Pass p;
  const std::string before = read_file(p.root / "source.epub");
  struct Case {
    json chapter_ids;
    std::string model, error;
  };
  // A model of blanks counts as none given. The last two show that chapter_ids must be a list even
  // for one chapter, and that its entries must be strings.
  const Case cases[] = {
      {nullptr, "  ", "no model given"},
      {nullptr, "no-such-model", "unknown model: \"no-such-model\""},
      {"c1", "gpt-5.4-mini", "the request must be an object with \"chapter_ids\" (a list or null) and \"model\""},
      {json::array({1}), "gpt-5.4-mini", "the request must be an object with \"chapter_ids\" (a list or null) and \"model\""},
  };
  for (const Case& c : cases) {
    const json reply = json::parse(p.pass(c.chapter_ids, c.model).out);
    EXPECT_EQ(reply["ok"], false) << c.model;
    EXPECT_EQ(reply["error"], c.error);
  }
  // The provider refuses the request: its chapter is left as it was, and the reply says so.
  p.setup.fake->push_faults({fake_provider::Fault::Unauthorized});
  // Unlike the cases above, this is not an error of the whole run: the reply is ok and carries a
  // warning that names the chapter and the paragraph where the request began.
  const json reply = json::parse(p.pass(json::array({"c2"})).out);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_THAT(reply["structure_warning"].get<std::string>(), testing::StartsWith("c2 from paragraph 1: "));
  EXPECT_EQ(reply["structure"]["changed"], 0);
  EXPECT_EQ(read_file(p.root / "source.epub"), before);
  // With nothing changed there is nothing to undo, so no copy is left behind.
  EXPECT_FALSE(fs::exists(p.root / "source_before_structure.epub"));
}

// A book printed by a browser with chapters, a subheading and stanzas, converted by the
// engine, and then torn as a weaker converter tears a book: every long paragraph cut in
// two mid-sentence, where a page break would fall. The pass is measured against the text
// the book was printed from.
TEST(StructurePassOnPrintedBooks, JoinsEveryTornParagraphAndNeverVerseOrAHeading) {
  // Everything below rests on a page that a browser really printed, so the test ends here without
  // one.
  ASSERT_TRUE(fs::exists(testsupport::kChromium)) << "scripts/deps installs chromium";
  testsupport::EngineSetup setup;
  const auto env = setup.env({{"XDG_RUNTIME_DIR", setup.dir.path().string()}});
  using testsupport::TextBlock;
  // The text as printed, in order: level 0 for paragraphs and stanzas, 1 and 3 for headings. A
  // stanza is one block with its lines parted by line breaks.
  std::vector<TextBlock> truth;
  std::vector<std::string> verse_lines, headings;
  // The shared style leaves its style element open, so more rules can be added before it is closed
  // here.
  std::string html = testsupport::page_style("DejaVu Serif") +
                     ".stanza { margin: 0 0 14pt 1em; } h3 { font-size: 12.5pt; font-weight: bold; margin: 14pt 0 8pt; }"
                     "</style></head><body>";
  for (unsigned ch = 0; ch < 2; ++ch) {
    const std::string heading = ch == 0 ? "The Harbour" : "The Storm";
    headings.push_back(heading);
    truth.push_back({1, heading});
    html += "<h1>" + heading + "</h1>";
    for (unsigned n = 0; n < 6; ++n) {
      if (ch == 1 && n == 3) {
        headings.push_back("A Note on the Quay");
        truth.push_back({3, headings.back()});
        html += "<h3>" + headings.back() + "</h3>";
      }
      if (n == 2) {
        std::string stanza;
        html += "<div class=\"stanza\">";
        for (unsigned l = 0; l < 4; ++l) {
          std::string line = testsupport::prose(700 + ch * 10 + l, 3 + static_cast<int>((ch + l) % 3));
          // Without its full stop a verse line looks like a torn sentence, which is just what
          // might tempt the pass to join it to the next.
          if (l < 3) line.pop_back();  // only the stanza's last line ends with its full stop
          verse_lines.push_back(line);
          stanza += (l ? "\n" : "") + line;
          html += "<div>" + line + "</div>";
        }
        truth.push_back({0, stanza});
        html += "</div>";
      }
      // The sizes run 70, 99, 128, 77, 106 and 135 in each chapter, all above the limit of 60
      // spaces used for tearing below. The first arguments stay clear of those of the verse lines,
      // which start at 700.
      truth.push_back({0, testsupport::prose(ch * 100 + n, 70 + static_cast<int>(n * 29) % 80)});
      html += "<p>" + truth.back().text + "</p>";
    }
  }
  html += "</body></html>";
  const fs::path pdf = setup.dir.path() / "quay.pdf";
  ASSERT_TRUE(testsupport::print_to_pdf(html, pdf));
  // Parsing is told not to throw, so output that is not JSON fails the check below and does not
  // end the test with an exception.
  const json converted = json::parse(testsupport::run_one_shot({"convert-pdf", pdf.string()}, env).out, nullptr, false);
  ASSERT_TRUE(converted.is_object() && converted.value("ok", false)) << converted.dump();
  const fs::path epub = converted.at("epub_path").get<std::string>();
  const std::string root = epub.parent_path().string();
  // Reads the book from disk at each call, so it shows the state after the latest command. Blocks
  // ahead of the first heading are dropped, because the true text begins with that heading.
  const auto blocks_now = [&] {
    std::vector<TextBlock> found = testsupport::book_blocks(epub).blocks;
    const auto first = std::ranges::find(found, TextBlock{1, headings.front()});
    found.erase(found.begin(), first);
    return found;
  };
  // The converter may split or merge paragraphs itself, so the pass is measured against this
  // result and not against a perfect one.
  const testsupport::Alignment as_converted = testsupport::align(truth, blocks_now());
  // A verse line counts as kept only if it is still a whole line of some block. Joined to its
  // neighbour, it would no longer be found.
  const auto verse_kept = [&](const std::vector<TextBlock>& found) {
    std::set<std::string> lines;
    for (const TextBlock& b : found) {
      std::istringstream in(b.text);
      for (std::string line; std::getline(in, line);) lines.insert(line);
    }
    return std::ranges::count_if(verse_lines, [&](const std::string& l) { return lines.contains(l); });
  };
  const auto kept_converted = verse_kept(blocks_now());

  // Tear each long paragraph at the word nearest its middle that goes on in lower case.
  const json view = json::parse(testsupport::run_one_shot({"compare-source", root}, env).out);
  ASSERT_TRUE(view.value("ok", false)) << view.dump();
  json cuts = json::array();
  for (const json& c : view["chapters"]) {
    auto parsed = engine::compare::chapter_blocks(c["source_html"].get<std::string>());
    ASSERT_TRUE(parsed);
    for (const auto& b : parsed->blocks) {
      const std::string& text = b.was;
      // Short paragraphs, stanzas and headings are left whole; only a p with at least 60 spaces is
      // torn.
      if (std::ranges::count(text, ' ') < 60 || engine::epub::local_name(b.node) != "p") continue;
      // The search goes from the middle to the right and takes the first space that follows no
      // full stop and stands before a lower-case letter, so both halves read as one broken
      // sentence. Each paragraph is cut at most once, and one without such a place stays whole.
      // The cast is needed because islower is undefined for the negative values that bytes of
      // UTF-8 text can have as char.
      for (std::size_t at = text.size() / 2; at < text.size(); ++at) {
        if (at + 1 >= text.size() || text[at] != ' ' || !std::islower(static_cast<unsigned char>(text[at + 1])) || text[at - 1] == '.') continue;
        // The paragraph is named by its full text, with the occurrence to tell apart paragraphs
        // that read the same. The offset is that of the space itself.
        cuts.push_back({{"op", "split_block"}, {"chapter_id", c["chapter_id"]}, {"was", text},
                        {"occurrence", b.occurrence}, {"offset", at}});
        break;
      }
    }
  }
  const fs::path ops = setup.dir.path() / "cuts.json";
  write_file(ops, json{{"ops", cuts}}.dump());
  const json torn = json::parse(
      testsupport::run_one_shot({"edit-source", "--epub-id", "", "--root", root, ops.string()}, env).out);
  // A cut that failed would leave fewer torn paragraphs than the counts below assume.
  ASSERT_EQ(torn["edit_failed"], 0) << torn.dump();
  const testsupport::Alignment as_torn = testsupport::align(truth, blocks_now());
  ASSERT_GT(cuts.size(), 5u);
  // Each cut must show up as exactly one more split. Otherwise the comparison after the pass would
  // not measure the joins.
  ASSERT_EQ(as_torn.split, as_converted.split + static_cast<int>(cuts.size()));
  // Taken after the tearing: undo has to lead back to the torn book, not to the converted one.
  const std::string before = read_file(epub);

  const fs::path request = setup.dir.path() / "structure.json";
  write_file(request, R"({"chapter_ids":null,"model":"gpt-5.4-mini"})");
  const json reply = json::parse(
      testsupport::run_one_shot({"structure-pass", "--epub-id", "", "--root", root, request.string()}, env).out);
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  const std::vector<TextBlock> after = blocks_now();
  const testsupport::Alignment a = testsupport::align(truth, after);
  const auto kept = verse_kept(after);
  // A heading is kept if a block with a level above 0 has exactly its text, so one turned into a
  // paragraph or joined to its neighbour is not counted.
  const auto headed = std::ranges::count_if(headings, [&](const std::string& h) {
    return std::ranges::any_of(after, [&](const TextBlock& b) { return b.level > 0 && b.text == h; });
  });
  std::cout << fmt::format("[structure pass] paragraphs {}, torn {}: spurious splits before {} after {}, wrong joins "
                           "before {} after {}; verse lines kept by the converter {}, after the pass {} of {}; headings kept {} of {}; {}\n",
                           a.expected, cuts.size(), as_torn.split, a.split, as_torn.merged, a.merged, kept_converted, kept,
                           verse_lines.size(), headed, headings.size(), reply["structure"].dump());
  // Merges are held to the converter's own number, so a paragraph joined to the wrong neighbour
  // shows here even if every torn one was mended.
  EXPECT_EQ(a.merged, as_converted.merged) << "no wrong join";
  EXPECT_LE(a.split, as_converted.split) << "every torn paragraph joined";
  // One join for each cut: a higher number would mean that the pass also joined paragraphs the
  // test had not torn.
  EXPECT_EQ(reply["structure"]["joined"], static_cast<int>(cuts.size()));
  EXPECT_EQ(kept, kept_converted) << "every verse line break the converter kept is still there";
  EXPECT_EQ(static_cast<std::size_t>(headed), headings.size());
  // Compared with the torn book, because joining may move the breaks between paragraphs but must
  // leave the words alone.
  EXPECT_EQ(a.word_errors, as_torn.word_errors);

  const fs::path undo = setup.dir.path() / "undo.json";
  write_file(undo, R"({"ops":[{"op":"undo_structure"}]})");
  testsupport::run_one_shot({"edit-source", "--epub-id", "", "--root", root, undo.string()}, env);
  // The command's reply is not looked at; the bytes of the book decide whether the undo worked.
  EXPECT_EQ(read_file(epub), before);
}

}  // namespace
