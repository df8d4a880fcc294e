// Words broken across line ends: the book's own evidence decides what it can, the chosen
// model the rest (its answer read line by line), and without a usable model the engine
// joins the rest and says why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/epub/xml.hpp"
#include "engine/pdf/hyphens.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "helpers/pdf_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::pdf::Decision;

// A paragraph block from text whose line-end hyphens are written "-|".
engine::pdf::Block block(std::string marked) {
  // The bar is erased and the hyphen kept, and the hyphen's byte offset goes into breaks. "a
  // light-|house and a sea-|side" becomes "a light-house and a sea-side" with breaks 7 and 23. A
  // hyphen with no bar after it is ordinary text and is not recorded.
  engine::pdf::Block b;
  for (auto at = marked.find("-|"); at != std::string::npos; at = marked.find("-|", at)) {
    // Erased before the search goes on, so that later offsets count in the final text and not in
    // the marked one.
    marked.erase(at + 1, 1);
    b.breaks.push_back(at);
    ++at;
  }
  b.text = std::move(marked);
  return b;
}

// Puts all paragraphs into a single chapter, one block each, so a paragraph's index is also its
// block's index in the checks below.
engine::pdf::Layout layout_of(std::vector<std::string> paragraphs) {
  engine::pdf::Layout layout;
  layout.chapters.emplace_back();
  for (std::string& p : paragraphs) layout.chapters.back().blocks.push_back(block(std::move(p)));
  return layout;
}

TEST(PdfHyphens, TheModelsAnswerIsReadLineByLineAndOnlyWhereItNamesOneSpelling) {
  const auto layout = layout_of({"the well-|known stair", "a trans-|lation of", "a state-of-the-|art lamp",
                                 "the \u00e9l\u00e9-|gante tour"});
  const auto breaks = engine::pdf::find_breaks(layout);
  // Four breaks from four paragraphs: the unmarked hyphens in "state-of-the-" belong to the word
  // and are not breaks of their own. The checks below index this list.
  ASSERT_EQ(breaks.size(), 4u);
  EXPECT_EQ(breaks[0].context, "the well-|known stair");
  // The left part reaches back over earlier hyphens to the start of the word, so the model's full
  // spelling can be compared with both candidates.
  EXPECT_EQ(breaks[2].left, "state-of-the");
  // The accented letters take two bytes each in UTF-8 and must count as letters; otherwise the
  // word would be cut at them.
  EXPECT_EQ(breaks[3].left + "|" + breaks[3].right, "\u00e9l\u00e9|gante");
  EXPECT_EQ(engine::pdf::hyphen_request(breaks),
            "1: the well-|known stair\n2: a trans-|lation of\n3: a state-of-the-|art lamp\n"
            "4: the \u00e9l\u00e9-|gante tour\n");

  // The expected answers are keyed by the number in the request, which starts at 1, while the list
  // of breaks starts at 0. A number missing from the map means that the reply decided nothing for
  // it.
  struct Case {
    std::string reply;
    std::map<std::size_t, Decision> expected;
  };
  // Only a clear answer counts. In the fourth case item 3 is given as "state-of-the-art", which
  // means keep, and then as "state-of-theart", which means join, so it is left undecided rather
  // than settled by the first or last line.
  const Case cases[] = {
      {"1: well-known\n2: translation\n3: state-of-the-art\n4: \u00e9l\u00e9gante\n",
       {{1, Decision::Keep}, {2, Decision::Join}, {3, Decision::Keep}, {4, Decision::Join}}},
      // The shapes models give a list in: fences, bold numbers, stops, arrows, quotes, case.
      {"```\n**1.** \"Well-known\"\n2) trans-|lation \u2192 translation\n- 3 - keep\n```",
       {{1, Decision::Keep}, {2, Decision::Join}, {3, Decision::Keep}}},
      {"Here are the words:\n[2] join\n4: `\u00e9l\u00e9gante`.", {{2, Decision::Join}, {4, Decision::Join}}},
      // Neither spelling, both spellings, out of range, answered twice two ways.
      {"1: wellknown-ish\n2: translation or trans-lation\n5: translation\n0: well-known\n3: state-of-the-art\n"
       "3: state-of-theart",
       {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::pdf::read_hyphen_answers(c.reply, breaks), c.expected) << c.reply;
}

// Runs the mending twice over the same paragraphs, once with a model that answers most items and
// once with one that fails, and follows each break to the decider that settled it.
TEST(PdfHyphens, TheBookDecidesWhatItCanTheModelGetsTheRestInBatchesAndFailuresFallBackToJoining) {
  // "lighthouse" whole and "sea-side" with its hyphen elsewhere in the book decide those
  // two breaks; the book says nothing about "well-known" or the numbered words.
  std::vector<std::string> paragraphs = {"the lighthouse by the sea-side", "a light-|house and a sea-|side",
                                         "the well-|known stair"};
  // Words of letters only: "word-|cj" for 29.
  const auto word = [](std::size_t n, std::string_view joint) {
    std::string tail;
    // Turns each digit into a letter from a to j, so different numbers still give different words.
    for (const char d : std::to_string(n)) tail.push_back(static_cast<char>('a' + (d - '0')));
    return fmt::format("word{}{}", joint, tail);
  };
  // With "well-known" this makes kHyphenBatch + 6 words for the model, just enough to need a
  // second batch, which then holds six.
  for (std::size_t i = 0; i < engine::pdf::kHyphenBatch + 5; ++i) paragraphs.push_back(word(i, "-|"));

  struct Asked {
    std::vector<std::string> users;
  };
  {
    // mend_hyphens edits the layout in place, so each scenario builds its own from the untouched
    // paragraphs.
    auto layout = layout_of(paragraphs);
    Asked asked;
    const auto report = engine::pdf::mend_hyphens(layout, [&](std::string_view system, std::string_view user)
                                                              -> std::expected<std::string, std::string> {
      EXPECT_EQ(system, engine::pdf::kHyphenSystemPrompt);
      asked.users.emplace_back(user);
      // Keeps the first item of each batch, leaves the second unanswered, joins the rest.
      std::string answer = "1: keep\n";
      // Numbers run to the full batch size even for the short second batch, where those above 6
      // name no item and must not be counted as decisions.
      for (std::size_t n = 3; n <= engine::pdf::kHyphenBatch; ++n) answer += fmt::format("{}: join\n", n);
      return answer;
    });
    ASSERT_EQ(asked.users.size(), 2u);
    EXPECT_THAT(asked.users[0], testing::StartsWith("1: the well-|known stair\n2: word-|a\n"));
    EXPECT_THAT(asked.users[0], testing::Not(testing::HasSubstr("house")));
    // The first batch holds "well-known" and the words numbered 0 to kHyphenBatch - 2, so the
    // second one opens with number kHyphenBatch - 1. Its items are numbered from 1 again.
    EXPECT_THAT(asked.users[1], testing::StartsWith("1: " + word(engine::pdf::kHyphenBatch - 1, "-|") + "\n"));
    const int sent = static_cast<int>(engine::pdf::kHyphenBatch) + 6;
    EXPECT_EQ(report.asked, sent);
    EXPECT_EQ(report.by_model, sent - 2);  // the second item of each batch is unanswered
    EXPECT_EQ(report.note, fmt::format("The model left 2 of {} broken words unanswered; the engine's own rule "
                                       "decided them.",
                                       sent));
    EXPECT_EQ(report.kept, 3);  // sea-side, well-known, the first of batch two
    // The book settles two breaks beyond those sent, which makes sent + 2 in all; less the three
    // kept, sent - 1 are joined.
    EXPECT_EQ(report.joined, sent - 1);
    EXPECT_EQ(layout.counts.hyphens_repaired, report.joined);
    const auto& blocks = layout.chapters[0].blocks;
    EXPECT_EQ(blocks[1].text, "a lighthouse and a sea-side");
    EXPECT_EQ(blocks[2].text, "the well-known stair");
    EXPECT_EQ(blocks[3].text, "worda") << "unanswered: joined";
    EXPECT_EQ(blocks[4].text, "wordb");
    // Word i sits in block 3 + i, after the three opening paragraphs. This one was the first item
    // of the second batch, so its "keep" has to land here and not on the first item of batch one.
    EXPECT_EQ(blocks[3 + engine::pdf::kHyphenBatch - 1].text, word(engine::pdf::kHyphenBatch - 1, "-"));
    // Once decided, no break may remain recorded, whether its hyphen was kept or removed.
    for (const auto& b : blocks) EXPECT_TRUE(b.breaks.empty());
  }
  {
    // The same words with a model that fails at once: all kHyphenBatch + 6 fall to the engine's
    // rule, though only the first of the two batches was ever tried.
    auto layout = layout_of(paragraphs);
    int asked = 0;
    const auto report = engine::pdf::mend_hyphens(
        layout, [&](std::string_view, std::string_view) -> std::expected<std::string, std::string> {
          ++asked;
          return std::unexpected("RateLimitError: Google answered HTTP 429: slow down");
        });
    EXPECT_EQ(asked, 1) << "a provider that failed is not asked again";
    EXPECT_EQ(report.by_model, 0);
    EXPECT_EQ(report.note, fmt::format("The model that decides broken words failed (RateLimitError: Google answered "
                                       "HTTP 429: slow down); the engine's own rule decided the {} it left open.",
                                       engine::pdf::kHyphenBatch + 6));
    // The rule joins even where a hyphen belongs, so "well-known" loses its own. The next check
    // shows that what the book decided does not depend on the model.
    EXPECT_EQ(layout.chapters[0].blocks[2].text, "the wellknown stair");
    EXPECT_EQ(layout.chapters[0].blocks[1].text, "a lighthouse and a sea-side");
  }
}

// A short PDF whose broken words need all three deciders: the book, the model, the rule.
struct HyphenBook {
  fs::path pdf;
  std::vector<std::string> typeset;
};

// Sets six broken words. "lighthouse" and "sea-side" also stand unbroken in the first paragraph,
// which lets the book decide those two; "well-known", "translation", "self-made" and
// "extraordinary" appear only broken and are left to the model or the rule.
HyphenBook write_hyphen_book(const fs::path& dir) {
  using testsupport::kBreak;
  const std::string b(kBreak);
  HyphenBook book{dir / "hyphens.pdf",
                  {"The keeper knew the well-" + b + "known stairs of the lighthouse and the sea-side path by heart.",
                   "His trans-" + b + "lation of the old log was slow, and every light-" + b +
                       "house along the coast kept its lamp lit while the sea-" + b + "side cottages slept.",
                   "Nobody in the harbour remembered a self-" + b + "made man of such extraordi-" + b +
                       "nary patience."}};
  testsupport::PdfWriter pdf(book.pdf, "Broken Words");
  pdf.heading("Broken Words");
  for (const std::string& p : book.typeset) pdf.paragraph(p);
  return book;
}

// Gathers the text of the p elements from all text files into one list, without regard to
// chapters. Headings are passed over, so the result can be compared directly with the expected
// paragraphs.
std::vector<std::string> paragraphs_of(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  std::vector<std::string> out;
  for (const std::string& name : zip->names()) {
    if (!name.starts_with("OEBPS/text/")) continue;
    auto doc = engine::epub::parse_xhtml(*zip->read(name));
    const auto visit = [&](auto&& self, xmlNode* n) -> void {
      for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (std::string_view(reinterpret_cast<const char*>(c->name)) == "p") out.push_back(engine::epub::text_content(c));
        else self(self, c);
      }
    };
    visit(visit, xmlDocGetRootElement(doc->get()));
  }
  return out;
}

// The right spelling of all six words. The middle paragraph is the same under the rule, because
// its words are either joined or settled by the book.
const std::vector<std::string> kDecidedByModel = {
    "The keeper knew the well-known stairs of the lighthouse and the sea-side path by heart.",
    "His translation of the old log was slow, and every lighthouse along the coast kept its lamp lit while the "
    "sea-side cottages slept.",
    "Nobody in the harbour remembered a self-made man of such extraordinary patience."};
// Differs from the list above only in "wellknown" and "selfmade", the two hyphens the rule cannot
// tell from line-end ones. It copies an element of that list, so it must stay below it: globals in
// one file are initialized in the order they are defined.
const std::vector<std::string> kDecidedByRule = {
    "The keeper knew the wellknown stairs of the lighthouse and the sea-side path by heart.", kDecidedByModel[1],
    "Nobody in the harbour remembered a selfmade man of such extraordinary patience."};

struct Conversion {
  json reply;
  std::vector<std::string> err;
};

// Converts the PDF in book mode with the fake provider's address in the environment, and adds the
// caller's own arguments and variables. It checks that the conversion succeeded, as it must even
// when the model fails, and returns the reply with the stderr lines.
Conversion convert(const testsupport::EngineSetup& s, const fs::path& pdf, std::vector<std::string> extra_args,
                   const testsupport::Env& env = {}) {
  std::vector<std::string> args = {"convert-pdf", pdf.string(), "--mode", "book"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  testsupport::Env e = {{"XDG_RUNTIME_DIR", s.dir.path().string()},
                        {"DEEPSEEK_API_KEY", "sk-deepseek-never-in-a-log-3c1d"},
                        {"TARNO_TEST_DEEPSEEK_BASE_URL", s.fake->url("/deepseek/v1")}};
  e.insert(e.end(), env.begin(), env.end());
  const auto run = testsupport::run_one_shot(args, s.env(e));
  Conversion c{json::parse(run.out, nullptr, false), run.err};
  EXPECT_TRUE(c.reply.is_object() && c.reply.value("ok", false)) << run.out;
  return c;
}

struct ModelCase {
  std::string name;
  std::string model;
  std::string path_end;  // the provider's endpoint at the fake
};

// GoogleTest finds this overload by the parameter's type and uses it to show the case in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.model; }

class EachHyphenModel : public testing::TestWithParam<ModelCase> {};

// Follows one conversion through the chosen provider's endpoint: which words go out, how many
// answers count, and how the words end up in the book.
TEST_P(EachHyphenModel, DecidesTheBreaksTheBookCannotThroughItsProvider) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  const ModelCase& c = GetParam();
  testsupport::EngineSetup s;
  const HyphenBook book = write_hyphen_book(s.dir.path());
  // The page passes the model as chosen, blanks and all.
  const auto run = convert(s, book.pdf, {"--hyphen-model", " " + c.model + " "});
  const json& r = run.reply;
  EXPECT_EQ(r.value("hyphen_model", json()), c.model);
  // The default is 0, not null, so a reply that lacks the key fails here instead of passing for
  // one that says there is nothing to note.
  EXPECT_EQ(r.value("hyphen_note", json(0)), json(nullptr));
  EXPECT_EQ(r.value("hyphens_sent_to_model", -1), 4) << "lighthouse and sea-side are the book's to decide";
  EXPECT_EQ(r.value("hyphens_decided_by_model", -1), 4);
  // Three joined and three kept account for all six breaks: four by the model, two by the book.
  EXPECT_EQ(r.value("hyphens_repaired", -1), 3);  // translation, lighthouse, extraordinary
  EXPECT_EQ(r.value("hyphens_kept", -1), 3);      // well-known, sea-side, self-made

  const auto requests = s.fake->requests();
  ASSERT_EQ(requests.size(), 1u) << "one batch";
  // A query string is cut off before the endpoint is compared. Without one, find gives npos and
  // substr keeps the whole target.
  EXPECT_THAT(requests[0].target.substr(0, requests[0].target.find('?')), testing::EndsWith(c.path_end));
  EXPECT_THAT(requests[0].body, testing::HasSubstr("well-|known"));
  EXPECT_THAT(requests[0].body, testing::HasSubstr("extraordi-|nary"));
  EXPECT_THAT(requests[0].body, testing::Not(testing::HasSubstr("light-|house")));

  const fs::path epub = r.value("epub_path", "");
  EXPECT_EQ(paragraphs_of(epub), kDecidedByModel);
  EXPECT_THAT(testsupport::checker_errors(epub, s.dir.path() / "report.json"), testing::IsEmpty());
}

// Test names may hold only letters, digits and underscores, so each case carries a name of its own
// beside the model id with its dots and slashes.
INSTANTIATE_TEST_SUITE_P(
    PdfHyphens, EachHyphenModel,
    testing::Values(ModelCase{"GeminiFlashLite", "gemini/gemini-3.1-flash-lite", "gemini-3.1-flash-lite:generateContent"},
                    ModelCase{"Gemini38Flash", "gemini/gemini-3.8-flash", "gemini-3.8-flash:generateContent"},
                    ModelCase{"DeepSeekFlash", "deepseek/deepseek-v4-flash", "/deepseek/v1/chat/completions"},
                    ModelCase{"GptMini", "gpt-5.4-mini", "/v1/chat/completions"},
                    ModelCase{"Haiku", "claude-haiku-4-5-20251001", "/anthropic/v1/messages"}),
    [](const testing::TestParamInfo<ModelCase>& p) { return p.param.name; });

// One way to end up without a model's answer. An empty note means that no model was chosen and
// nothing needs explaining; requests is the number of calls the provider may see.
struct FallbackCase {
  std::string name;
  std::vector<std::string> args;
  testsupport::Env env;
  bool fail_first;
  std::optional<std::string> note;  // with "{}" for the part that names the failure
  std::size_t requests;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class WithoutAUsableModel : public testing::TestWithParam<FallbackCase> {};

TEST_P(WithoutAUsableModel, TheOwnRuleDecidesAndTheReplyAndLogSayWhy) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  const FallbackCase& c = GetParam();
  testsupport::EngineSetup s;
  const HyphenBook book = write_hyphen_book(s.dir.path());
  // Queued before the conversion starts, so that its one request is the one refused.
  if (c.fail_first) s.fake->push_faults({fake_provider::Fault::Unauthorized});
  const auto run = convert(s, book.pdf, c.args, c.env);
  const json& r = run.reply;
  EXPECT_EQ(s.fake->requests().size(), c.requests);
  EXPECT_EQ(r.value("hyphens_decided_by_model", -1), 0);
  // Five joined and one kept: only "sea-side" keeps its hyphen, on the book's evidence, and the
  // four words meant for a model are joined with "lighthouse".
  EXPECT_EQ(r.value("hyphens_repaired", -1), 5);
  EXPECT_EQ(r.value("hyphens_kept", -1), 1);
  // A blank model name counts as no choice, so both fields must be there and null, just as when
  // the option is left out.
  if (!c.note) {
    EXPECT_EQ(r.value("hyphen_note", json(0)), json(nullptr));
    EXPECT_EQ(r.value("hyphen_model", json(0)), json(nullptr));
  } else {
    const std::string note = r.value("hyphen_note", "");
    // The "{}" is a gap in the expected text and not a format call: what stands before it, with
    // the start of the error, must open the note, and what follows the two braces must end it.
    const auto hole = c.note->find("{}");
    if (hole == std::string::npos) {
      EXPECT_EQ(note, *c.note);
    } else {
      EXPECT_THAT(note, testing::StartsWith(c.note->substr(0, hole) + "AuthenticationError: OpenAI answered HTTP 401"));
      EXPECT_THAT(note, testing::EndsWith(c.note->substr(hole + 2)));
      EXPECT_THAT(note, testing::Not(testing::HasSubstr(testsupport::kOpenAIKey)));
    }
    // The log has to carry the very same note as the reply, so the reason can be found in either
    // place.
    EXPECT_THAT(run.err, testing::Contains("[engine] convert-pdf: " + note));
  }
  const fs::path epub = r.value("epub_path", "");
  EXPECT_EQ(paragraphs_of(epub), kDecidedByRule);
  EXPECT_THAT(testsupport::checker_errors(epub, s.dir.path() / "report.json"), testing::IsEmpty());
}

// Only the failing provider is ever called, and once. An empty key, a model not on offer and a
// blank choice are settled before any request goes out.
INSTANTIATE_TEST_SUITE_P(
    PdfHyphens, WithoutAUsableModel,
    testing::Values(
        FallbackCase{"NoModelChosen", {}, {}, false, std::nullopt, 0},
        FallbackCase{"ABlankChoice", {"--hyphen-model", "  "}, {}, false, std::nullopt, 0},
        FallbackCase{"NoKey",
                     {"--hyphen-model", "gemini/gemini-3.1-flash-lite"},
                     {{"GEMINI_API_KEY", ""}},
                     false,
                     "No API key for Google: GEMINI_API_KEY is not set in the engine's environment. The engine's own "
                     "rule decided the broken words.",
                     0},
        FallbackCase{"AModelNotOffered",
                     {"--hyphen-model", "gpt-4o"},
                     {},
                     false,
                     "\"gpt-4o\" is not one of the models that decide broken words; the engine's own rule decided them",
                     0},
        FallbackCase{"AFailingProvider",
                     {"--hyphen-model", "gpt-5.4-mini"},
                     {},
                     true,
                     "The model that decides broken words failed ({}); the engine's own rule decided the 4 it left open.",
                     1}),
    [](const testing::TestParamInfo<FallbackCase>& p) { return p.param.name; });

}  // namespace
