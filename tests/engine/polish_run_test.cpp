/*
 * Sends JSON commands to a running engine that talks to a fake provider, and checks what a polish
 * leaves behind: the book, the records beside it, the job's row and the requests that were made.
 * `TranslatedBook` first has the engine translate a numbered book, because a polish starts from
 * translated chapters on disk. A test then sends its command, waits for the row to reach a final
 * status, and only after that reads the files. Expected text is computed from the draft with the
 * fake's own `polished_passage`. Further tests spoil answers, hold requests back, kill or cancel a
 * run midway, or send commands that must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "gate.hpp"
#include "helpers/book_files.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "polish/readers.hpp"
#include "support/test_support.hpp"
#include "replies_polish.hpp"
#include "common/sqlite.hpp"
#include "common/zip.hpp"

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

// The expected counts derive from this: a reviewed polish costs three requests a chapter, 60 in
// all, of which 20 are the editor's and 40 the reviewer's.
constexpr int kChapters = 20;
constexpr const char* kModel = "gpt-5.4-mini";
constexpr const char* kDefaultReviewer = "claude-haiku-4-5-20251001";

using testsupport::blocks_of;
using testsupport::epub_blocks;
using testsupport::read_json;
using testsupport::read_text;
using testsupport::requests_saying;
// These phrases tell the editor's requests from the reviewer's by searching the request text. They
// must keep matching the engine's prompts: with a phrase that matches nothing, the checks that
// expect no requests would pass for the wrong reason.
constexpr std::string_view kEditorWords = "literary editor polishing";
constexpr std::string_view kReviewerWords = "reviewer of translated books";

// Asks `check` every 10 ms until it holds or the limit is over. The last call after the loop
// counts a condition that came true during the final sleep, and gives a limit of zero one try.
// `check` runs many times, so it should only look and not change anything.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

// A 20-chapter book the engine translated, ready to be polished.
struct TranslatedBook {
  // Declared first because `output` is built from it, and destroyed last, so the fake provider and
  // the folders outlast the engine process that uses them.
  EngineSetup s;
  std::unique_ptr<EngineProcess> engine;
  fs::path folder;
  // Lies outside the library folder, so the exported book and the library's own copy are two files
  // that can be compared.
  fs::path output = s.dir.path() / "out" / "The Test Book (Polished).epub";

  explicit TranslatedBook(const testsupport::Env& env = {}) {
    testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(kChapters, 3));
    fs::create_directories(output.parent_path());
    engine = std::make_unique<EngineProcess>(s.env(env));
    engine->send(testsupport::start_line("translate-1", kModel, s.epub.string()));
    const auto row = wait_for_status(s.db, "translate-1", "complete", kCeiling);
    // A constructor cannot use the `ASSERT` macros, which return from the function; a throw keeps
    // the test body from running on a book that was never translated.
    if (!row) throw std::runtime_error("the translation did not complete");
    for (const auto& entry : fs::directory_iterator(s.data)) {
      // The book's folder name is its id, which the test does not know beforehand, so the folder
      // is recognised by its `meta.json`. This relies on there being one book in the library at
      // this point.
      if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) folder = entry.path();
    }
  }
  // Asks the engine to end and gives it 10 s, whatever the test did before. Tests that kill their
  // engine put a new one in `engine`, which is then the one shut down here.
  ~TranslatedBook() {
    engine->send(R"({"cmd":"shutdown"})");
    (void)engine->end_within(10s);
  }

  // Names no reviewer, which leaves that choice to the engine. Tests change or add members before
  // sending, such as `cmd` for a batch or `critic_disable`; `dump()` without an indent keeps the
  // command on one line.
  json polish_line(const std::string& job) const {
    return {{"cmd", "start_polish"},  {"job_id", job},           {"epub_id", folder.filename().string()},
            {"target_language", "German"}, {"model", kModel},     {"intensity", "standard"},
            {"custom_instructions", "Keep the narrator dry."},    {"output_path", output.string()},
            {"cost_estimate_usd", 0.25}};
  }
  // Reads the translation's own chapter file and not the polish's, so it gives the text from
  // before the edit even after a run. Chapter 3 is `ch03.xhtml`.
  std::vector<std::string> draft(int chapter) const {
    return blocks_of(read_text(folder / "chapters" / fmt::format("ch{:02}.xhtml", chapter)));
  }
  // Text for a failed assertion: status and error of the job as they stand, such as `failed: ` and
  // the reason, or `no row` if the command never got one.
  std::string failure(const std::string& job) const {
    const auto row = read_job(s.db, job);
    return row ? row->status.value_or("") + ": " + row->error.value_or("") : "no row";
  }
};

TEST(PolishRun, ATranslatedBookIsPolishedIntoAValidEpubWithReviewsRecordsAndCosts) {
  TranslatedBook book;
  // The fake has already logged the translation's requests, so the polish is counted as a
  // difference from here.
  const std::size_t before = book.s.fake->requests().size();
  book.engine->send(book.polish_line("polish-1").dump());
  const auto row = wait_for_status(book.s.db, "polish-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-1");
  EXPECT_EQ(row->job_kind, "polish");

  // Every passage edited, its markup as the draft had it; the book passes the checker.
  const auto polished = epub_blocks(book.output);
  ASSERT_EQ(polished.size(), static_cast<std::size_t>(kChapters));
  for (int c = 1; c <= kChapters; ++c) {
    const auto draft = book.draft(c);
    const auto& got = polished.at(fmt::format("ch{:02}", c));
    // Equal sizes are asserted first because the loop below indexes both lists together.
    ASSERT_EQ(got.size(), draft.size()) << c;
    for (std::size_t i = 0; i < draft.size(); ++i) EXPECT_EQ(got[i], fake_provider::polished_passage(draft[i]));
  }
  // What the checker says of the source is the baseline, so only errors that the polish brought in
  // fail the test.
  const auto source_errors = testsupport::checker_errors(book.s.epub, book.s.dir.path() / "source.json");
  for (const std::string& e : testsupport::checker_errors(book.output, book.s.dir.path() / "out.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the polished book has an error the source has not: " << e;
  EXPECT_EQ(read_text(book.folder / "The Test Book (Polished).epub"), read_text(book.output))
      << "the library's copy beside the records";

  // One review before and one after for each chapter, then the editor once.
  for (int c = 1; c <= kChapters; ++c) {
    // The stem stays a string to which whole endings are added, because each chapter has several
    // records with double endings such as `.critic.json` and `.critic.after.json`.
    const fs::path stem = book.folder / "polish_chapters" / fmt::format("ch{:02}", c);
    const json first = read_json(stem.string() + ".critic.json");
    const json after = read_json(stem.string() + ".critic.after.json");
    EXPECT_EQ(first["chapter_id"], fmt::format("ch{:02}", c));
    EXPECT_EQ(first["critic_model"], kDefaultReviewer) << "no reviewer chosen: the default one, as the page prices";
    EXPECT_EQ(first["score"], fake_provider::kDraftScore);
    EXPECT_EQ(after["score"], fake_provider::kPolishedScore);
    ASSERT_EQ(first["issues"].size(), 1u);
    EXPECT_EQ(first["issues"][0]["severity"], "moderate");
    // What the live view shows of the chapter: each edited paragraph before and after.
    const json diff = read_json(stem.string() + ".polish_diff.json");
    const auto draft = book.draft(c);
    EXPECT_EQ(diff["chapter_name"], fmt::format("Chapter {}", c));
    // The fake alters every passage, so the record must list as many changes as the draft has
    // blocks; that also makes index 1 valid below.
    ASSERT_EQ(diff["changes"].size(), draft.size());
    EXPECT_EQ(diff["changes"][1]["before"], draft[1]);
    EXPECT_EQ(diff["changes"][1]["after"], fake_provider::polished_passage(draft[1]));
  }
  // For each chapter a review, an edit and a second review: 3 × 20 = 60, with no retry in between.
  EXPECT_EQ(book.s.fake->requests().size() - before, static_cast<std::size_t>(3 * kChapters));
  // The reviewer's finding reached the editor's request for its chapter.
  EXPECT_EQ(requests_saying(*book.s.fake, "stiff_phrasing (moderate), passage 1"), static_cast<std::size_t>(kChapters));

  // The money: the row, the summary and the requests agree.
  const json summary = read_json(book.folder / "polish_summary.json");
  // The row stores the usage as JSON text, hence the parse. The counts per model, 20 and 40, must
  // add up to the 60 requests the fake saw.
  const json usage = json::parse(*row->usage_by_model);
  EXPECT_EQ(usage[kModel]["requests"], kChapters);
  EXPECT_EQ(usage[kDefaultReviewer]["requests"], 2 * kChapters);
  EXPECT_GT(*row->cost_usd, 0);
  EXPECT_DOUBLE_EQ(summary["cost_usd"].get<double>(), *row->cost_usd);
  EXPECT_EQ(summary["cost_estimate_usd"], 0.25);
  EXPECT_EQ(summary["mode"], "polish");
  EXPECT_EQ(summary["intensity"], "standard");
  EXPECT_EQ(summary["chapters_polished"], kChapters);
  // Zero here and for reverted chapters is the counterpart of the fault cases below, where the
  // same members must rise.
  EXPECT_EQ(summary["passages_kept_draft"], 0);
  EXPECT_EQ(summary["chapters_reverted"], 0);
  EXPECT_EQ(summary["critic_stats"]["critic_calls"], 2 * kChapters);
  const json prompt = read_json(book.folder / "polish_prompt.json");
  EXPECT_EQ(prompt["job_id"], "polish-1");
  EXPECT_EQ(prompt["intensity"], "standard");
  EXPECT_EQ(prompt["critic_model"], kDefaultReviewer);
  EXPECT_TRUE(prompt["custom_instructions_included"].get<bool>());
  // The instruction comes from `polish_line`; finding it in the stored prompt shows that it was
  // used, beyond the flag that says so.
  EXPECT_THAT(prompt["system_prompt"].get<std::string>(), testing::HasSubstr("Keep the narrator dry."));
  // The translation's own records are left as they were.
  EXPECT_EQ(read_json(book.folder / "production_summary.json")["job_id"], "translate-1");
}

// Without a key for the default reviewer's provider the polish is not refused: the
// editor's own model reviews, which is what the page priced for it.
TEST(PolishRun, WithoutTheDefaultReviewersKeyTheEditorsModelReviews) {
  TranslatedBook book(testsupport::Env{{"ANTHROPIC_API_KEY", ""}});
  book.engine->send(book.polish_line("polish-nokey").dump());
  const auto row = wait_for_status(book.s.db, "polish-nokey", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-nokey");
  EXPECT_EQ(read_json(book.folder / "polish_chapters" / "ch01.critic.json")["critic_model"], kModel);
  EXPECT_EQ(read_json(book.folder / "polish_prompt.json")["critic_model"], kModel);
  const json usage = json::parse(*row->usage_by_model);
  // Both reviews and the edit of each chapter now fall on one model, so its count is 3 × 20 = 60,
  // and the default reviewer has no entry at all.
  EXPECT_EQ(usage[kModel]["requests"], 3 * kChapters);
  EXPECT_FALSE(usage.contains(kDefaultReviewer));
}

// What a model can do wrong, and what the reader still gets: the draft where the answer
// could not be used, counted where the run's records show it.
struct FaultCase {
  PassageFault fault;
  std::string needle;  // the passage it hits, as the draft has it
  // Must be the chapter that holds `needle`, since only this chapter's blocks are searched for it.
  int chapter;
  std::string count;  // polish_summary.json member that counts it
  // Also picks the branch in the test: with a cause, single passages are counted; without one, the
  // whole chapter was reverted.
  std::string cause;  // passages_kept_draft_by_cause member, or empty
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `FaultCase`; without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.needle; }

class PolishFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PolishFaults, TheRunCompletesWithTheDraftKeptAndCounted) {
  const FaultCase& f = GetParam();
  TranslatedBook book;
  // Set after the constructor has finished the translation and before the polish is sent, so the
  // draft is sound and only the polish meets the fault.
  book.s.fake->fault_passages(f.needle, f.fault);
  book.engine->send(book.polish_line("polish-1").dump());
  const auto row = wait_for_status(book.s.db, "polish-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-1");

  const auto polished = epub_blocks(book.output);
  const auto draft = book.draft(f.chapter);
  const auto& got = polished.at(fmt::format("ch{:02}", f.chapter));
  ASSERT_EQ(got.size(), draft.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < draft.size(); ++i) {
    // A worse review sends the whole chapter back to its draft, so every block counts as hit. The
    // other faults hit only the block with the needle: for `CHAPTER 3, PARAGRAPH 2:` that block
    // stays as drafted and its neighbours are polished.
    const bool hit = f.fault == PassageFault::WorseReview || draft[i].find(f.needle) != std::string::npos;
    EXPECT_EQ(got[i], hit ? draft[i] : fake_provider::polished_passage(draft[i])) << i;
    kept += hit ? 1 : 0;
  }
  // Guards the loop above: a needle found nowhere would make it expect polished text throughout,
  // and the test would pass without any fault.
  EXPECT_GT(kept, 0u);
  // No case uses chapter 1, so it shows that the damage stays within the chapter that was hit.
  EXPECT_EQ(polished.at("ch01")[1], fake_provider::polished_passage(book.draft(1)[1])) << "other chapters polished";
  const std::string bytes = read_text(book.output);
  EXPECT_EQ(bytes.find("onerror"), std::string::npos);

  const json summary = read_json(book.folder / "polish_summary.json");
  // A revert is counted in chapters, so the figure is 1 however many blocks went back; the other
  // counters hold passages, so it is `kept`.
  EXPECT_EQ(summary[f.count], f.cause.empty() ? 1 : static_cast<int>(kept));
  if (!f.cause.empty()) {
    EXPECT_EQ(summary["passages_kept_draft_by_cause"][f.cause], kept);
    // The same number has to appear in the summary, in the job's row and in the chapter's diff
    // record, as each is written for a different reader.
    EXPECT_EQ(json::parse(*row->extra)["polish_passages_kept_draft"], kept);
    const json diff = read_json(book.folder / "polish_chapters" / fmt::format("ch{:02}.polish_diff.json", f.chapter));
    EXPECT_EQ(diff["kept_draft"][f.cause], kept);
  } else {
    EXPECT_EQ(json::parse(*row->extra)["polish_chapters_reverted"], 1);
    const json after = read_json(book.folder / "polish_chapters" / fmt::format("ch{:02}.critic.after.json", f.chapter));
    // The second review's low score stays on record although the draft went into the book, so the
    // reason for the revert can be seen.
    EXPECT_EQ(after["score"], fake_provider::kWorseScore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PolishFaults,
    testing::Values(FaultCase{PassageFault::Drop, "CHAPTER 3, PARAGRAPH 2:", 3, "passages_kept_draft", "missing"},
                    FaultCase{PassageFault::InjectActive, "CHAPTER 4, PARAGRAPH 1:", 4, "passages_kept_draft", "markup"},
                    FaultCase{PassageFault::WorseReview, "CHAPTER 5, PARAGRAPH 3:", 5, "chapters_reverted", ""}),
    [](const auto& info) {
      // Names come from the fault and not from the needle, because GoogleTest accepts only
      // letters, digits and underscores in them.
      return std::string(info.param.fault == PassageFault::Drop          ? "DroppedPassage"
                         : info.param.fault == PassageFault::InjectActive ? "InjectedHandler"
                                                                          : "WorseReview");
    });

// A killed engine leaves finished chapters on disk; the next run pays only for the rest.
TEST(PolishRun, AKilledRunResumesWithoutPayingAgainForFinishedChapters) {
  TranslatedBook book;
  constexpr std::size_t kFinished = 5;
  json line = book.polish_line("polish-1");
  // With reviews off a chapter costs exactly one request, so each request passed through the gate
  // below is one chapter.
  line["critic_disable"] = true;
  // Held before the command is sent, so no answer can slip through uncounted.
  book.s.fake->gate().hold();
  const std::size_t before = requests_saying(*book.s.fake, kEditorWords);
  book.engine->send(line.dump());
  for (std::size_t k = 0; k < kFinished; ++k) {
    ASSERT_TRUE(book.s.fake->gate().wait_for_held(1, kCeiling));
    book.s.fake->gate().pass(1);
  }
  ASSERT_TRUE(book.s.fake->gate().wait_for_held(1, kCeiling)) << "the sixth chapter asked for";
  // The sixth request alone does not prove that the fifth chapter was saved, so the file is
  // awaited too; a kill before that would leave four chapters to reuse.
  ASSERT_TRUE(eventually([&] { return fs::exists(book.folder / "polish_chapters" / "ch05.xhtml"); }, kCeiling));
  // A kill, unlike the `shutdown` command, gives the engine no chance to tidy up: the next run has
  // only what was already written.
  book.engine->kill();
  (void)book.engine->end_within(10s);
  EXPECT_FALSE(fs::exists(book.folder / "polish_chapters" / "ch06.xhtml"));

  // Opened only after the old process has ended, so the sixth answer never reaches it, and the
  // next run is not held up.
  book.s.fake->gate().release();
  const std::size_t paid = requests_saying(*book.s.fake, kEditorWords) - before;
  // Five answered requests and the one still held make six: only one chapter was in flight at a
  // time.
  EXPECT_EQ(paid, kFinished + 1);
  book.engine = std::make_unique<EngineProcess>(book.s.env());
  // The new job id shows that finished chapters are found through the book's folder and not
  // through the job that made them.
  line["job_id"] = "polish-2";
  book.engine->send(line.dump());
  const auto row = wait_for_status(book.s.db, "polish-2", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-2");
  // 20 − 5 = 15, which includes chapter 6 a second time, since its first answer was lost with the
  // process.
  EXPECT_EQ(requests_saying(*book.s.fake, kEditorWords) - before - paid, kChapters - kFinished);
  EXPECT_EQ(json::parse(*row->usage_by_model)[kModel]["requests"], kChapters - kFinished);
  EXPECT_EQ(requests_saying(*book.s.fake, kReviewerWords), 0u) << "no reviewer when it is off";

  const auto polished = epub_blocks(book.output);
  // Runs over all chapters, so the five from the killed run must be in the finished book as well.
  for (int c = 1; c <= kChapters; ++c)
    EXPECT_EQ(polished.at(fmt::format("ch{:02}", c))[1], fake_provider::polished_passage(book.draft(c)[1])) << c;
  const json summary = read_json(book.folder / "polish_summary.json");
  EXPECT_EQ(summary["chapters_reused"], kFinished);
  EXPECT_TRUE(summary["critic_model"].is_null());
}

}  // namespace

namespace {

TEST(PolishRun, ThePreviewPolishesOneChapterBesideTheBookAndTheCoreReadsIt) {
  TranslatedBook book;
  const json line = {{"cmd", "start_polish_preview"}, {"job_id", "preview-1"},
                     {"epub_id", book.folder.filename().string()}, {"target_language", "German"},
                     {"model", kModel}, {"intensity", "light"}, {"custom_instructions", ""}};
  book.engine->send(line.dump());
  const auto row = wait_for_status(book.s.db, "preview-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("preview-1");
  EXPECT_EQ(row->job_kind, "polish_preview");
  EXPECT_GT(*row->cost_usd, 0);
  EXPECT_FALSE(fs::exists(book.folder / "polish_chapters")) << "the book's own polish is not touched";

  // The reader below runs inside the test process and not in the engine, so this process needs the
  // variable to find the same database.
  testsupport::ScopedEnv state_db{"TARNO_STATE_DB", book.s.db.string()};
  const auto reply = polish::get_polish_preview_content(book.folder.filename().string());
  ASSERT_TRUE(reply) << reply.error();
  // The engine chooses the chapter, so the test takes its id from the reply and compares with that
  // chapter's own file.
  const std::string sid = (*reply)["chapter_sid"];
  const auto draft = blocks_of(read_text(book.folder / "chapters" / (sid + ".xhtml")));
  EXPECT_EQ((*reply)["translated_html"], read_text(book.folder / "chapters" / (sid + ".xhtml")));
  const auto polished = blocks_of((*reply)["polished_html"].get<std::string>());
  ASSERT_EQ(polished.size(), draft.size());
  for (std::size_t i = 0; i < draft.size(); ++i) EXPECT_EQ(polished[i], fake_provider::polished_passage(draft[i]));
  EXPECT_EQ((*reply)["chapter_name"], "Chapter 1");
  // The book's chapters are too short for the usual choice, so the reason given must be the one
  // for falling back to the longest.
  EXPECT_EQ((*reply)["selection_reason"], "longest_available_no_chapter_met_threshold");
  EXPECT_GT((*reply)["total_book_words"].get<int>(), (*reply)["word_count"].get<int>());
  EXPECT_DOUBLE_EQ((*reply)["cost_usd"].get<double>(), *row->cost_usd);
  // The preview's own cost equals its row just above; what the translation cost is reported apart
  // from it.
  EXPECT_GT((*reply)["translation_cost_usd"].get<double>(), 0);
}

TEST(PolishRun, TheMeasureOfABookIsItsTextAndItsLargestAnswer) {
  TranslatedBook book;
  const auto env = book.s.env();
  const auto measured = testsupport::run_one_shot({"assess-polish", (book.folder / "chapters").string()}, env);
  const json reply = json::parse(measured.out);
  EXPECT_EQ(reply["ok"], true) << measured.out;
  // Every translated paragraph's letters and digits, and one chapter's markup in a request.
  const auto draft = book.draft(20);
  std::size_t markup = 0;
  for (const auto& b : draft) markup += b.size();
  // Three bytes a token, rounded up: 300 bytes give 100 tokens and 301 give 101. `size()` counts
  // bytes, so an umlaut in UTF-8 counts twice.
  EXPECT_EQ(reply["required_output_tokens"], (markup + 2) / 3);
  // A rough floor of 20 chapters × 3 paragraphs × 30 characters = 1800, enough to catch a count
  // that missed chapters.
  EXPECT_GT(reply["translatable_chars"].get<int>(), 20 * 3 * 30);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The three refusals are an existing folder that is the book's and not its chapters, a folder
  // that does not exist, and no argument. Errors are compared by their beginning because `cannot
  // read ` goes on with details.
  const Case refused[] = {
      {{"assess-polish", book.folder.string()}, "not the chapters folder of a book: \"" + book.folder.string() + "\""},
      {{"assess-polish", (book.s.data / "0123456789ab" / "chapters").string()}, "cannot read "},
      {{"assess-polish"}, "assess-polish takes one argument: the chapters folder of a book"},
  };
  for (const Case& c : refused) {
    const json r = json::parse(testsupport::run_one_shot(c.args, env).out);
    EXPECT_EQ(r["ok"], false);
    EXPECT_THAT(r["error"].get<std::string>(), testing::StartsWith(c.error));
  }
}

}  // namespace

namespace {

// Requests the engine sent straight to a chat endpoint, outside any batch.
std::vector<fake_provider::Request> direct_requests(const EngineSetup& s, std::string_view words) {
  std::vector<fake_provider::Request> out;
  for (auto& r : s.fake->requests()) {
    // The query is cut off so that the endings below match, as a Gemini address may carry
    // parameters after `:generateContent`. Without a `?`, `find` gives `npos` and `substr` keeps
    // the whole target.
    const std::string path = r.target.substr(0, r.target.find('?'));
    // One ending for each provider's way of naming its chat call. Batch addresses end differently,
    // as in `/messages/batches`, so they are left out.
    const bool chat =
        path.ends_with("/chat/completions") || path.ends_with("/messages") || path.ends_with(":generateContent");
    if (chat && r.body.find(words) != std::string::npos) out.push_back(std::move(r));
  }
  return out;
}

// Opened read-only because the engine is writing to the same database. A database or table that
// cannot be read yet gives an empty list, which lets callers poll from the start; `rowid` order
// puts the newest batch last.
std::vector<std::pair<std::string, std::string>> batch_rows(const fs::path& db) {
  std::vector<std::pair<std::string, std::string>> out;
  auto conn = util::sqlite::Connection::open_readonly(db);
  if (!conn) return out;
  auto stmt = conn->prepare("SELECT kind, status FROM batch_state ORDER BY rowid");
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    util::sqlite::RowReader r(*stmt);
    out.emplace_back(r.optional_text(0).value_or(""), r.optional_text(1).value_or(""));
  }
  return out;
}

class PolishBatch : public testing::TestWithParam<std::string> {};

TEST_P(PolishBatch, TheEditorsPassagesGoThroughOneProviderBatch) {
  const std::string model = GetParam();
  // Shortens the wait between the engine's looks at the batch to 50 ms, so the test does not sit
  // out the normal interval.
  TranslatedBook book(testsupport::Env{{"TARNO_TEST_BATCH_POLL_MS", "50"}});
  json line = book.polish_line("polish-1");
  line["cmd"] = "start_polish_batch";
  line["model"] = model;
  book.engine->send(line.dump());
  const auto row = wait_for_status(book.s.db, "polish-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-1");
  EXPECT_EQ(row->job_kind, "polish");

  ASSERT_EQ(book.s.fake->batch_ids().size(), 1u);
  EXPECT_THAT(direct_requests(book.s, kEditorWords), testing::IsEmpty()) << "every first pass went in the batch";
  // Only the editor's first pass is batched: the 20 reviews before and the 20 after go out one by
  // one.
  EXPECT_EQ(direct_requests(book.s, kReviewerWords).size(), static_cast<std::size_t>(2 * kChapters));
  // Comparing the whole list shows both that the batch was settled and that no other was recorded,
  // by the translation or otherwise.
  EXPECT_EQ(batch_rows(book.s.db), (std::vector<std::pair<std::string, std::string>>{{"polish", "finalized"}}));

  const auto polished = epub_blocks(book.output);
  ASSERT_EQ(polished.size(), static_cast<std::size_t>(kChapters));
  for (int c = 1; c <= kChapters; ++c) {
    const auto draft = book.draft(c);
    for (std::size_t i = 0; i < draft.size(); ++i)
      EXPECT_EQ(polished.at(fmt::format("ch{:02}", c))[i], fake_provider::polished_passage(draft[i]));
  }
  const json summary = read_json(book.folder / "polish_summary.json");
  EXPECT_EQ(summary["mode"], "polish-batch");
  EXPECT_DOUBLE_EQ(summary["cost_usd"].get<double>(), *row->cost_usd);
  // The editor on the chosen model, the reviews on the default reviewer.
  const json usage = json::parse(*row->usage_by_model);
  // When the chosen model is also the default reviewer, one entry collects 20 edits and 40
  // reviews, so 60 is expected on both lines; otherwise the entries are 20 and 40.
  EXPECT_EQ(usage[model]["requests"], model == kDefaultReviewer ? 3 * kChapters : kChapters);
  EXPECT_EQ(usage[kDefaultReviewer]["requests"], model == kDefaultReviewer ? 3 * kChapters : 2 * kChapters);
}

INSTANTIATE_TEST_SUITE_P(Providers, PolishBatch,
                         testing::Values("gpt-5.4-mini", "claude-haiku-4-5-20251001", "gemini/gemini-3.1-flash-lite"),
                         [](const auto& info) {
                           // The model names hold dashes, dots and slashes, which GoogleTest does
                           // not allow in a test name.
                           return info.param.starts_with("gpt") ? "OpenAI" : info.param.starts_with("claude") ? "Anthropic" : "Gemini";
                         });

}  // namespace

namespace {

// Status of the newest batch, or an empty string while there is none, so it can be polled before
// the engine has made one.
std::string batch_status(const fs::path& db) {
  const auto rows = batch_rows(db);
  return rows.empty() ? "" : rows.back().second;
}

// A killed engine leaves the batch with the provider; the next one waits for its answers
// instead of sending the book again.
TEST(PolishBatchRun, AKilledEngineTakesUpTheBatchItLeftInFlight) {
  // Kept in a variable because the second engine must be started with the same setting as the
  // first.
  const testsupport::Env env{{"TARNO_TEST_BATCH_POLL_MS", "50"}};
  TranslatedBook book(env);
  // Slows the fake's batch so that the test can catch it in `polling`; at full speed it could be
  // over before the kill.
  book.s.fake->set_batch_pace(100ms);
  json line = book.polish_line("polish-1");
  line["cmd"] = "start_polish_batch";
  book.engine->send(line.dump());
  ASSERT_TRUE(eventually([&] { return batch_status(book.s.db) == "polling"; }, kCeiling));
  book.engine->kill();
  (void)book.engine->end_within(10s);

  // No command follows: the new engine has to find `polish-1` and its open batch by itself when it
  // starts.
  book.engine = std::make_unique<EngineProcess>(book.s.env(env));
  const auto row = wait_for_status(book.s.db, "polish-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("polish-1");
  EXPECT_EQ(book.s.fake->batch_ids().size(), 1u);
  EXPECT_THAT(direct_requests(book.s, kEditorWords), testing::IsEmpty());
  // 20 reviews from before the kill and 20 after the edit; asking the first ones again would make
  // 60.
  EXPECT_EQ(direct_requests(book.s, kReviewerWords).size(), static_cast<std::size_t>(2 * kChapters))
      << "the first reviews were kept, not asked again";
  const auto polished = epub_blocks(book.output);
  for (int c = 1; c <= kChapters; ++c)
    EXPECT_EQ(polished.at(fmt::format("ch{:02}", c))[1], fake_provider::polished_passage(book.draft(c)[1])) << c;
}

// A cancelled batch keeps what it had finished; the recovery sends only the rest.
TEST(PolishBatchRun, RecoveryFinishesACancelledBatchFromWhatItKept) {
  TranslatedBook book(testsupport::Env{{"TARNO_TEST_BATCH_POLL_MS", "50"}});
  book.s.fake->set_batch_pace(100ms);
  json line = book.polish_line("polish-1");
  line["cmd"] = "start_polish_batch";
  line["critic_disable"] = true;
  book.engine->send(line.dump());
  ASSERT_TRUE(eventually([&] { return batch_status(book.s.db) == "polling"; }, kCeiling));
  book.engine->send(json{{"cmd", "cancel"}, {"job_id", "polish-1"}}.dump());
  ASSERT_TRUE(wait_for_status(book.s.db, "polish-1", "cancelled", kCeiling));
  EXPECT_EQ(batch_status(book.s.db), "cancelled");
  // Deleted so that the book read below can only have been written by the recovery.
  fs::remove(book.output);

  // The command names only the book and a new job, with no model, intensity or output path, so
  // these must come from what the cancelled run recorded.
  book.engine->send(json{{"cmd", "recover_batch"}, {"job_id", "recover-1"}, {"epub_id", book.folder.filename().string()}}.dump());
  const auto row = wait_for_status(book.s.db, "recover-1", "complete", kCeiling);
  ASSERT_TRUE(row) << book.failure("recover-1");
  EXPECT_EQ(row->job_kind, "polish");
  EXPECT_EQ(book.s.fake->batch_ids().size(), 1u) << "no second batch";
  // An upper bound of 20, because how many passages the batch had finished when it was cancelled
  // depends on timing.
  EXPECT_LT(direct_requests(book.s, kEditorWords).size(), static_cast<std::size_t>(kChapters + 1));
  const auto polished = epub_blocks(book.output);
  for (int c = 1; c <= kChapters; ++c)
    EXPECT_EQ(polished.at(fmt::format("ch{:02}", c))[1], fake_provider::polished_passage(book.draft(c)[1])) << c;
  EXPECT_EQ(read_json(book.folder / "polish_summary.json")["mode"], "polish-batch");
}

}  // namespace

namespace {

// What a polish cannot start from ends its row failed before anything is spent.
TEST(PolishRun, APolishThatCannotStartFailsBeforeSpendingAnything) {
  // Gives the DeepSeek case its key, so that it gets past the key check and is refused for the
  // missing batch support.
  TranslatedBook book(testsupport::Env{{"DEEPSEEK_API_KEY", "sk-deepseek-never-in-a-log"}});
  const std::string id = book.folder.filename().string();
  // A book folder with a source but no `chapters`, for the case of a book that was never
  // translated.
  fs::create_directories(book.s.data / "0123456789ab");
  fs::copy_file(book.folder / "source.epub", book.s.data / "0123456789ab" / "source.epub");
  struct Case {
    std::string name;
    // Members laid over an otherwise valid polish command, so each refusal can only come from what
    // is named here.
    json change;
    std::string error;
  };
  const std::vector<Case> cases{
      {"a book id that names no folder", {{"epub_id", "../../etc/xy"}}, "invalid epub_id: \"../../etc/xy\""},
      {"an intensity the editor has no words for", {{"intensity", "brutal"}}, "Unknown polish intensity: \"brutal\""},
      {"a target language with no tag", {{"target_language", "Klingonese"}}, "Unknown target language: \"Klingonese\""},
      {"a book never translated", {{"epub_id", "0123456789ab"}},
       "This book has no finished translation to polish: " + (book.s.data / "0123456789ab" / "chapters").string() +
           " holds no translated chapter."},
      {"a reviewer the engine has no key for", {{"critic_model", "mistral/mistral-small-latest"}},
       "No API key for Mistral: MISTRAL_API_KEY is not set in the engine's environment."},
      {"a batch at a provider without batches", {{"cmd", "start_polish_batch"}, {"model", "deepseek/deepseek-chat"}},
       "Batch polishing is not offered for DeepSeek: choose realtime speed."},
  };
  const std::size_t before = book.s.fake->requests().size();
  // Every case gets its own job id, `refused-0` onwards, so its row cannot be taken for that of an
  // earlier case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    json line = book.polish_line(fmt::format("refused-{}", i));
    for (const auto& [k, v] : c.change.items()) line[k] = v;
    book.engine->send(line.dump());
    const auto row = wait_for_status(book.s.db, fmt::format("refused-{}", i), "failed", kCeiling);
    ASSERT_TRUE(row) << c.name << ": " << book.failure(fmt::format("refused-{}", i));
    // An expected text that ends in `…` is compared as a beginning only. The character takes three
    // bytes in UTF-8, hence the 3.
    if (c.error.ends_with("…")) {
      EXPECT_THAT(*row->error, testing::StartsWith(c.error.substr(0, c.error.size() - 3))) << c.name;
    } else {
      EXPECT_EQ(row->error, c.error) << c.name;
    }
    // The kind is `polish` for the batch command too, and it is set even though the job never
    // began.
    EXPECT_EQ(row->job_kind, "polish") << c.name;
  }
  EXPECT_EQ(book.s.fake->requests().size(), before) << "nothing was asked of any model";
  // A refused command must not leave even an empty folder behind, which a later run might look
  // into for finished chapters.
  EXPECT_FALSE(fs::exists(book.folder / "polish_chapters"));
}

}  // namespace
