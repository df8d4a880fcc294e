// A translation's own reviewer and polish, and the preview's polish of its sample, run in
// the translation's job against the fake provider.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"
#include "common/zip.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/book_files.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epub_fixture.hpp"
#include "helpers/epubcheck.hpp"
#include "replies_polish.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_provider::PassageFault;
using json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::read_job;
using testsupport::wait_for_status;

constexpr int kChapters = 6;
constexpr const char* kModel = "gpt-5.4-mini";

using testsupport::blocks_of;
using testsupport::epub_blocks;
using testsupport::read_json;
using testsupport::read_text;
using testsupport::requests_saying;
// These three phrases tell the roles apart at the fake provider: a request counts for the role
// whose phrase it holds. They have to stay in step with the engine's prompts, or the counts below
// drop to zero.
constexpr std::string_view kReviewerWords = "checking a translation into";
constexpr std::string_view kFixerWords = "correcting a translation into";
constexpr std::string_view kEditorWords = "literary editor polishing";

// An engine and a small book, and the lines that start a run of it.
struct BookRun {
  // Declared before `engine` because members are destroyed in reverse order: the process handle
  // goes first, while the fake provider and the data folder still exist.
  EngineSetup s;
  std::unique_ptr<EngineProcess> engine;

  // The book is written before the process starts, so a test can send its command straight away.
  // Settings for the engine's environment have to come in here, since the constructor already
  // starts it.
  explicit BookRun(const testsupport::Env& env = {}) {
    testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(kChapters, 3));
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  // Runs after a failed ASSERT too, since that merely returns from the test body. How the engine
  // ended is dropped: no test in this file depends on it.
  ~BookRun() {
    engine->send(R"({"cmd":"shutdown"})");
    (void)engine->end_within(10s);
  }

  json start(const std::string& job) const { return json::parse(testsupport::start_line(job, kModel, s.epub.string())); }
  // Finds the book's folder by its meta.json, as the tests don't know its name. The first match is
  // taken and directory order is unspecified, so this holds for one book per run; with no match
  // the path is empty.
  fs::path folder() const {
    for (const auto& entry : fs::directory_iterator(s.data)) {
      if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) return entry.path();
    }
    return {};
  }
  std::string failure(const std::string& job) const {
    const auto row = read_job(s.db, job);
    return row ? row->status.value_or("") + ": " + row->error.value_or("") : "no row";
  }
  // A missing row and a NULL column both come back as an empty string.
  std::string output_path(const std::string& job) const {
    auto conn = util::sqlite::Connection::open_readonly(s.db);
    auto stmt = conn->prepare(fmt::format("SELECT output_path FROM job_state WHERE job_id = '{}'", job));
    return stmt && *stmt->step() ? stmt->text(0).value_or("") : "";
  }
};

// What the reviewer flags, and what the mending of it does.
struct ReviewCase {
  std::string name;
  std::string flagged;   // the translated passage the reviewer flags
  // Counted from 1. It has to agree with the number inside `flagged` and `spoilt`, and it is also
  // turned into the chapter's id: 3 becomes ch03.
  int chapter;
  std::string spoilt;    // a passage of that chapter whose mending fails the markup guard, or empty
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure in place of
// the struct's bytes.
void PrintTo(const ReviewCase& c, std::ostream* os) { *os << c.name; }

class TranslationReview : public testing::TestWithParam<ReviewCase> {};

TEST_P(TranslationReview, ReportsEveryChapterAndMendsWhatItFlags) {
  const ReviewCase& c = GetParam();
  BookRun run;
  // Faults are set before the command goes out, as the engine may reach the provider at any moment
  // after reading it.
  run.s.fake->fault_passages(c.flagged, PassageFault::FlagReview);
  if (!c.spoilt.empty()) run.s.fake->fault_passages(c.spoilt, PassageFault::InjectActive);
  json line = run.start("t-1");
  line["review_translation"] = true;
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "t-1", "complete", kCeiling);
  ASSERT_TRUE(row) << run.failure("t-1");
  const fs::path folder = run.folder();

  // A report per chapter where the quality report reads them; the flagged one names its passage.
  for (int k = 1; k <= kChapters; ++k) {
    const json report = read_json(folder / "polish_chapters" / fmt::format("ch{:02}.critic.json", k));
    EXPECT_EQ(report["chapter_id"], fmt::format("ch{:02}", k));
    EXPECT_EQ(report["critic_model"], kModel);
    // A chapter due for mending is marked with the decision "polish"; the five without a finding
    // say "skip".
    EXPECT_EQ(report["decision"], k == c.chapter ? "polish" : "skip") << k;
    EXPECT_EQ(report["issues"].size(), k == c.chapter ? 1u : 0u) << k;
  }
  // One request per chapter: the mended text isn't sent to the reviewer a second time.
  EXPECT_EQ(requests_saying(*run.s.fake, kReviewerWords), static_cast<std::size_t>(kChapters));
  // The translator is asked again for the flagged chapter only, with the finding and its source.
  ASSERT_GE(requests_saying(*run.s.fake, kFixerWords), 1u);
  // Held against the fixer's own count and not against 1, so a repeated request is accepted as
  // long as it carries the finding. Passage numbers run one ahead of paragraph numbers here: the
  // flagged paragraph 2 is passage 3.
  EXPECT_EQ(requests_saying(*run.s.fake, "meaning_changed (critical), passage 3"),
            requests_saying(*run.s.fake, kFixerWords));
  EXPECT_EQ(requests_saying(*run.s.fake, fmt::format("Source of passage 3: Chapter {}, paragraph 2:", c.chapter)),
            requests_saying(*run.s.fake, kFixerWords));

  // The book holds the mended chapter; a mending the guard refused keeps its translation.
  const auto book = epub_blocks(run.output_path("t-1"));
  ASSERT_EQ(book.size(), static_cast<std::size_t>(kChapters));
  std::size_t kept = 0;
  for (const auto& [sid, blocks] : book) {
    for (const std::string& b : blocks) {
      const bool in_chapter = sid == fmt::format("ch{:02}", c.chapter);
      const bool spoilt = !c.spoilt.empty() && b.find(c.spoilt) != std::string::npos;
      // Traced for the second case: in ch04 paragraph 2 and its neighbours start with "[FIXED]
      // [FAKE] ", while paragraph 3 is spoilt and must not, nor may blocks of other chapters.
      // Comparing two booleans catches a missing mark as well as a stray one.
      EXPECT_EQ(b.starts_with("[FIXED] [FAKE] "), in_chapter && !spoilt) << sid << ": " << b;
      EXPECT_TRUE(b.find("[FAKE] ") != std::string::npos) << b;
      kept += spoilt ? 1 : 0;
    }
  }
  EXPECT_EQ(kept, c.spoilt.empty() ? 0u : 1u);
  EXPECT_EQ(read_text(run.output_path("t-1")).find("onerror"), std::string::npos);

  // The counts: the row's, and the book's summary.
  const json extra = json::parse(*row->extra);
  EXPECT_EQ(extra["critic_done"], kChapters);
  EXPECT_EQ(extra["critic_total"], kChapters);
  EXPECT_EQ(extra["review_chapters_flagged"], 1);
  // A refused passage doesn't take its chapter out of this count: in the second case one chapter
  // is fixed and one passage is kept at the same time.
  EXPECT_EQ(extra["review_chapters_fixed"], 1);
  EXPECT_EQ(extra["review_passages_kept_translation"], kept);
  const json summary = read_json(folder / "production_summary.json");
  EXPECT_EQ(summary["review"]["chapters_reviewed"], kChapters);
  EXPECT_EQ(summary["review"]["chapters_fixed"], 1);
  EXPECT_EQ(summary["review"]["passages_kept_translation"], kept);
  EXPECT_DOUBLE_EQ(summary["run_cost_usd"].get<double>(), *row->cost_usd) << "the reviewer's requests are paid for";
  // The fake provider's own tally is the reference, so a request of any role that wasn't booked to
  // the model would show.
  EXPECT_EQ(json::parse(*row->usage_by_model)[kModel]["requests"], run.s.fake->requests().size());
}

// In the second case the flagged and the spoilt passage differ but share a chapter, so the refusal
// of paragraph 3 can be seen apart from the mending of paragraph 2.
INSTANTIATE_TEST_SUITE_P(Cases, TranslationReview,
                         testing::Values(ReviewCase{"Mended", "CHAPTER 3, PARAGRAPH 2:", 3, ""},
                                         ReviewCase{"MendingRefused", "CHAPTER 4, PARAGRAPH 2:", 4,
                                                    "CHAPTER 4, PARAGRAPH 3:"}),
                         [](const auto& info) { return info.param.name; });

TEST(TranslationReview, ABatchTranslationIsReviewedAndMendedBeforeItsBookIsMade) {
  BookRun run(testsupport::Env{{"TARNO_TEST_BATCH_POLL_MS", "50"}});
  run.s.fake->fault_passages("CHAPTER 2, PARAGRAPH 1:", PassageFault::FlagReview);
  const fs::path output = run.s.dir.path() / "batch.epub";
  const json line = {{"cmd", "start_batch"}, {"job_id", "b-1"},      {"epub_path", run.s.epub.string()},
                     {"target", "German"},   {"model", kModel},      {"glossary_mode", "none"},
                     {"output_path", output.string()}, {"review_translation", true}};
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "b-1", "complete", kCeiling);
  ASSERT_TRUE(row) << run.failure("b-1");
  const auto book = epub_blocks(output);
  for (const auto& [sid, blocks] : book) {
    // The flag on paragraph 1 alone must bring the mark to all of ch02: the chapter is mended as a
    // whole here too, before the book is written.
    for (const std::string& b : blocks) EXPECT_EQ(b.starts_with("[FIXED] "), sid == "ch02") << sid << ": " << b;
  }
  const json extra = json::parse(*row->extra);
  EXPECT_EQ(extra["critic_done"], kChapters);
  EXPECT_EQ(extra["review_chapters_fixed"], 1);
  EXPECT_EQ(read_json(run.folder() / "polish_chapters" / "ch02.critic.json")["decision"], "polish");
}

// The translation's model is a known one, so the failure comes from the reviewer's model alone. An
// empty request list shows that the name is checked before the translation starts, not when the
// first chapter is due for its check.
TEST(TranslationReview, AnUnknownReviewModelFailsBeforeAnythingIsSpent) {
  BookRun run;
  json line = run.start("t-1");
  line["review_translation"] = true;
  line["review_model"] = "no-such-model";
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "t-1", "failed", kCeiling);
  ASSERT_TRUE(row) << run.failure("t-1");
  EXPECT_THAT(row->error.value_or(""), testing::HasSubstr("no-such-model"));
  EXPECT_TRUE(run.s.fake->requests().empty());
}

TEST(TranslationPolish, TheSameRunMakesThePolishedBookBesideTheTranslation) {
  BookRun run;
  json line = run.start("t-1");
  line["polish_mode"] = "auto";
  line["polish_intensity"] = "light";
  line["polish_model"] = kModel;
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "t-1", "complete", kCeiling);
  ASSERT_TRUE(row) << run.failure("t-1");
  const fs::path folder = run.folder();

  // The translation at the run's output, the polished book beside it for the library.
  const fs::path polished_epub = folder / "The Test Book (Polished).epub";
  ASSERT_TRUE(fs::exists(polished_epub));
  const auto translated = epub_blocks(run.output_path("t-1"));
  const auto polished = epub_blocks(polished_epub);
  ASSERT_EQ(polished.size(), static_cast<std::size_t>(kChapters));
  for (const auto& [sid, blocks] : translated) {
    // Stops on a different count, as the loop below indexes both lists together. With equal
    // counts, the comparison by position also shows that no block moved.
    ASSERT_EQ(polished.at(sid).size(), blocks.size()) << sid;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_TRUE(blocks[i].starts_with("[FAKE] ")) << blocks[i];
      // The expected text is worked out from the translated block, so the editor must have been
      // given the translation and not the source.
      EXPECT_EQ(polished.at(sid)[i], fake_provider::polished_passage(blocks[i]));
    }
  }
  // The source's findings are the baseline: an error the checker already reports there is accepted
  // in the polished book, a new one fails.
  const auto source_errors = testsupport::checker_errors(run.s.epub, run.s.dir.path() / "source.json");
  for (const std::string& e : testsupport::checker_errors(polished_epub, run.s.dir.path() / "polished.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the polished book has an error the source has not: " << e;

  // The row pays for both passes; each summary keeps its own pass's cost.
  EXPECT_EQ(requests_saying(*run.s.fake, kEditorWords), static_cast<std::size_t>(kChapters));
  EXPECT_EQ(json::parse(*row->usage_by_model)[kModel]["requests"], run.s.fake->requests().size());
  const json summary = read_json(folder / "production_summary.json");
  const json polish = read_json(folder / "polish_summary.json");
  EXPECT_EQ(summary["job_id"], "t-1");
  EXPECT_EQ(polish["job_id"], "t-1");
  EXPECT_EQ(polish["intensity"], "light");
  EXPECT_EQ(polish["chapters_polished"], kChapters);
  EXPECT_EQ(polish["usage_by_model"][kModel]["requests"], kChapters) << "the polish's own requests";
  EXPECT_GT(polish["cost_usd"].get<double>(), 0);
  // Two separately kept costs are added, so the match is within 1e-9 and not exact. `run_cost_usd`
  // leaves the polish out and is lower than what the whole job cost.
  EXPECT_NEAR(summary["run_cost_usd"].get<double>() + polish["cost_usd"].get<double>(), *row->cost_usd, 1e-9);
  EXPECT_EQ(read_json(folder / "polish_prompt.json")["intensity"], "light");
}

// A preview with and without its polish pass.
struct PreviewCase {
  std::string name;
  bool polish;
};

void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }

class PreviewPolish : public testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewPolish, ThePolishedSampleStaysInThePreviewFolder) {
  const PreviewCase& c = GetParam();
  BookRun run;
  // Glossary and voice analysis are off, which leaves translation and polish as the two costs
  // whose sum is checked below.
  const json line = {{"cmd", "start_preview"}, {"job_id", "p-1"}, {"epub_path", run.s.epub.string()},
                     {"target_language", "German"}, {"model", kModel}, {"enable_glossary", false},
                     {"enable_voice_analysis", false}, {"enable_polish", c.polish}, {"polish_intensity", "strong"}};
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "p-1", "complete", kCeiling);
  ASSERT_TRUE(row) << run.failure("p-1");
  const fs::path folder = run.folder();
  const fs::path preview = folder / "preview";
  const json summary = read_json(preview / "production_summary.json");
  // The sample chapter's id is taken from the summary, as the files opened next are named after
  // it.
  const std::string sid = summary["preview_chapter_sid"];

  const auto shown = blocks_of(read_text(preview / "chapters" / (sid + ".xhtml")));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(epub_blocks(preview / "preview.epub").at(sid), shown) << "the sample's EPUB shows the same text";
  if (c.polish) {
    // The text from before the polish is kept in a file of its own, while the shown chapter holds
    // the polished one; without a polish that file must not exist.
    const auto translation = blocks_of(read_text(preview / "translated_chapter.xhtml"));
    ASSERT_EQ(translation.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], fake_provider::polished_passage(translation[i]));
    EXPECT_THAT(summary["preview_toggles"], testing::Contains("polish"));
    EXPECT_GT(summary["polish_cost_usd"].get<double>(), 0);
    EXPECT_NEAR(summary["translation_cost_usd"].get<double>() + summary["polish_cost_usd"].get<double>(),
                summary["cost_usd"].get<double>(), 1e-9);
    EXPECT_EQ(summary["polish"]["intensity"], "strong");
  } else {
    for (const std::string& b : shown) EXPECT_TRUE(b.starts_with("[FAKE] ")) << b;
    EXPECT_FALSE(fs::exists(preview / "translated_chapter.xhtml"));
  }
  EXPECT_EQ(requests_saying(*run.s.fake, kEditorWords), c.polish ? 1u : 0u);
  // A preview's `cost_usd` includes the polish, unlike a full run, where the polish has a summary
  // of its own.
  EXPECT_DOUBLE_EQ(summary["cost_usd"].get<double>(), *row->cost_usd);
  // Nothing of the book's own is written.
  for (const char* name : {"polish_chapters", "polish_summary.json", "polish_prompt.json", "translate_prompt.json",
                           "The Test Book (Polished).epub"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewPolish,
                         testing::Values(PreviewCase{"Polished", true}, PreviewCase{"TranslationOnly", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
