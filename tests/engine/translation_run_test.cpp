/*
 * Runs translation and preview jobs through an engine process that talks to a fake provider, and
 * judges them by what they leave behind: the saved book, the book's folder in the data directory,
 * the job's row in the state database and the requests the provider received. BookRun writes a
 * numbered book and starts the engine; a test then sends JSON commands, waits for the row to reach
 * a status and reads the files. Translated text is checked block by block against
 * fake_provider::translated_passage. Jobs within one test share the book's folder, so later ones
 * build on the chapters and the spending of earlier ones. Faults and held replies are set on the
 * provider before the request they are meant for arrives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/xml.hpp"
#include "engine/pricing/prices.hpp"
#include "gate.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epub_fixture.hpp"
#include "common/contract/ids.hpp"
#include "support/state_db_fixture.hpp"
#include "common/sqlite.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_provider::Fault;
using fake_provider::PassageFault;
using json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::read_job;
using testsupport::wait_for_status;

// The default size of the book. The ids run from ch01 to ch12, and tests that name a chapter or
// count requests depend on it.
constexpr int kChapters = 12;

// Builds the common start command. With the glossary off, a run without trouble sends one request
// per chapter, which the request counts in these tests rely on. The estimate of 0.42 is there to
// be found again in the summary.
json start(const std::string& job_id, const EngineSetup& s, const fs::path& output) {
  json line = json::parse(testsupport::start_line(job_id, "gpt-5.4-mini", s.epub.string()));
  line["glossary_mode"] = "off";
  line["output_path"] = output.string();
  line["cost_estimate_usd"] = 0.42;
  return line;
}

// A missing or malformed file gives a discarded value here instead of a parse exception.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

// Read in binary so that offsets into an archive are true; a file that cannot be opened reads as
// an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data folder holds more than books, so a book is known by its meta.json. The first match is
// returned, which suits tests with a single book, and an empty path means that none was
// registered.
fs::path book_folder(const EngineSetup& s) {
  for (const auto& entry : fs::directory_iterator(s.data)) {
    if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) return entry.path();
  }
  return {};
}

// Each block of each chapter of `epub`, as markup, by chapter path.
std::map<std::string, std::vector<std::string>> chapter_blocks(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& name : zip->names()) {
    // Keeps the chapters and leaves out the navigation page and the package.
    if (!name.starts_with("OEBPS/text/")) continue;
    auto doc = engine::epub::parse_xhtml(*zip->read(name));
    // The markup is what lies inside the block, without its own tag. Attributes the engine puts on
    // a block therefore do not disturb the comparison of its text.
    for (xmlNode* b : engine::epub::segment(doc->get())) out[name].push_back(engine::epub::inner_markup(doc->get(), b));
  }
  return out;
}

// The members' order counts: the output path is made from s, and as s is declared first it is
// destroyed last, after the engine that works in its folders.
struct BookRun {
  EngineSetup s;
  std::unique_ptr<EngineProcess> engine;
  fs::path output = s.dir.path() / "out" / "book (German).epub";

  // The book and the output folder exist before the engine starts. The engine is held by pointer
  // because it can be started only here, once the book is written and the environment is known.
  explicit BookRun(int chapters = kChapters, int paragraphs = 3, const testsupport::Env& env = {}) {
    testsupport::write_fixture_epub(s.epub, testsupport::numbered_book(chapters, paragraphs));
    fs::create_directories(output.parent_path());
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  // Asks the engine to stop and gives it five seconds, before the members and the folders under
  // them go away.
  ~BookRun() {
    engine->send(R"({"cmd":"shutdown"})");
    engine->end_within(5s);
  }
};

TEST(TranslationRun, AWholeBookIsTranslatedIntoAValidEpubWithItsRecordsAndCosts) {
  BookRun run;
  run.engine->send(start("job-1", run.s, run.output).dump());
  const auto row = wait_for_status(run.s.db, "job-1", "complete", kCeiling);
  ASSERT_TRUE(row) << read_job(run.s.db, "job-1")->error.value_or("no error");

  // The container: mimetype first, stored, with nothing before it.
  const std::string bytes = read_text(run.output);
  // A local file header takes 30 bytes and the name "mimetype" 8, so the content starts at byte 38
  // if no extra field lies between them.
  ASSERT_GT(bytes.size(), 38u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // Offset 8 holds the low byte of the compression method, and 0 means stored.
  EXPECT_EQ(bytes[8], 0) << "mimetype is stored, not compressed";
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip");

  const auto source = chapter_blocks(run.s.epub);
  const auto translated = chapter_blocks(run.output);
  ASSERT_EQ(translated.size(), static_cast<std::size_t>(kChapters));
  for (const auto& [name, blocks] : source) {
    // The block counts must agree before blocks are compared by index; a dropped or added one
    // would otherwise shift all that follow.
    ASSERT_EQ(translated.at(name).size(), blocks.size()) << name;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      EXPECT_EQ(translated.at(name)[i], fake_provider::translated_passage(blocks[i])) << name << " block " << i;
  }
  auto zip = util::ZipReader::open(run.output);
  EXPECT_THAT(*zip->read("OEBPS/content.opf"), testing::HasSubstr("<dc:language>de</dc:language>"));
  EXPECT_THAT(*zip->read("OEBPS/text/ch05.xhtml"), testing::HasSubstr("lang=\"de\" xml:lang=\"de\""));
  for (const std::string entry : {"META-INF/container.xml", "OEBPS/nav.xhtml"}) EXPECT_TRUE(zip->contains(entry)) << entry;

  const fs::path book = book_folder(run.s);
  ASSERT_FALSE(book.empty());
  // The folder's name is itself the book's id, and must pass the same check as an id given in a
  // command.
  EXPECT_TRUE(contract::valid_epub_id(book.filename().string()));
  const json meta = read_json(book / "meta.json");
  EXPECT_EQ(meta["title"], "The Test Book");
  EXPECT_EQ(meta["language"], "English");
  EXPECT_EQ(meta["target_language"], "German");
  EXPECT_TRUE(fs::exists(book / "source.epub"));
  EXPECT_TRUE(fs::exists(book / "chapters" / "source" / "ch07.xhtml"));
  EXPECT_TRUE(fs::exists(book / "chapters" / "ch07.xhtml"));

  // The money in the summary is the tokens of the requests the provider saw, priced.
  const json summary = read_json(book / "production_summary.json");
  const json usage = json::parse(*row->usage_by_model);
  // One request per chapter: twelve here, and the provider's own count on the next line shows that
  // nothing was asked twice.
  EXPECT_EQ(usage["gpt-5.4-mini"]["requests"], kChapters);
  EXPECT_EQ(run.s.fake->requests().size(), static_cast<std::size_t>(kChapters));
  EXPECT_GT(summary["cost_usd"].get<double>(), 0);
  // This is the book's first run, so the book's cost in the summary and the run's cost in the row
  // are the same sum.
  EXPECT_DOUBLE_EQ(summary["cost_usd"].get<double>(), *row->cost_usd);
  EXPECT_EQ(summary["cost_estimate_usd"], 0.42);
  // The fake provider reports a quarter of each prompt as cached, read at a tenth of the input price.
  EXPECT_GT(summary["cache_savings_usd"].get<double>(), 0);
  // Take the prompts at full price as 1: a quarter read at a tenth saves 0.25 × 0.9 = 0.225 and
  // leaves 0.775 to pay. The savings are thus below the prompt cost alone, before any output is
  // added.
  EXPECT_LT(summary["cache_savings_usd"].get<double>(), summary["cost_usd"].get<double>());
  EXPECT_EQ(summary["usage_by_model"]["gpt-5.4-mini"]["prompt_tokens"], usage["gpt-5.4-mini"]["prompt_tokens"]);
  EXPECT_EQ(summary["translatable_chapters"], kChapters);
  EXPECT_EQ(summary["untranslated_blocks"], 0);
  EXPECT_EQ(summary["glossary_mode"], "off") << "the run asked for no glossary, and it says so";
  EXPECT_FALSE(summary.contains("glossary_note"));
  const json prompt = read_json(book / "translate_prompt.json");
  EXPECT_EQ(prompt["job_id"], "job-1");
  EXPECT_THAT(prompt["system_prompt"].get<std::string>(), testing::HasSubstr("into German"));
  std::ifstream log(book / "exchange_log.jsonl");
  int lines = 0;
  // The log holds one JSON object per line, each a single exchange, so its length is the number of
  // requests.
  for (std::string line; std::getline(log, line); ++lines) {
    const json entry = json::parse(line);
    EXPECT_EQ(entry["outcome"], "ok");
    EXPECT_EQ(entry["caller"], "_request_translations");
    EXPECT_GT(entry["prompt_tokens"].get<int>(), 0);
  }
  EXPECT_EQ(lines, kChapters);
  // The provider key must not reach the files kept with the book, neither with the exchanges nor
  // with the prompt.
  const std::string all = read_text(book / "exchange_log.jsonl") + read_text(book / "translate_prompt.json");
  EXPECT_EQ(all.find(testsupport::kOpenAIKey), std::string::npos);
}

// What the engine keeps in the data folder (the database and its journals, logs, book
// folders and their files) is the user's alone; the book saved elsewhere is not.
TEST(TranslationRun, EverythingMadeInTheDataFolderIsPrivateAndTheSavedBookIsNot) {
  // The usual open mask, under which plain new files come out as 0644 and folders as 0755. Private
  // modes found below are therefore the engine's doing and not inherited from the shell. The inner
  // scope ends the engine before the old mask returns.
  const mode_t before = ::umask(022);
  {
    BookRun run;
    run.engine->send(start("job-1", run.s, run.output).dump());
    ASSERT_TRUE(wait_for_status(run.s.db, "job-1", "complete", 20s));
    // A preview writes to a folder of its own, so one is run as well to have its files among those
    // looked at.
    const json preview = {{"cmd", "start_preview"}, {"job_id", "job-2"}, {"epub_path", run.s.epub.string()},
                          {"target_language", "French"}, {"model", "gpt-5.4-mini"}, {"enable_glossary", false},
                          {"enable_voice_analysis", false}, {"enable_polish", false}};
    run.engine->send(preview.dump());
    ASSERT_TRUE(wait_for_status(run.s.db, "job-2", "complete", 20s));

    std::vector<std::string> open;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(run.s.data)) {
      // The entry's own mode is read, without following a link to its target.
      const auto mode = entry.symlink_status().permissions() & fs::perms::all;
      const bool folder = entry.is_directory();
      files += folder ? 0 : 1;
      // Folders must be exactly 0700 and files exactly 0600; anything wider or narrower is listed
      // with its mode.
      const auto wanted = folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
      if (mode != wanted)
        open.push_back(fmt::format("{} {:o}", fs::relative(entry.path(), run.s.data).string(), static_cast<int>(mode)));
    }
    EXPECT_THAT(open, testing::IsEmpty());
    // Each of the twelve chapters leaves a source and a translated file, so more than 24 files
    // must turn up. An empty or half-made folder would pass the check above without this.
    EXPECT_GT(files, static_cast<std::size_t>(kChapters) * 2) << "the run's files were all looked at";
    EXPECT_TRUE(fs::exists(book_folder(run.s) / "preview" / "preview.epub"));
    // The saved book has the plain 0644 that the mask 022 leaves of 0666.
    EXPECT_EQ(fs::status(run.output).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  ::umask(before);
}

TEST(TranslationRun, TheRowWalksThroughItsPhasesChapterByChapterToComplete) {
  BookRun run;
  // Every write of the row, as it happens: sampling it instead would miss steps
  // whenever the machine is busy.
  const testsupport::StateDbFixture db(run.s.data);
  // The triggers are in place before the command is sent, so the row's very first write is caught
  // too. The key n numbers the writes in the order they happened.
  db.exec("CREATE TABLE row_writes (n INTEGER PRIMARY KEY, phase TEXT, extra TEXT);"
          "CREATE TRIGGER row_inserted AFTER INSERT ON job_state BEGIN "
          "INSERT INTO row_writes (phase, extra) VALUES (NEW.phase, NEW.extra); END;"
          "CREATE TRIGGER row_updated AFTER UPDATE ON job_state BEGIN "
          "INSERT INTO row_writes (phase, extra) VALUES (NEW.phase, NEW.extra); END;");
  // The delay spreads the chapters' answers over time, so that progress shows in several writes.
  run.s.fake->set_latency(60ms);
  json line = start("job-1", run.s, run.output);
  line["chapter_concurrency"] = 2;
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "job-1", "complete", kCeiling);
  ASSERT_TRUE(row);

  std::vector<std::string> phases;
  std::vector<std::int64_t> done_counts;
  const auto written_phases = db.column("SELECT phase FROM row_writes ORDER BY n");
  const auto written_extras = db.column("SELECT extra FROM row_writes ORDER BY n");
  ASSERT_EQ(written_phases.size(), written_extras.size());
  for (std::size_t w = 0; w < written_phases.size(); ++w) {
    // Many writes fall in the same phase; runs of equal ones are folded into one step so that only
    // changes remain.
    if (phases.empty() || phases.back() != written_phases[w]) phases.push_back(written_phases[w]);
    const json extra = json::parse(written_extras[w]);
    // Writes made before the chapters are known carry no progress and are left out of the counts.
    if (!extra.contains("chapters_done")) continue;
    const auto done = extra["chapters_done"].get<std::int64_t>();
    // The count and the list of finished chapters are two views of one thing and must agree in the
    // same write.
    EXPECT_EQ(extra["done_indices"].size(), static_cast<std::size_t>(done));
    if (done_counts.empty() || done_counts.back() != done) done_counts.push_back(done);
    EXPECT_EQ(extra["chapter_sids"].size(), static_cast<std::size_t>(kChapters));
    EXPECT_EQ(extra["chapter_labels"][0], "Chapter 1");
    EXPECT_EQ(extra["journey"]["glossary"], false);
  }
  EXPECT_TRUE(std::ranges::is_sorted(done_counts)) << "chapters done never go back";
  // The two workers' chapters may now and then land in one write.
  EXPECT_GE(done_counts.size(), 5u) << "seen growing chapter by chapter";
  EXPECT_EQ(done_counts.back(), kChapters);
  const std::vector<std::string> order = {"starting", "reading_epub", "translating", "rebuilding_epub", "complete"};
  // Each search starts where the last phase was found. Once "translating" is matched at index 2, a
  // later "reading_epub" at index 1 is no longer in reach and fails the test, while a phase that
  // was passed over does not.
  std::size_t at = 0;
  for (const auto& p : phases) {
    const auto it = std::find(order.begin() + static_cast<long>(at), order.end(), p);
    ASSERT_NE(it, order.end()) << "phase " << p << " out of order";
    at = static_cast<std::size_t>(it - order.begin());
  }
  EXPECT_THAT(phases, testing::Contains("translating"));
  EXPECT_EQ(row->phase, "complete");
  EXPECT_TRUE(row->finished_at);
  EXPECT_GT(*row->cost_usd, 0);
  auto conn = util::sqlite::Connection::open_readonly(run.s.db);
  auto stmt = conn->prepare("SELECT output_path, current_chapter, total_chapters FROM job_state WHERE job_id = 'job-1'");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), run.output.string());
  EXPECT_EQ(*stmt->integer(2), kChapters);
  const json extra = json::parse(*row->extra);
  EXPECT_EQ(extra["phase_label_key"], "phase.done");
  EXPECT_EQ(extra["chapter_concurrency"], 2);
}

TEST(TranslationRun, ACancelKeepsFinishedChaptersAndLaterRunsRedoOnlyWhatIsMissingOrAskedFor) {
  BookRun run;
  fake_provider::Gate& gate = run.s.fake->gate();
  // Replies are held before the command goes out, so none can slip through uncounted.
  gate.hold();
  run.engine->send(start("job-1", run.s, run.output).dump());
  // Three chapters answered, one at a time; every later one stays in flight.
  for (int answered = 0; answered < 3; ++answered) {
    // A request has to be waiting before one is let go; passing them singly keeps the number of
    // answers at three.
    ASSERT_TRUE(gate.wait_for_held(1, kCeiling));
    gate.pass(1);
  }
  // Letting an answer go does not mean the chapter is finished. The row is polled until it counts
  // three, and the deadline keeps a stuck engine from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + kCeiling;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto row = read_job(run.s.db, "job-1");
    if (row && row->extra && json::parse(*row->extra).value("chapters_done", 0) >= 3) break;
    std::this_thread::sleep_for(10ms);
  }
  // Makes sure the cancel arrives while at least one request is unanswered, the case this test is
  // about.
  ASSERT_TRUE(gate.wait_for_held(1, kCeiling));
  run.engine->send(R"({"cmd":"cancel","job_id":"job-1"})");
  const auto cancelled = wait_for_status(run.s.db, "job-1", "cancelled", kCeiling);
  ASSERT_TRUE(cancelled);
  EXPECT_GE(gate.held(), 1u) << "cancelled while a chapter's answer was still held back";
  const fs::path book = book_folder(run.s);
  // Collects the ids of translated chapters from the file names directly in the folder; the
  // subfolder with the sources has no .xhtml extension and is passed over.
  const auto kept = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(book / "chapters"))
      if (e.path().extension() == ".xhtml") out.insert(e.path().stem().string());
    return out;
  };
  const auto after_cancel = kept();
  // At least the three answered chapters must be on disk, and fewer than twelve, or there would be
  // nothing left for the second run.
  EXPECT_GE(after_cancel.size(), 3u);
  EXPECT_LT(after_cancel.size(), static_cast<std::size_t>(kChapters));
  EXPECT_FALSE(fs::exists(run.output));

  // The gate is opened before the second job is sent, as its requests would otherwise be held as
  // well.
  gate.release();
  const auto before = run.s.fake->requests().size();
  run.engine->send(start("job-2", run.s, run.output).dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "job-2", "complete", kCeiling));
  // With three chapters kept the second run sends nine requests. Those the cancelled run had in
  // flight were counted in "before" and do not enter the difference.
  EXPECT_EQ(run.s.fake->requests().size() - before, kChapters - after_cancel.size()) << "finished chapters are reused";
  // What the cancelled run spent stays in the book's cost beside the run that finished it.
  const auto finished = read_job(run.s.db, "job-2");
  ASSERT_TRUE(finished);
  ASSERT_GT(cancelled->cost_usd.value_or(0), 0);
  // The two runs are separate rows, yet the summary belongs to the book and must hold the sum of
  // both.
  EXPECT_NEAR(json::parse(testsupport::read_file(book / "production_summary.json"))["cost_usd"].get<double>(),
              *cancelled->cost_usd + finished->cost_usd.value_or(0), 1e-12);
  EXPECT_FALSE(fs::exists(book / "unsummarised_spend.json")) << "counted once, then let go";

  // Set an hour back, so that a rewritten chapter shows however coarse the file clock.
  std::map<std::string, fs::file_time_type> times;
  for (const auto& e : fs::directory_iterator(book / "chapters")) {
    if (e.path().extension() != ".xhtml") continue;
    // The time is read back after it is set, so any rounding by the file system is already in the
    // value compared later.
    fs::last_write_time(e.path(), fs::last_write_time(e.path()) - 1h);
    times[e.path().stem().string()] = fs::last_write_time(e.path());
  }
  json again = start("job-3", run.s, run.output);
  again["retranslate_chapter_ids"] = {"ch03", "ch09"};
  // Choosing ch01 for translation is not asking for it again: it is already done, so the run sends
  // two requests, for ch03 and ch09.
  again["chapter_overrides"] = {{"ch01", true}};
  const auto before_redo = run.s.fake->requests().size();
  run.engine->send(again.dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "job-3", "complete", kCeiling));
  EXPECT_EQ(run.s.fake->requests().size() - before_redo, 2u);
  for (const auto& [sid, time] : times) {
    const bool redone = sid == "ch03" || sid == "ch09";
    // An unchanged time proves that a chapter's file was left alone, not rewritten with the same
    // words.
    EXPECT_EQ(fs::last_write_time(book / "chapters" / (sid + ".xhtml")) != time, redone) << sid;
  }
  EXPECT_EQ(chapter_blocks(run.output).size(), static_cast<std::size_t>(kChapters));
  // The run's chapter choices stay with the book for its next assessment.
  EXPECT_EQ(json::parse(testsupport::read_file(book / "production_summary.json"))["chapter_overrides"],
            (json{{"ch01", true}}));
}

TEST(TranslationRun, ProviderTroubleEndsHonestlyOrIsRiddenOutAndNoParagraphIsLost) {
  // One kind of trouble and the end it must come to. The function arms the fake provider; the
  // error key is read for failed runs and the two counts for completed ones.
  struct Case {
    std::string name;
    std::function<void(fake_provider::FakeProvider&)> arm;
    std::string status;
    std::optional<std::string> error_key;
    std::int64_t untranslated = 0;
    std::int64_t rate_limit_waits = 0;
  };
  // Seven refusals must give seven counted waits, and a retry time of "0" keeps them short. A
  // fault on a passage given the count 1 strikes once and is then repaired; without a count it
  // strikes at every try, and one paragraph stays untranslated.
  const std::vector<Case> cases = {
      {"invalid key", [](auto& f) { f.push_faults({Fault::Unauthorized}); }, "failed", "error.auth.invalidKey"},
      {"429 storm",
       [](auto& f) {
         f.set_retry_after("0");
         f.push_faults({Fault::RateLimited, Fault::RateLimited, Fault::RateLimited, Fault::RateLimited,
                        Fault::RateLimited, Fault::RateLimited, Fault::RateLimited});
       },
       "complete", std::nullopt, 0, 7},
      {"paragraph dropped once", [](auto& f) { f.fault_passages("Chapter 2, paragraph 2:", PassageFault::Drop, 1); },
       "complete", std::nullopt, 0},
      {"paragraph dropped every time",
       [](auto& f) { f.fault_passages("Chapter 2, paragraph 2:", PassageFault::Drop); }, "complete", std::nullopt, 1},
      {"paragraphs merged every time",
       [](auto& f) { f.fault_passages("Chapter 3, paragraph 1:", PassageFault::MergeWithNext); }, "complete",
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // Each case has its own book, engine and provider, so no queued fault or kept chapter reaches
    // the next one.
    BookRun run(4, 3);
    c.arm(*run.s.fake);
    json line = start("job-1", run.s, run.output);
    line["chapter_concurrency"] = 2;
    run.engine->send(line.dump());
    const auto row = wait_for_status(run.s.db, "job-1", c.status, 30s);
    ASSERT_TRUE(row) << c.name << ": " << read_job(run.s.db, "job-1")->status.value_or("?");
    const json extra = json::parse(*row->extra);
    const fs::path book = book_folder(run.s);
    // A refused key ends the run without a saved book. What went wrong is in the row and in
    // run_failure.json, and the checks of a finished book below do not apply.
    if (c.status == "failed") {
      EXPECT_THAT(*row->error, testing::HasSubstr("AuthenticationError")) << c.name;
      EXPECT_EQ(extra["error_key"], *c.error_key) << c.name;
      const json failure = read_json(book / "run_failure.json");
      EXPECT_EQ(failure["total_chapters"], 4) << c.name;
      EXPECT_FALSE(fs::exists(run.output)) << c.name;
      continue;
    }
    const json summary = read_json(book / "production_summary.json");
    EXPECT_EQ(summary["untranslated_blocks"], c.untranslated) << c.name;
    EXPECT_EQ(summary["rate_limit_waits"], c.rate_limit_waits) << c.name;
    const auto source = chapter_blocks(run.s.epub);
    const auto translated = chapter_blocks(run.output);
    // Counts blocks left as they were in the source. That works because the fake translation
    // always changes the words, so a block equal to its source was not translated.
    std::int64_t marked = 0;
    for (const auto& [name, blocks] : source) {
      ASSERT_EQ(translated.at(name).size(), blocks.size()) << c.name << " " << name << ": nothing lost";
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (translated.at(name)[i] == blocks[i]) {
          ++marked;
        } else {
          EXPECT_EQ(translated.at(name)[i], fake_provider::translated_passage(blocks[i])) << c.name;
        }
      }
    }
    EXPECT_EQ(marked, c.untranslated) << c.name << ": left in the source only where counted";
    // The stored chapters mark such blocks with an attribute. Its number must match the summary's
    // count and the blocks found in the saved book, three records of the same fact.
    std::int64_t attributes = 0;
    for (const auto& e : fs::directory_iterator(book / "chapters")) {
      if (e.path().extension() != ".xhtml") continue;
      const std::string text = read_text(e.path());
      for (auto at = text.find("data-morv-untranslated=\"true\""); at != std::string::npos;
           at = text.find("data-morv-untranslated=\"true\"", at + 1))
        ++attributes;
    }
    EXPECT_EQ(attributes, c.untranslated) << c.name;
    if (c.name.starts_with("paragraph dropped once")) {
      EXPECT_GT(summary["blocks_rescued"].get<int>(), 0);
    }
  }
}

// The provider's per-token prices for the model, as the engine's table has them.
fake_provider::Charges table_prices(std::string_view model, double factor) {
  // Gets each price by asking the table what a million tokens of one kind cost and dividing by a
  // million. The other kinds are left at zero so that they add nothing. The factor lets a test
  // charge more than the table says.
  const auto& table = engine::pricing::PriceTable::builtin();
  const auto now = std::chrono::system_clock::now();
  const auto per_token = [&](engine::pricing::TokenCounts t) { return factor * table.call_cost_usd(model, t, false, now) / 1e6; };
  return {per_token({.input = 1'000'000}), per_token({.cache_read = 1'000'000}), per_token({.output = 1'000'000})};
}

TEST(TranslationRun, TheRowNamesSkippedChaptersAndComparesTheCostWithWhatTheProviderCharged) {
  struct Case {
    std::string name;
    // Of the table's prices; none: the provider reports no charge. A difference of less
    // than half a cent is no mismatch: the page shows cents.
    std::optional<double> charge_factor;
    std::optional<std::string> status;
  };
  // For the tenfold charge the difference is nine times the run's cost, which passes half a cent
  // once the run costs about 0.0006 dollars. A much smaller book could slip below that and no
  // longer count as a mismatch.
  const std::vector<Case> cases = {
      {"no charge reported", std::nullopt, std::nullopt},
      {"charged at the listed prices", 1.0, "match"},
      {"charged ten times as much", 10.0, "mismatch"},
  };
  for (const Case& c : cases) {
    BookRun run(4, 3);
    if (c.charge_factor) run.s.fake->set_charges(table_prices("gpt-5.4-mini", *c.charge_factor));
    json line = start("job-1", run.s, run.output);
    // Choosing false for a chapter leaves it out of the translation, and the row must then list it
    // by its label, not by its id.
    line["chapter_overrides"] = {{"ch03", false}};
    run.engine->send(line.dump());
    const auto row = wait_for_status(run.s.db, "job-1", "complete", 30s);
    ASSERT_TRUE(row) << c.name;
    const json extra = json::parse(*row->extra);
    EXPECT_EQ(extra["skipped_chapter_names"], json::array({"Chapter 3"})) << c.name;
    // With nothing reported by the provider the whole entry is absent, rather than present with an
    // empty status.
    if (!c.status) {
      EXPECT_FALSE(extra.contains("cost_reconciliation")) << c.name << ": nothing to confirm the cost with";
      continue;
    }
    ASSERT_TRUE(extra.contains("cost_reconciliation")) << c.name;
    EXPECT_EQ(extra["cost_reconciliation"]["status"], *c.status) << c.name;
    // The charge must be the factor times the engine's own cost. The tolerance is a millionth of
    // that cost plus a billionth of a dollar, enough for rounding on the way.
    EXPECT_NEAR(extra["cost_reconciliation"]["charged_usd"].get<double>(), *c.charge_factor * *row->cost_usd,
                1e-9 + 1e-6 * *row->cost_usd)
        << c.name;
  }
}

TEST(TranslationRun, ARequestWaitingOutARateLimitLeavesItsPlaceToTheOthers) {
  BookRun run(4, 3);
  // The first request is refused and told to wait; the limit of two is halved to one.
  run.s.fake->set_retry_after("2");
  run.s.fake->push_faults({Fault::RateLimited});
  json line = start("job-1", run.s, run.output);
  line["chapter_concurrency"] = 2;
  run.engine->send(line.dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "job-1", "complete", 30s));

  const auto requests = run.s.fake->requests();
  // Four chapters and one repeated request make five.
  ASSERT_GE(requests.size(), 5u);
  // The queued fault goes to whichever request comes first, so the front of the list is the
  // refused one.
  const auto& refused = requests.front();
  std::optional<double> retried_at;
  std::size_t meanwhile = 0;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // A retry repeats the refused request's body unchanged, and that is how it is told from other
    // chapters' requests. Those in between are counted.
    if (requests[i].body == refused.body) {
      retried_at = requests[i].received_at;
      break;
    }
    ++meanwhile;
  }
  ASSERT_TRUE(retried_at) << "the refused request is sent again";
  // The two seconds less a tenth, to allow for differences in how the times are taken.
  EXPECT_GE(*retried_at - refused.received_at, 1.9) << "after the wait it was told";
  // Its one place went to the other chapters while it waited.
  EXPECT_EQ(meanwhile, 3u);
}

TEST(TranslationRun, AResumeUnderTheSameJobIdKeepsWhatTheFirstRunSpent) {
  BookRun run(4, 3);
  // Two chapters are answered, then the key is refused: the run fails having spent something.
  run.s.fake->set_latency(300ms);
  json line = start("job-1", run.s, run.output);
  // With one chapter at a time and 300 ms for each answer, the second request is still in flight
  // when the wait below returns. The refusal queued then falls on the third request.
  line["chapter_concurrency"] = 1;
  run.engine->send(line.dump());
  ASSERT_TRUE(run.s.fake->wait_for_requests(2, 30s));
  run.s.fake->push_faults({Fault::Unauthorized});
  const auto failed = wait_for_status(run.s.db, "job-1", "failed", 30s);
  ASSERT_TRUE(failed);
  const double first = failed->cost_usd.value_or(0);
  ASSERT_GT(first, 0);
  // The first run's usage is kept as text read now, because the second run writes to the same row.
  const json first_usage = json::parse(*failed->usage_by_model);

  run.s.fake->set_latency(0ms);
  // The very same command again, job id included, so the row is continued and not begun anew.
  run.engine->send(line.dump());
  const auto done = wait_for_status(run.s.db, "job-1", "complete", 30s);
  ASSERT_TRUE(done);
  const json usage = json::parse(*done->usage_by_model);
  // The first run sends three requests, two answered and one refused, and the resumed one sends
  // the two chapters left: five in all, four of them answered.
  const std::size_t answered = run.s.fake->requests().size() - 1;  // the refusal cost nothing
  EXPECT_EQ(usage["gpt-5.4-mini"]["requests"], answered) << "both runs' answers are counted";
  EXPECT_GT(usage["gpt-5.4-mini"]["prompt_tokens"].get<std::int64_t>(),
            first_usage["gpt-5.4-mini"]["prompt_tokens"].get<std::int64_t>());
  // Every answer costs about the same: the whole is the first run's share and more.
  EXPECT_NEAR(*done->cost_usd, first * static_cast<double>(answered) / first_usage["gpt-5.4-mini"]["requests"].get<double>(),
              0.25 * *done->cost_usd);
  EXPECT_GT(*done->cost_usd, first);
}

TEST(TranslationRun, ALaterRunOfTheSameBookAddsItsSpendToTheBooksCost) {
  BookRun run(4, 3);
  run.engine->send(start("job-1", run.s, run.output).dump());
  const auto first = wait_for_status(run.s.db, "job-1", "complete", kCeiling);
  ASSERT_TRUE(first);
  const fs::path book = book_folder(run.s);
  // A first run that cost nothing would make the sums below true without testing them.
  ASSERT_GT(first->cost_usd.value_or(0), 0);

  // Re-translating one chapter costs a little; the book's cost still holds the first run.
  json again = start("job-2", run.s, run.output);
  again["retranslate_chapter_ids"] = {"ch02"};
  run.engine->send(again.dump());
  const auto second = wait_for_status(run.s.db, "job-2", "complete", kCeiling);
  ASSERT_TRUE(second);
  ASSERT_GT(second->cost_usd.value_or(0), 0);
  // One chapter against four, so the second run must be the cheaper one.
  EXPECT_LT(*second->cost_usd, *first->cost_usd);
  const json summary = read_json(book / "production_summary.json");
  EXPECT_NEAR(summary["cost_usd"].get<double>(), *first->cost_usd + *second->cost_usd, 1e-12);
  // The summary splits the book's cost into this run's share and that of the runs before it;
  // together they are the total checked above.
  EXPECT_DOUBLE_EQ(summary["run_cost_usd"].get<double>(), *second->cost_usd);
  EXPECT_DOUBLE_EQ(summary["earlier_cost_usd"].get<double>(), *first->cost_usd);

  // A third run adds again, with nothing counted twice.
  json third = start("job-3", run.s, run.output);
  third["retranslate_chapter_ids"] = {"ch03"};
  run.engine->send(third.dump());
  const auto last = wait_for_status(run.s.db, "job-3", "complete", kCeiling);
  ASSERT_TRUE(last);
  // If the third run added both the earlier total and its parts, the sum would be too high. The
  // tiny tolerance only covers the rounding of added doubles.
  EXPECT_NEAR(read_json(book / "production_summary.json")["cost_usd"].get<double>(),
              *first->cost_usd + *second->cost_usd + *last->cost_usd, 1e-12);
}

TEST(TranslationRun, AGlossaryIsUsedWhenTheBookHasOneAndBilingualBooksKeepTheOriginal) {
  BookRun run(2, 2);
  // Where the first run registers the book, a glossary is then placed for the second.
  run.engine->send(start("job-1", run.s, run.output).dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "job-1", "complete", kCeiling));
  const fs::path book = book_folder(run.s);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the next command is sent.
  std::ofstream(book / "glossary.json") << R"({"names":["Ardent Vale"],"terms":[{"term":"river","suggested_translation":"Fluss"}]})";
  json line = start("job-2", run.s, run.output);
  line["glossary_mode"] = "auto";
  // Both chapters already exist without glossary or originals. Unless they are asked for again,
  // the second run would reuse them and send no prompt to look at.
  line["retranslate_chapter_ids"] = {"ch01", "ch02"};
  line["bilingual_mode"] = true;
  line["bilingual_order"] = "original_first";
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "job-2", "complete", kCeiling);
  ASSERT_TRUE(row);
  const json prompt = read_json(book / "translate_prompt.json");
  EXPECT_EQ(prompt["glossary_included"], true);
  EXPECT_THAT(prompt["system_prompt"].get<std::string>(), testing::HasSubstr("river → Fluss"));
  // "reused" tells that the glossary came from the book's folder and was not built by this run.
  EXPECT_EQ(read_json(book / "production_summary.json")["glossary_mode"], "reused");
  EXPECT_EQ(json::parse(*row->extra)["journey"]["glossary"], true);
  auto zip = util::ZipReader::open(run.output);
  const std::string chapter = *zip->read("OEBPS/text/ch01.xhtml");
  // The fixture's paragraphs have no class of their own, so the mark stands alone in the
  // attribute.
  const auto original = chapter.find("class=\"tarno-original\"");
  ASSERT_NE(original, std::string::npos);
  EXPECT_LT(original, chapter.find("[FAKE] CHAPTER 1, PARAGRAPH 1")) << "original first";
  EXPECT_EQ(json::parse(*row->extra)["journey"]["bilingual"], true);
}

TEST(TranslationRun, IdsFromTheCommandAreCheckedBeforeAnyPathIsBuilt) {
  BookRun run(2, 1);
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string error;
  };
  // The first two cases take out the path so that the book is named by its id alone. The second is
  // made of valid hexadecimal digits and is refused for its capitals; the last two put a path
  // separator into a chapter id.
  const std::vector<Case> cases = {
      {"book id", [](json& l) { l.erase("epub_path"); l["epub_id"] = "../../../tmp"; }, "invalid epub_id: \"../../../tmp\""},
      {"upper-case book id", [](json& l) { l.erase("epub_path"); l["epub_id"] = "0123456789AB"; },
       "invalid epub_id: \"0123456789AB\""},
      {"chapter to redo", [](json& l) { l["retranslate_chapter_ids"] = {"../../x"}; }, "invalid chapter sid: \"../../x\""},
      {"chapter choice", [](json& l) { l["chapter_overrides"] = {{"a/b", true}}; }, "invalid chapter sid: \"a/b\""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Every case has its own job id, as the row of an earlier failure would satisfy the wait at
    // once.
    json line = start(fmt::format("job-{}", i), run.s, run.output);
    cases[i].edit(line);
    run.engine->send(line.dump());
    const auto row = wait_for_status(run.s.db, fmt::format("job-{}", i), "failed", kCeiling);
    ASSERT_TRUE(row) << cases[i].name;
    EXPECT_EQ(row->error, cases[i].error) << cases[i].name;
  }
  // A refused command must leave nothing behind: no request was sent, and no folder with a
  // meta.json exists.
  EXPECT_TRUE(run.s.fake->requests().empty());
  EXPECT_TRUE(book_folder(run.s).empty()) << "no folder was made for a broken command";
}

TEST(TranslationRun, APreviewTranslatesOneChapterIntoThePreviewFolder) {
  BookRun run(3, 2);
  // With glossary, voice analysis and polish switched off, the preview comes down to translating
  // one chapter, the single request counted at the end.
  const json line = {{"cmd", "start_preview"}, {"job_id", "p-1"}, {"epub_path", run.s.epub.string()},
                     {"target_language", "French"}, {"model", "claude-haiku-4-5-20251001"},
                     {"enable_glossary", false}, {"enable_voice_analysis", false}, {"enable_polish", false}};
  run.engine->send(line.dump());
  const auto row = wait_for_status(run.s.db, "p-1", "complete", kCeiling);
  ASSERT_TRUE(row) << read_job(run.s.db, "p-1")->error.value_or("");
  EXPECT_EQ(row->job_kind, "preview");
  const fs::path preview = book_folder(run.s) / "preview";
  const json summary = read_json(preview / "production_summary.json");
  // Checked before the conversion on the next line, which throws if the value is not a string.
  ASSERT_TRUE(summary["preview_chapter_sid"].is_string());
  const std::string sid = summary["preview_chapter_sid"];
  // The fixture's chapters are all too short for the usual choice, so the longest one is taken and
  // the summary says why.
  EXPECT_EQ(summary["preview_selection_reason"], "longest_available_no_chapter_met_threshold");
  EXPECT_GT(summary["cost_usd"].get<double>(), 0);
  EXPECT_THAT(read_text(preview / "source_chapter.xhtml"), testing::HasSubstr("paragraph 1: the <i>quiet</i>"));
  EXPECT_THAT(read_text(preview / "chapters" / (sid + ".xhtml")), testing::HasSubstr("PARAGRAPH 1: THE <i>QUIET</i>"));
  EXPECT_THAT(read_text(preview / "chapters" / (sid + ".xhtml")), testing::HasSubstr("lang=\"fr\""));
  auto conn = util::sqlite::Connection::open_readonly(run.s.db);
  auto stmt = conn->prepare("SELECT output_path FROM job_state WHERE job_id = 'p-1'");
  ASSERT_TRUE(*stmt->step());
  // The command names no output path, so the place of the preview is taken from the row.
  const fs::path epub = *stmt->text(0);
  EXPECT_EQ(epub.parent_path(), preview) << "inside the data folder, where a copy may be saved from";
  // Only one chapter was translated, yet the preview is a whole book with all three in it.
  EXPECT_EQ(chapter_blocks(epub).size(), 3u);
  const json extra = json::parse(*row->extra);
  EXPECT_EQ(extra["preview_chapter_name"], summary["preview_chapter_name"]);
  EXPECT_EQ(run.s.fake->requests().size(), 1u);
}

// A missing key and an empty list both come back empty, so the cases below can write {} for
// "nothing flagged" whichever way the row says it.
std::vector<std::int64_t> ints(const json& extra, const char* key) {
  std::vector<std::int64_t> out;
  if (extra.contains(key))
    for (const json& v : extra[key]) out.push_back(v.get<std::int64_t>());
  return out;
}

TEST(TranslationRun, AMisbehavingModelStillGivesACompleteBookWithEachProblemRepairedOrFlagged) {
  using Arm = std::function<void(fake_provider::FakeProvider&)>;
  // Arms a fault without a count, so the passage goes wrong at each try and the retries alone
  // cannot cure it. It lies in the second chapter, which is index 1 in the expected lists.
  const auto every = [](PassageFault f) -> Arm {
    return [f](auto& fake) { fake.fault_passages("Chapter 2, paragraph 2:", f); };
  };
  // One way for the model to misbehave and all the marks it may leave. A value of -1 for extra
  // requests means that the number is not checked.
  struct Case {
    std::string name;
    Arm arm;
    std::vector<std::int64_t> omission, drift;
    std::int64_t exact;  // blocks answered as the fake translation of their own source (of 12)
    std::string finding;  // the fidelity finding left, if any
    std::int64_t extra_requests = -1;  // beyond one per chapter, when it matters
    std::vector<std::int64_t> wrong_language = {};
    std::int64_t finding_blocks = 1;
    std::vector<std::int64_t> failed = {};
  };
  // Three chapters of a heading and three paragraphs make twelve blocks. One passage that stays
  // wrong leaves 11 exact, and 12 means full repair. The wrong language strikes the three
  // paragraphs containing "Chapter 2," but not the heading, which has no comma, and leaves 9.
  const std::vector<Case> cases = {
      {"active content", every(PassageFault::InjectActive), {}, {}, 11, ""},
      {"inline tags dropped", every(PassageFault::DropTags), {}, {}, 11, "lost_inline_markup"},
      {"merged and renumbered", every(PassageFault::MergeRenumber), {}, {}, 12, ""},
      {"moved", every(PassageFault::SwapWithNext), {}, {}, 12, ""},
      {"merged with the next every time", every(PassageFault::MergeWithNext), {}, {1}, 11, ""},
      {"duplicated", every(PassageFault::RepeatIntoNext), {}, {}, 12, ""},
      {"cut short", every(PassageFault::CutShort), {1}, {}, 11, "lost_inline_markup"},
      {"left out", every(PassageFault::Drop), {1}, {}, 11, ""},
      {"garbled markup", every(PassageFault::Garble), {}, {}, 11, "", -1, {}, 1, {1}},
      {"truncated body", [](auto& f) { f.push_faults({Fault::TruncatedBody}); }, {}, {}, 12, "", 1},
      {"hung reply", [](auto& f) { f.push_faults({Fault::Timeout}); }, {}, {}, 12, "", 1},
      {"wrong language", [](auto& f) { f.fault_passages("Chapter 2,", PassageFault::WrongLanguage); }, {}, {}, 9,
       "lost_inline_markup", -1, {1}, 3},
  };
  // Passages redone one at a time after the retries (of the row's rescue fields): how many,
  // and how many of them still came back wrong. Runs not listed needed no rescue.
  const std::map<std::string, std::pair<std::int64_t, std::int64_t>> rescued = {
      {"inline tags dropped", {1, 1}}, {"merged and renumbered", {3, 0}}, {"moved", {3, 0}},
      {"merged with the next every time", {3, 1}}, {"duplicated", {3, 0}}, {"cut short", {3, 1}},
      {"left out", {3, 1}}, {"garbled markup", {3, 1}}};
  for (const Case& c : cases) {
    // The shortened timeout of two seconds lets the hung reply be given up soon.
    BookRun run(3, 3, {{"TARNO_TEST_PROVIDER_TIMEOUT_S", "2"}});
    c.arm(*run.s.fake);
    run.engine->send(start("job-1", run.s, run.output).dump());
    const auto row = wait_for_status(run.s.db, "job-1", "complete", 30s);
    ASSERT_TRUE(row) << c.name << ": " << read_job(run.s.db, "job-1")->status.value_or("?") << " "
                     << read_job(run.s.db, "job-1")->error.value_or("");
    const json extra = json::parse(*row->extra);
    EXPECT_EQ(ints(extra, "omission_indices"), c.omission) << c.name;
    EXPECT_EQ(ints(extra, "drift_indices"), c.drift) << c.name;
    EXPECT_EQ(ints(extra, "failed_indices"), c.failed) << c.name;
    EXPECT_EQ(ints(extra, "wrong_language_indices"), c.wrong_language) << c.name;
    if (!c.wrong_language.empty())
      EXPECT_EQ(extra["wrong_language_detail"]["chapters"]["1"], (json{{"expected", "de"}, {"detected", "fr"}})) << c.name;
    // One request for each of the three chapters, and one more where the first reply was lost
    // whole.
    if (c.extra_requests >= 0) EXPECT_EQ(run.s.fake->requests().size(), 3u + c.extra_requests) << c.name;
    if (const auto r = rescued.find(c.name); r != rescued.end()) {
      EXPECT_EQ(extra["rescue_active"], false) << c.name;
      EXPECT_EQ(extra["rescue_chapters_total"], 1) << c.name;
      EXPECT_EQ(extra["rescue_blocks_total"], r->second.first) << c.name;
      EXPECT_EQ(extra["rescue_failed"], r->second.second) << c.name;
      // Passages redone less those still wrong: for "cut short" that is 3 - 1 = 2.
      EXPECT_EQ(extra["rescue_blocks_done"], r->second.first - r->second.second) << c.name;
    } else if (c.wrong_language.empty()) {
      EXPECT_FALSE(extra.contains("rescue_chapters_total")) << c.name;
    }

    const auto source = chapter_blocks(run.s.epub);
    const auto translated = chapter_blocks(run.output);
    std::int64_t exact = 0;
    for (const auto& [name, blocks] : source) {
      ASSERT_EQ(translated.at(name).size(), blocks.size()) << c.name;
      for (std::size_t i = 0; i < blocks.size(); ++i)
        exact += translated.at(name)[i] == fake_provider::translated_passage(blocks[i]) ? 1 : 0;
    }
    EXPECT_EQ(exact, c.exact) << c.name;
    auto zip = util::ZipReader::open(run.output);
    // Looked for in every case and in every page, the navigation included, since markup a model
    // adds must not reach the saved book by any route.
    for (const auto& name : zip->names()) {
      if (!name.ends_with(".xhtml")) continue;
      const std::string text = *zip->read(name);
      for (const std::string bad : {"onclick", "onerror", "javascript:", "<embed", "<script"})
        EXPECT_EQ(text.find(bad), std::string::npos) << c.name << ": " << bad << " in " << name;
    }
    const json fidelity = read_json(book_folder(run.s) / "fidelity.json");
    // The comparison must have covered all twelve blocks; an empty list of findings says nothing
    // if passages were left out.
    EXPECT_EQ(fidelity["translate"]["blocks_compared"], 12) << c.name;
    if (c.finding.empty()) {
      EXPECT_TRUE(fidelity["translate"]["findings"].empty()) << c.name << ": " << fidelity.dump();
    } else {
      EXPECT_EQ(fidelity["translate"]["findings"][c.finding], (json{{"blocks", c.finding_blocks}, {"chapters", 1}}))
          << c.name;
    }
    // That the injected markup is absent could also mean it never came. The count of removed items
    // shows that it arrived and was taken out.
    if (c.name == "active content") EXPECT_GT(fidelity["translate"]["removed_from_answers"].get<int>(), 0);
  }
}

TEST(TranslationRun, AHungReplyIsCutOffAtTheTimeItsSizeNeedsShownWhileItLastsAndAskedAgain) {
  // Every reply's time limit at a twentieth: a short chapter's 162 s (60 s for the first
  // token and 2048 tokens at 20 a second) is 8.1 s here; the fake would hang for 60 s.
  constexpr double kScale = 0.05;
  // Gives (60 + 102.4) × 0.05, about 8.1 seconds. The scale is repeated as text in the environment
  // below, and the two must be changed together.
  const double limit = (60.0 + 2048.0 / 20.0) * kScale;
  BookRun run(1, 3, {{"TARNO_TEST_PROVIDER_TIME_SCALE", "0.05"}});
  run.s.fake->push_faults({Fault::Timeout});
  run.engine->send(start("job-1", run.s, run.output).dump());

  // The row's rate-limit readout as it changes: first the late reply with the time left
  // before it is given up, then the wait for another try once it was.
  std::optional<json> late, retrying;
  std::optional<testsupport::JobRow> row;
  // Polls every 20 ms until the job ends or the ceiling is reached, as both readouts are passing
  // states that are gone from the finished row.
  for (const auto until = std::chrono::steady_clock::now() + kCeiling; std::chrono::steady_clock::now() < until;) {
    row = read_job(run.s.db, "job-1");
    if (row && row->extra) {
      const json extra = json::parse(*row->extra);
      if (const auto it = extra.find("rate_limit"); it != extra.end()) {
        // An entry without an error is the reply that is late, one with an error is the pause
        // before the next try. The first sighting of each is kept, when its remaining time is
        // largest.
        std::optional<json>& seen = (*it)["last_error"].is_null() ? late : retrying;
        if (!seen) seen = *it;
      }
    }
    if (row && (row->status == "complete" || row->status == "failed")) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(row && row->status == "complete") << (row ? row->status.value_or("?") + " " + row->error.value_or("") : "");
  ASSERT_TRUE(late) << "the late reply showed";
  EXPECT_EQ((*late)["provider"], "openai");
  EXPECT_EQ((*late)["consecutive_failures"], 0);
  EXPECT_EQ((*late)["waiting_is_rate_limit"], false);
  EXPECT_GT((*late)["waiting_seconds"].get<double>(), 0.0);
  // At the first sighting at most half the limit may be left, about 4.1 seconds plus a tenth of
  // slack; the readout is not to appear while a reply is still in good time.
  EXPECT_LE((*late)["waiting_seconds"].get<double>(), limit / 2 + 0.1);
  // The request under way counts as sent and unanswered, so the three numbers must add up while it
  // hangs.
  EXPECT_EQ((*late)["requests_sent"], 1);
  EXPECT_EQ((*late)["requests_answered"], 0);
  EXPECT_EQ((*late)["requests_unanswered"], 1);
  ASSERT_TRUE(retrying) << "the wait for another try showed";
  EXPECT_EQ((*retrying)["last_error"], "Timeout");
  EXPECT_EQ((*retrying)["consecutive_failures"], 1);
  EXPECT_EQ((*retrying)["waiting_is_rate_limit"], false);
  EXPECT_GT((*retrying)["waiting_seconds"].get<double>(), 0.0);
  EXPECT_FALSE(json::parse(*row->extra).contains("rate_limit")) << "the readout goes once the answer came";

  // The second try followed the first once its fitted limit and the 1 s wait were over,
  // long before the fake would have let go.
  const auto requests = run.s.fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  const double gap = requests[1].received_at - requests[0].received_at;
  // The fitted limit and the one second pause, less a tenth for timing: about 9.0 seconds.
  EXPECT_GE(gap, limit + 1.0 - 0.1);
  // Far below the fake's 60 seconds, so the engine must have cut the reply off itself.
  EXPECT_LT(gap, 30.0);
  const json body = json::parse(requests[0].body);
  // The size goes by one of two names depending on the form of the request. It must be the 2048
  // used in the limit above, or the expected gap is worked out from the wrong size.
  EXPECT_EQ(body.value("max_completion_tokens", body.value("max_tokens", 0)), 2048) << "the limit above is this size's";
  for (const auto& [name, blocks] : chapter_blocks(run.s.epub)) {
    ASSERT_EQ(chapter_blocks(run.output).at(name).size(), blocks.size()) << name;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      EXPECT_EQ(chapter_blocks(run.output).at(name)[i], fake_provider::translated_passage(blocks[i])) << name;
  }
}

TEST(TranslationRun, APreviewInAnotherLanguageLeavesTheBooksTranslationAlone) {
  BookRun run(2, 2);
  run.engine->send(start("job-1", run.s, run.output).dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "job-1", "complete", 20s));
  const fs::path book = book_folder(run.s);
  // The texts are kept whole, so any changed byte in the finished translation's records or
  // chapters shows after the preview.
  std::map<std::string, std::string> before;
  for (const std::string name : {"meta.json", "production_summary.json", "translate_prompt.json", "chapters/ch01.xhtml",
                                 "chapters/ch02.xhtml"})
    before[name] = read_text(book / name);
  const json line = {{"cmd", "start_preview"}, {"job_id", "p-1"}, {"epub_path", run.s.epub.string()},
                     {"target_language", "French"}, {"model", "gpt-5.4-mini"},
                     {"enable_glossary", false}, {"enable_voice_analysis", false}, {"enable_polish", false}};
  run.engine->send(line.dump());
  ASSERT_TRUE(wait_for_status(run.s.db, "p-1", "complete", 20s));
  for (const auto& [name, text] : before) EXPECT_EQ(read_text(book / name), text) << name;
  EXPECT_EQ(read_json(book / "meta.json")["target_language"], "German");
  // The preview keeps a summary and a prompt of its own under its folder, which is what lets the
  // book's files stay as they were.
  EXPECT_TRUE(fs::exists(book / "preview" / "production_summary.json"));
  const json prompt = read_json(book / "preview" / "translate_prompt.json");
  EXPECT_EQ(prompt["job_id"], "p-1");
  EXPECT_THAT(prompt["system_prompt"].get<std::string>(), testing::HasSubstr("into French"));
}

}  // namespace

namespace {

TEST(TranslationRun, TheModelLogNumbersEachTryOfARequestAsItHappens) {
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    // Attempts are numbered from 1, and a try that failed is listed beside the one that worked.
    std::vector<std::pair<int, std::string>> tries;  // attempt, outcome
  };
  // A timeout, a server error and a rate limit are all logged as "error"; two of them in a row put
  // the answer at attempt 3.
  const std::vector<Case> cases = {
      {"clean", {}, {{1, "ok"}}},
      {"timed out once", {Fault::Timeout}, {{1, "error"}, {2, "ok"}}},
      {"refused twice", {Fault::ServerError, Fault::RateLimited}, {{1, "error"}, {2, "error"}, {3, "ok"}}},
  };
  for (const Case& c : cases) {
    // A single chapter means a single request, so all the entries compared below are tries of the
    // same one.
    BookRun run(1, 2, {{"TARNO_TEST_PROVIDER_TIMEOUT_S", "2"}});
    // The faults are queued in order and each try meets the next; when the queue is empty the
    // provider answers.
    for (const Fault f : c.faults) run.s.fake->push_faults({f});
    run.engine->send(start("job-1", run.s, run.output).dump());
    ASSERT_TRUE(wait_for_status(run.s.db, "job-1", "complete", kCeiling)) << c.name;
    std::vector<std::pair<int, std::string>> tries;
    std::ifstream log(book_folder(run.s) / "exchange_log.jsonl");
    for (std::string line; std::getline(log, line);) {
      const json entry = json::parse(line);
      // Entries from other callers are passed over, so the comparison holds the translation's
      // tries in the order they were written.
      if (entry["caller"] == "_request_translations") tries.emplace_back(entry["attempt"].get<int>(), entry["outcome"]);
    }
    EXPECT_EQ(tries, c.tries) << c.name;
  }
}

}  // namespace
