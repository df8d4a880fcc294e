// The engine building a book's glossary (start_glossary, and "auto" inside a translation
// or a preview) against the fake provider, and what of it reaches the translation prompts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "gate.hpp"
#include "common/contract/ids.hpp"
#include "common/sqlite.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::EngineSetup;
using testsupport::kCeiling;
using testsupport::read_job;
using testsupport::wait_for_status;

// With two mentions in each chapter, a recurring name or term comes to 60 in the whole book.
constexpr int kChapters = 30;
// The fast model is asked for names and terms and also does the translations; the style model is
// asked for the voice profile and the characters' voices. The extracted_by check below relies on
// the two being different.
constexpr const char* kFast = "gpt-5.4-mini";
constexpr const char* kStyle = "claude-haiku-4-5-20251001";

// Two names and a term in every chapter, twice; a name and a term that stand once in
// the whole book.
testsupport::FixtureBook saga() {
  testsupport::FixtureBook book;
  book.title = "The Mill Saga";
  for (int c = 1; c <= kChapters; ++c) {
    testsupport::FixtureChapter ch;
    ch.id = fmt::format("ch{:02}", c);
    ch.file = fmt::format("text/ch{:02}.xhtml", c);
    ch.title = fmt::format("Chapter {}", c);
    // Both sentences hold Elena, Tomas and mill-race, which gives the two mentions per chapter.
    // The river stands inside markup, so a test can see that a rendering lands within the tags.
    ch.paragraphs = {"Elena crossed the mill-race at dawn while Tomas slept.",
                     "Then Tomas found Elena by the mill-race again, and the <i>river</i> ran high."};
    if (c == 7) ch.paragraphs.push_back("A stranger named Zora passed once.");
    if (c == 12) ch.paragraphs.push_back("The ember-glass glowed.");
    book.chapters.push_back(std::move(ch));
  }
  return book;
}

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Parsing without exceptions turns a missing or malformed file into a discarded value, so the
  // failure shows in the check that uses it and not here.
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // The search goes on after the end of each match, so overlapping matches count once. The needle
  // must not be empty, or the position would not move and the loop would not end.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::optional<std::string> epub_id_of(const fs::path& db, const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readonly(db);
  auto stmt = conn->prepare("SELECT epub_id FROM job_state WHERE job_id = ?1");
  (void)stmt->bind(1, job_id);
  // No row for the job gives nullopt, and so does a row whose epub_id is null. Callers rely on
  // this to tell a book that was not registered.
  if (!*stmt->step()) return std::nullopt;
  auto id = stmt->text(0);
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

// The system prompts of the translation requests the provider saw (their user text
// holds numbered passages).
std::vector<std::string> translation_prompts(const EngineSetup& s) {
  std::vector<std::string> out;
  for (const auto& r : s.fake->requests()) {
    const json body = json::parse(r.body, nullptr, false);
    // The marker of the first numbered passage separates translation requests from the glossary's
    // own, which go to the same fake provider.
    if (!body.is_object() || r.body.find("[[#1]]") == std::string::npos) continue;
    // Depending on the provider's format, the system prompt is a field at the top or a message
    // with the role system, so both places are searched. A field that is not a text is dumped as
    // JSON, where line breaks appear escaped.
    if (body.contains("system")) out.push_back(body["system"].is_string() ? body["system"].get<std::string>() : body["system"].dump());
    for (const json& m : body.value("messages", json::array())) {
      if (m.value("role", "") == "system") out.push_back(m.value("content", ""));
    }
  }
  return out;
}

struct GlossaryRun {
  // The setup is declared before the engine, so it is destroyed after it, and the folder and
  // provider outlive the process that uses them.
  EngineSetup s;
  std::unique_ptr<EngineProcess> engine;
  fs::path output = s.dir.path() / "out" / "The Mill Saga (German).epub";

  testsupport::Env env;

  // The environment is kept in a member because a restarted engine must run with the same
  // settings. The book is written before the engine starts.
  explicit GlossaryRun(testsupport::Env extra = {}) : env(std::move(extra)) {
    testsupport::write_fixture_epub(s.epub, saga());
    fs::create_directories(output.parent_path());
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  void restart() {
    // Killing gives the engine no chance to record anything, unlike the shutdown command in the
    // destructor. The old process must have ended before the new one opens the same database.
    engine->kill();
    (void)engine->end_within(std::chrono::seconds(10));
    engine = std::make_unique<EngineProcess>(s.env(env));
  }
  ~GlossaryRun() {
    // The engine is asked to stop and given up to five seconds, so the process is not left working
    // on the folder that goes next.
    engine->send(R"({"cmd":"shutdown"})");
    engine->end_within(std::chrono::seconds(5));
  }

  json glossary_line(const std::string& job_id) const {
    // This line has every optional stage switched on. Tests that want less set single fields to
    // false afterwards, and jobs with other ids describe the same book.
    return {{"cmd", "start_glossary"}, {"job_id", job_id},       {"epub_path", s.epub.string()},
            {"target", "German"},      {"glossary_fast_model", kFast}, {"glossary_style_model", kStyle},
            {"name_policy", "preserve"}, {"deep_analysis", true},  {"deep_terms", true},
            {"auto_glossary", true}};
  }
  json translate_line(const std::string& job_id, const std::string& cmd = "start") const {
    // The line for a real-time start comes from the shared helper. For a batch it is replaced
    // whole, and the glossary mode and output path are then added to either one.
    json line = json::parse(testsupport::start_line(job_id, kFast, s.epub.string()));
    if (cmd == "start_batch")
      line = {{"cmd", cmd}, {"job_id", job_id}, {"epub_path", s.epub.string()}, {"target", "German"}, {"model", kFast}};
    line["glossary_mode"] = "auto";
    line["output_path"] = output.string();
    return line;
  }
  // Runs `line` to its end, which must be `status`.
  std::optional<testsupport::JobRow> run(const json& line, std::string_view status = "complete") {
    const std::string job = line["job_id"];
    engine->send(line.dump());
    // A timeout records a failure with the job's stored error and returns an empty result, so
    // callers still have to assert on the row before they use it.
    auto row = wait_for_status(s.db, job, status, std::chrono::seconds(120));
    EXPECT_TRUE(row) << job << ": " << read_job(s.db, job)->error.value_or("no error");
    return row;
  }
  fs::path book() const {
    // The book's folder is found through the job g-1, so a test must have registered its book
    // under that id. Without such a row the path is empty.
    const auto id = epub_id_of(s.db, "g-1");
    return id ? s.data / *id : fs::path();
  }
};

TEST(GlossaryRun, ABookIsReadForItsGlossaryAndEachTranslationPromptCarriesWhatRecursOnce) {
  GlossaryRun g;
  const auto row = g.run(g.glossary_line("g-1"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->job_kind, "glossary");
  EXPECT_GT(*row->cost_usd, 0);
  const auto id = epub_id_of(g.s.db, "g-1");
  ASSERT_TRUE(id && contract::valid_epub_id(*id));
  const fs::path book = g.book();
  EXPECT_TRUE(fs::exists(book / "source.epub"));

  const json glossary = read_json(book / "glossary.json");
  std::vector<std::string> keys;
  // The order of the keys is checked as well as their presence, since the editor and the engine
  // share this file.
  for (const auto& [k, v] : glossary.items()) keys.push_back(k);
  EXPECT_THAT(keys, testing::ElementsAre("schema_version", "names", "terms", "name_renderings", "idiomatic_phrases",
                                         "cultural_notes", "voice_profile", "character_voices", "style_examples",
                                         "formality", "name_policy", "user_authored", "extracted_by"));
  EXPECT_EQ(glossary["schema_version"], "2.0");
  // Zora and ember-glass stand once in the book and are missing here, so the extraction keeps only
  // what recurs.
  EXPECT_EQ(glossary["names"], json::array({"Elena", "Tomas"}));
  EXPECT_EQ(glossary["terms"],
            json::parse(R"([{"term":"mill-race","description":"a word of the book","suggested_translation":"mill-race-tr"}])"));
  EXPECT_EQ(glossary["name_renderings"][0],
            json::parse(R"({"source":"Elena","target_rendering":"Elena-r","keep_latin":true,"translate_meaning":false})"));
  EXPECT_EQ(glossary["voice_profile"]["tone"], "wry");
  EXPECT_EQ(glossary["name_policy"], "preserve");
  EXPECT_EQ(glossary["user_authored"], json::object());
  EXPECT_EQ(glossary["extracted_by"],
            json({{"names", kFast}, {"terms", kFast}, {"voice_profile", kStyle}, {"character_voices", kStyle}}));
  const json counts = read_json(book / "glossary_occurrences.json");
  // Two mentions in each of 30 chapters make 60, for the name and for the term alike.
  EXPECT_EQ(counts["names"]["Elena"], 2 * kChapters);
  EXPECT_EQ(counts["terms"]["mill-race"], 2 * kChapters);

  // The user adds, as the editor does: a name and a term that stand once in the book, and
  // a name of the user's own that stands nowhere.
  json edited = glossary;
  edited["names"].push_back("Zora");
  edited["names"].push_back("Quill");
  edited["terms"].push_back({{"term", "ember-glass"}, {"description", ""}, {"suggested_translation", "Glutglas"}});
  // Only Quill is marked as the user's own. Zora and ember-glass are added without that mark, and
  // this difference decides below which of them reach the prompt.
  edited["user_authored"] = {{"names", {"Quill"}}};
  std::ofstream(book / "glossary.json") << edited.dump(2);

  // With follow set, the fake's translations show the renderings from the prompt, so the chapters
  // of the output can prove that the glossary took effect.
  g.s.fake->set_glossary_switches({.follow = true});
  const auto before = g.s.fake->requests().size();
  ASSERT_TRUE(g.run(g.translate_line("t-1")));
  EXPECT_EQ(read_json(book / "glossary.json"), edited) << "a translation reuses the glossary and never rewrites it";
  const auto prompts = translation_prompts(g.s);
  // At least one translation request per chapter must have been seen. Without this check the loop
  // over the prompts could pass on an empty list.
  ASSERT_GE(prompts.size(), static_cast<std::size_t>(kChapters));
  EXPECT_GT(g.s.fake->requests().size(), before);
  struct Line {
    const char* text;
    std::size_t times;
  };
  // Names and terms that recur are stated once per prompt. Quill stands nowhere in the book but is
  // sent because the user authored it; Zora and ember-glass stand once, carry no such mark and are
  // left out, although ember-glass has a translation.
  const Line lines[] = {{"- Elena → Elena-r\n", 1}, {"- Tomas → Tomas-r\n", 1},
                        {"- mill-race → mill-race-tr (a word of the book)\n", 1},
                        {"- Quill (a name: keep it as it is)\n", 1}, {"Zora", 0}, {"ember-glass", 0}};
  for (const std::string& prompt : prompts) {
    for (const Line& l : lines) EXPECT_EQ(count_of(prompt, l.text), l.times) << l.text;
  }
  auto zip = util::ZipReader::open(g.output);
  ASSERT_TRUE(zip) << zip.error();
  for (int c = 1; c <= kChapters; ++c) {
    const std::string chapter = *zip->read(fmt::format("OEBPS/text/ch{:02}.xhtml", c));
    // The renderings keep their own spelling while the text around them is in capitals, so a
    // replaced name is easy to tell from translated text.
    EXPECT_THAT(chapter, testing::HasSubstr("Elena-r CROSSED THE mill-race-tr")) << c;
  }
  // The fixture may have checker errors of its own, so only errors that the source does not share
  // count against the output.
  const auto source_errors = testsupport::checker_errors(g.s.epub, g.s.dir.path() / "source.json");
  for (const std::string& e : testsupport::checker_errors(g.output, g.s.dir.path() / "out.json"))
    EXPECT_TRUE(source_errors.contains(e)) << "the output has an error the source has not: " << e;
}

TEST(GlossaryRun, ANameOneAnswerLeavesOutIsStillFoundOnceFromTheOthers) {
  GlossaryRun g;
  // Long chapters: the book is read in more than one passage.
  testsupport::FixtureBook book = saga();
  // The filler adds more than 700 characters to each of 30 chapters, over 21,000 in all, which
  // pushes the book past a single passage.
  for (auto& chapter : book.chapters) chapter.paragraphs.push_back(std::string(700, 'x') + " filler.");
  testsupport::write_fixture_epub(g.s.epub, book);
  // Elena is left out of one answer only, so a later passage has to supply her.
  g.s.fake->set_glossary_switches({.omit = "Elena", .omit_times = 1});
  json line = g.glossary_line("g-1");
  line["deep_analysis"] = false;
  ASSERT_TRUE(g.run(line));
  std::size_t passages = 0;
  // Each comparison adds 0 or 1, which counts the requests that carry the glossary instructions.
  // Fewer than two would mean the omission could not be made up for.
  for (const auto& r : g.s.fake->requests()) passages += r.body.find("You compile the glossary of a book") != std::string::npos;
  ASSERT_GE(passages, 2u);
  const json glossary = read_json(g.book() / "glossary.json");
  // Found first by the second passage's answer, and stated once.
  EXPECT_EQ(glossary["names"], json::array({"Tomas", "Elena"}));
  // One rendering each for Tomas and Elena: answers from several passages that repeat a name do
  // not add a second record.
  EXPECT_EQ(glossary["name_renderings"].size(), 2u);
}

TEST(GlossaryRun, WritingTheGlossaryOneselfRegistersTheBookAndAsksNothing) {
  GlossaryRun g;
  json line = g.glossary_line("g-1");
  // With the automatic glossary and the deep analysis both off, the job still completes and leaves
  // a meta.json. Other tests use this as a cheap way to register a book before they place a
  // glossary file by hand.
  line["auto_glossary"] = false;
  line["deep_analysis"] = false;
  const auto row = g.run(line);
  ASSERT_TRUE(row);
  EXPECT_TRUE(g.s.fake->requests().empty());
  const fs::path book = g.book();
  EXPECT_TRUE(fs::exists(book / "meta.json"));
  EXPECT_FALSE(fs::exists(book / "glossary.json"));
}

TEST(GlossaryRun, ACancelWhileTheModelReadsEndsTheRunWithoutAGlossary) {
  GlossaryRun g;
  fake_provider::Gate& gate = g.s.fake->gate();
  // The gate must be closed before the command goes out, or the request could be answered before
  // the cancel is sent.
  gate.hold();
  g.engine->send(g.glossary_line("g-1").dump());
  // Waiting for a held request makes sure that the cancel arrives while the model is being asked,
  // and not before the job began.
  ASSERT_TRUE(gate.wait_for_held(1, kCeiling));
  g.engine->send(R"({"cmd":"cancel","job_id":"g-1"})");
  const auto row = wait_for_status(g.s.db, "g-1", "cancelled", kCeiling);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->job_kind, "glossary");
  // The gate opens only after the job is recorded as cancelled, which shows that the cancel did
  // not have to wait for the provider's answer.
  gate.open();
  EXPECT_FALSE(fs::exists(g.book() / "glossary.json"));
}

TEST(GlossaryRun, ASeriesSeedIsCarriedOverAndItsConflictsRecorded) {
  GlossaryRun g;
  const std::string seed = "0123456789ab";
  fs::create_directories(g.s.data / seed);
  // A meta.json and a glossary.json are enough to make the seed book; its title turns up again as
  // seed_title in the merge record.
  std::ofstream(g.s.data / seed / "meta.json") << R"({"title": "The Mill, Book One"})";
  std::ofstream(g.s.data / seed / "glossary.json") << R"({
    "names": ["Orin", "Elena"],
    "terms": [{"term": "mill-race", "description": "the channel", "suggested_translation": "Mühlgraben"}],
    "name_renderings": [{"source": "Elena", "target_rendering": "Jelena", "keep_latin": false, "translate_meaning": false}],
    "name_policy": "domesticate"
  })";
  json line = g.glossary_line("g-1");
  line["series_seed_epub_id"] = seed;
  line["deep_analysis"] = false;
  ASSERT_TRUE(g.run(line));
  const json glossary = read_json(g.book() / "glossary.json");
  // The seed's names come first in their own order, and Tomas, found only in the new book,
  // follows. Elena is in both and stands once.
  EXPECT_EQ(glossary["names"], json::array({"Orin", "Elena", "Tomas"}));
  EXPECT_EQ(glossary["terms"][0]["suggested_translation"], "Mühlgraben");
  EXPECT_EQ(glossary["name_renderings"][0]["target_rendering"], "Jelena");
  EXPECT_EQ(glossary["name_policy"], "domesticate");
  // The four carried entries are Orin, Elena, mill-race and Elena's rendering; the two added are
  // Tomas and his rendering. Where both sides have a value the seed's is kept and the other is
  // noted as found: single settings go under overrides, entries with a key under conflicts.
  EXPECT_EQ(read_json(g.book() / "series_merge.json"), json::parse(R"({
    "seed_title": "The Mill, Book One", "seed_epub_id": "0123456789ab", "total_carried": 4, "total_added": 2,
    "overrides": [{"field": "name_policy", "kept": "domesticate", "found": "preserve"}],
    "conflicts": [{"field": "terms", "key": "mill-race", "kept": "Mühlgraben", "found": "mill-race-tr"},
                  {"field": "name_renderings", "key": "Elena", "kept": "Jelena", "found": "Elena-r"}]})"));

  // Ids name folders and files: nothing but an id reaches a path.
  struct Hostile {
    const char* field;
    json value;
    const char* error;
  };
  // One value tries to leave the data folder through the seed's id, the other through a chapter
  // id. The job must fail and its error must quote the offending value.
  const Hostile hostile[] = {
      {"series_seed_epub_id", "../" + seed, "invalid epub_id: \"../0123456789ab\""},
      {"chapter_overrides", {{"../ch01", true}}, "../ch01"},
  };
  const auto before = g.s.fake->requests().size();
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    // Each bad command has a job id of its own, so the status waited for cannot come from the one
    // before.
    json bad = g.glossary_line(fmt::format("bad-{}", i));
    bad[hostile[i].field] = hostile[i].value;
    const auto failed = g.run(bad, "failed");
    ASSERT_TRUE(failed) << hostile[i].field;
    EXPECT_THAT(*failed->error, testing::HasSubstr(hostile[i].error));
  }
  EXPECT_EQ(g.s.fake->requests().size(), before) << "nothing was asked for a broken command";
}

TEST(GlossaryRun, TheUsersRenderingReachesEveryChapterInRealTimeBatchAndPreview) {
  struct Case {
    const char* name;
    const char* cmd;
  };
  for (const Case c : {Case{"real time", "start"}, Case{"batch", "start_batch"}, Case{"preview", "start_preview"}}) {
    SCOPED_TRACE(c.name);
    GlossaryRun g;
    json registering = g.glossary_line("g-1");
    // The book is registered without asking the model, which creates the folder that the user's
    // glossary is then written to.
    registering["auto_glossary"] = false;
    registering["deep_analysis"] = false;
    ASSERT_TRUE(g.run(registering));
    // The user's own word for the river, which the model's glossary never had.
    std::ofstream(g.book() / "glossary.json") << R"({"schema_version": "2.0", "names": [],
      "terms": [{"term": "river", "description": "", "suggested_translation": "Strom"}],
      "user_authored": {"terms": ["river"]}})";
    g.s.fake->set_glossary_switches({.follow = true});
    json line = g.translate_line("t-1", c.cmd);
    // The preview command uses other field names, such as target_language and enable_glossary, so
    // its line is built from scratch and not adapted.
    if (std::string_view(c.cmd) == "start_preview") {
      line = {{"cmd", "start_preview"}, {"job_id", "t-1"},     {"epub_path", g.s.epub.string()},
              {"target_language", "German"}, {"model", kFast}, {"enable_glossary", true},
              {"enable_voice_analysis", false}, {"enable_polish", false}};
    }
    ASSERT_TRUE(g.run(line));
    std::vector<std::string> chapters;
    if (std::string_view(c.cmd) == "start_preview") {
      // A preview writes no EPUB. Its chapter lies in the preview folder under the id the summary
      // gives, so the summary has to be read first.
      const json summary = read_json(g.book() / "preview" / "production_summary.json");
      chapters.push_back(read_text(g.book() / "preview" / "chapters" /
                                   (summary["preview_chapter_sid"].get<std::string>() + ".xhtml")));
    } else {
      auto zip = util::ZipReader::open(g.output);
      ASSERT_TRUE(zip) << zip.error();
      for (int n = 1; n <= kChapters; ++n) chapters.push_back(*zip->read(fmt::format("OEBPS/text/ch{:02}.xhtml", n)));
      const auto source_errors = testsupport::checker_errors(g.s.epub, g.s.dir.path() / "source.json");
      for (const std::string& e : testsupport::checker_errors(g.output, g.s.dir.path() / "out.json"))
        EXPECT_TRUE(source_errors.contains(e)) << "the output has an error the source has not: " << e;
    }
    // The rendering must stand inside the italic tags, so the term was replaced without harm to
    // the markup. In the batch and real-time cases this is checked for all 30 chapters.
    for (const std::string& chapter : chapters) EXPECT_THAT(chapter, testing::HasSubstr("<i>Strom</i> RAN HIGH"));
    EXPECT_FALSE(fs::exists(g.book() / "preview" / "glossary.json")) << "the book's own glossary served";
  }
}

TEST(GlossaryRun, APreviewWithoutAGlossaryBuildsOneOnlyBesideThePreview) {
  GlossaryRun g;
  g.s.fake->set_glossary_switches({.follow = true});
  // The preview runs under the id g-1, because book() finds the folder through that job.
  const json line = {{"cmd", "start_preview"}, {"job_id", "g-1"},     {"epub_path", g.s.epub.string()},
                     {"target_language", "German"}, {"model", kFast}, {"enable_glossary", true},
                     {"enable_voice_analysis", false}, {"enable_polish", false}};
  ASSERT_TRUE(g.run(line));
  EXPECT_FALSE(fs::exists(g.book() / "glossary.json"));
  const json preview = read_json(g.book() / "preview" / "glossary.json");
  EXPECT_EQ(preview["names"], json::array({"Elena", "Tomas"}));
  const json summary = read_json(g.book() / "preview" / "production_summary.json");
  EXPECT_EQ(summary["glossary_mode"], "auto") << "built by this run";
  // The total includes what building the glossary cost, so it must be larger than the
  // translation's share alone.
  EXPECT_LT(summary["translation_cost_usd"].get<double>(), summary["cost_usd"].get<double>());
  const auto prompts = translation_prompts(g.s);
  // The preview sends a single translation request, and the glossary built just before is already
  // in its prompt.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(count_of(prompts[0], "- Elena → Elena-r\n"), 1u);
}

TEST(GlossaryRun, AGlossaryThatCannotBeReadStopsTheRunAndIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error_part;
  };
  // The third file is valid JSON of the wrong shape. The folder has another folder inside, so it
  // cannot be removed or replaced as an empty one could.
  const Case cases[] = {
      {"malformed", [](const fs::path& f) { std::ofstream(f) << R"({"names": ["Elena")"; }, "is not valid JSON"},
      {"not utf-8", [](const fs::path& f) { std::ofstream(f) << "{\"names\": [\"El\xe9na\"]}"; }, "is not valid JSON"},
      {"no glossary", [](const fs::path& f) { std::ofstream(f) << R"({"terms": {"river": "Strom"}})"; }, "terms is not an array"},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlossaryRun g;
    json registering = g.glossary_line("g-1");
    registering["auto_glossary"] = false;
    registering["deep_analysis"] = false;
    ASSERT_TRUE(g.run(registering));
    const fs::path file = g.book() / "glossary.json";
    c.make(file);
    const std::string before = fs::is_regular_file(file) ? read_text(file) : "";
    // A glossary job and a translation in auto mode are both tried, since either could build a new
    // glossary and write it over the file. Each must fail and name the file and the reason.
    for (const json& line : {g.glossary_line("g-2"), g.translate_line("t-1")}) {
      const auto row = g.run(line, "failed");
      ASSERT_TRUE(row);
      EXPECT_THAT(*row->error, testing::HasSubstr(file.string()));
      EXPECT_THAT(*row->error, testing::HasSubstr(c.error_part));
    }
    // For the folder case there is no text to compare; the error text checked above covers it.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_text(file), before);
    }
    EXPECT_TRUE(g.s.fake->requests().empty()) << "nothing was spent on a book whose glossary cannot be read";
  }
}

// The glossary chain row of `job`: its status and extra.
std::optional<std::pair<std::string, json>> chain_of(const fs::path& db, const std::string& job) {
  std::optional<std::pair<std::string, json>> out;
  auto conn = util::sqlite::Connection::open_readonly(db);
  // This is polled while the engine is still starting its work, so a database that does not open
  // or a statement that cannot be prepared counts as no row yet and not as a failure.
  if (!conn) return out;
  auto stmt = conn->prepare("SELECT status, extra FROM glossary_batch_state WHERE job_id = ?1");
  if (!stmt) return out;
  (void)stmt->bind(1, std::string_view(job));
  if (!*stmt->step()) return out;
  out.emplace(stmt->text(0).value_or(""), json::parse(stmt->text(1).value_or(""), nullptr, false));
  return out;
}

// The batches the provider was asked to create; none of the requests went in real time.
std::size_t batch_creations(const EngineSetup& s) {
  std::size_t creations = 0;
  for (const auto& r : s.fake->requests()) {
    // The query is cut off first, so that the path's ending can be compared. Both spellings of the
    // batch address are accepted, as the two models use different providers.
    const std::string path = r.target.substr(0, r.target.find('?'));
    creations += r.method == "POST" && (path.ends_with("/v1/batches") || path.ends_with("/messages/batches"));
    // Counting also checks each request: a call to either real-time address fails the test, even
    // when the number of batches is right.
    EXPECT_FALSE(path.ends_with("/chat/completions") || path.ends_with("/messages")) << "nothing went in real time";
  }
  return creations;
}

// Starts a glossary chain, on its own ("start_glossary") or before a batch translation
// ("start_batch"), and waits until its first batch is sent; the job's id.
std::string start_chain(GlossaryRun& g, std::string_view cmd) {
  // The slow pace keeps a batch unfinished for 1.5 seconds, which leaves time to kill the engine
  // while the batch is still in flight.
  g.s.fake->set_batch_pace(std::chrono::milliseconds(1500));
  const std::string job = cmd == "start_glossary" ? "g-1" : "t-1";
  json line = g.glossary_line(job);
  if (cmd == "start_glossary") {
    line["batch"] = true;
  } else {
    // A batch translation that builds its glossary first, through the same queues.
    line = g.translate_line(job, std::string(cmd));
    // The models and the analysis settings come from the glossary line, so that the chain in front
    // of a translation has the same stages as one on its own.
    for (const char* key : {"glossary_fast_model", "glossary_style_model", "name_policy", "deep_analysis"})
      line[key] = g.glossary_line(job)[key];
  }
  g.engine->send(line.dump());
  const auto deadline = std::chrono::steady_clock::now() + kCeiling;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto chain = chain_of(g.s.db, job);
    // Either status means the first batch has gone out; the poll may have begun before this loop
    // looks. If the deadline passes, the check after the loop reports it.
    if (chain && (chain->first == "submitted" || chain->first == "polling")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto submitted = chain_of(g.s.db, job);
  // The recorded id is what a new engine needs to find the batch again. Without it, the work would
  // have to be sent and paid for a second time.
  EXPECT_TRUE(submitted && !submitted->second["batch_ids"].empty()) << "the batch id is recorded before the wait";
  return job;
}

TEST(GlossaryRun, ABatchedChainIsTakenUpAfterAKillWithoutPayingTwice) {
  struct Case {
    const char* name;
    const char* cmd;
    std::size_t creations;  // one batch per glossary model, and the translation's own
  };
  // The glossary takes two batches, one for names and terms and one for voice and style. The batch
  // translation adds one more for the text, so it comes to 3.
  for (const Case c : {Case{"glossary", "start_glossary", 2}, Case{"batch translation", "start_batch", 3}}) {
    SCOPED_TRACE(c.name);
    // The short polling interval keeps the wait low, and restart() passes the same setting to the
    // second engine.
    GlossaryRun g(testsupport::Env{{"TARNO_TEST_BATCH_POLL_MS", "50"}});
    const std::string job = start_chain(g, c.cmd);
    g.restart();  // killed: no shutdown, nothing recorded

    // No command is sent after the restart, so the new engine must find the unfinished job in the
    // database and carry on by itself.
    const auto row = wait_for_status(g.s.db, job, "complete", std::chrono::seconds(120));
    ASSERT_TRUE(row) << read_job(g.s.db, job)->error.value_or("no error");
    EXPECT_EQ(batch_creations(g.s), c.creations) << "none sent twice";
    const auto chain = chain_of(g.s.db, job);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->first, "complete");
    // The stage plan is kept in the chain's row, so the second engine knows what remains after the
    // batch it takes over.
    EXPECT_EQ(chain->second["stage_plan"], json::array({"names_terms", "voice_style"}));
    const double chain_cost = chain->second["chain_cost_usd"].get<double>();
    EXPECT_GT(chain_cost, 0);
    if (std::string_view(c.cmd) == "start_glossary") {
      // A glossary job costs exactly what its chain cost, up to rounding. A higher job cost would
      // mean that a batch was charged twice.
      EXPECT_NEAR(chain_cost, *row->cost_usd, 1e-9);
    } else {
      EXPECT_LT(chain_cost, *row->cost_usd) << "the job's cost holds the glossary's and the translation's";
      EXPECT_TRUE(fs::exists(g.output));
    }
    // The folder is looked up by this case's own job id, because the batch translation runs as t-1
    // and book() only knows g-1.
    const auto id = epub_id_of(g.s.db, job);
    ASSERT_TRUE(id);
    const json glossary = read_json(g.s.data / *id / "glossary.json");
    EXPECT_EQ(glossary["names"], json::array({"Elena", "Tomas"}));
    EXPECT_EQ(glossary["voice_profile"]["tone"], "wry");
  }
}

TEST(GlossaryRun, ACancelRecordedWhileNoEngineRanEndsTheChainWhenItIsTakenUp) {
  for (const char* cmd : {"start_glossary", "start_batch"}) {
    SCOPED_TRACE(cmd);
    GlossaryRun g(testsupport::Env{{"TARNO_TEST_BATCH_POLL_MS", "50"}});
    const std::string job = start_chain(g, cmd);
    // The restart is done by hand here, as the cancel has to be recorded between the end of the
    // old engine and the start of the new one.
    g.engine->kill();
    (void)g.engine->end_within(std::chrono::seconds(10));
    // The user cancels while no engine runs: only the job's row hears of it.
    {
      // The connection lives only in this block, so it is closed before the new engine opens the
      // database.
      auto conn = util::sqlite::Connection::open_readwrite(g.s.db);
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->exec(fmt::format("UPDATE job_state SET cancelled = 1 WHERE job_id = '{}'", job)));
    }
    g.engine = std::make_unique<EngineProcess>(g.s.env(g.env));

    // The new engine must notice the flag when it takes the job up, since it receives no cancel
    // command.
    ASSERT_TRUE(wait_for_status(g.s.db, job, "cancelled", std::chrono::seconds(120)))
        << read_job(g.s.db, job)->status.value_or("no row");
    const auto chain = chain_of(g.s.db, job);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->first, "cancelled");
    std::size_t cancels = 0;
    for (const auto& r : g.s.fake->requests()) cancels += r.method == "POST" && r.target.ends_with("/cancel");
    // Exactly one cancel request is expected: none would leave the batch running at the provider,
    // and a second would have nothing to cancel.
    EXPECT_EQ(cancels, 1u) << "the batch in flight is cancelled at the provider";
    // The single creation is the batch sent before the kill. Neither the voice and style stage nor
    // the translation may follow it.
    EXPECT_EQ(batch_creations(g.s), 1u) << "nothing more is sent";
    const auto id = epub_id_of(g.s.db, job);
    // The book may or may not have an id by now; in either case no glossary may exist for it, and
    // no output file either.
    EXPECT_FALSE(id && fs::exists(g.s.data / *id / "glossary.json"));
    EXPECT_FALSE(fs::exists(g.output));
  }
}

}  // namespace
