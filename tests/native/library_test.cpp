/*
 * Checks how the library listing is put together from book folders and the rows of the state
 * database. Each test builds a temporary data folder through Library, adds meta, summary and
 * output files and job or batch rows, and then reads the entries back as JSON. Status, recovery,
 * costs and output paths are derived anew from those sources, so the tests mostly vary which rows
 * exist and how their updated_at values compare. The last tests cover the order of the list, a
 * missing or malformed database, and two helpers called directly.
 */
#include "db/library.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using testsupport::write_file;

// A data folder with a state database; books and rows are added per test.
struct Library {
  // Declared before the database fixture, which is built inside this folder.
  TempDir dir;
  StateDbFixture db{dir};

  // Creates the book's meta.json, which is what makes a folder a book, and returns the folder for
  // further files.
  fs::path book(const std::string& id, std::string_view meta = R"({"title": "T"})") const {
    db.write_meta(id, meta);
    return db.folder() / id;
  }
  // Adds a job row. The output goes into the SQL as it stands, so a path must bring its own single
  // quotes and the default is a real NULL.
  void job(const std::string& id, std::string_view status, std::string_view kind, double updated,
           std::string_view output = "NULL") const {
    // Counts on across all tests of the process, so job ids stay distinct without the caller
    // naming them.
    static int n = 0;
    db.exec(fmt::format("INSERT INTO job_state (job_id, epub_id, status, job_kind, updated_at, output_path, "
                        "target_language, error) VALUES ('j{}', '{}', '{}', '{}', {}, {}, 'German', 'job error')",
                        ++n, id, status, kind, updated, output));
  }
  // Adds a batch row. The extra text is put between single quotes and must contain none, while
  // batch_id and output are pasted as SQL, like the output of a job.
  void batch(const std::string& id, std::string_view status, std::string_view provider, std::string_view extra,
             double updated, std::string_view kind = "translate", std::string_view batch_id = "'pb-1'",
             std::string_view output = "NULL") const {
    db.exec(fmt::format("INSERT INTO batch_state (epub_id, status, provider, extra, updated_at, kind, "
                        "provider_batch_id, output_path, last_check_error) VALUES ('{}', '{}', '{}', '{}', {}, '{}', "
                        "{}, {}, 'batch error')",
                        id, status, provider, extra, updated, kind, batch_id, output));
  }
  // Entries are converted to JSON on the way out, so the tests see what the page would see. A
  // failed listing is reported and gives an empty list.
  std::vector<json> list() const {
    auto entries = db::list_library(db.path());
    EXPECT_TRUE(entries) << entries.error();
    std::vector<json> out;
    for (const auto& e : entries.value_or(std::vector<db::LibraryEntry>{})) out.push_back(e);
    return out;
  }
  // A JSON null stands for a book that is not listed, which StatusRules relies on.
  json entry(const std::string& id) const {
    for (const json& e : list())
      if (e["epub_id"] == id) return e;
    return nullptr;
  }
};

// 3 of 5 chapters came back in the newest batch_raw file.
constexpr std::string_view kFiveChapterMap =
    R"({"model": "gpt-5.4", "custom_id_map": {"r1": "c1", "r2": "c2", "r3": "c3", "r4": "c4", "r5": "c5"}, "untranslated_blocks": 12})";
// Writes two raw result files. In the newer one r1 to r3 hold text, r4 is blank and r5 is a
// number, so three chapters count as returned.
void three_of_five_returned(const fs::path& book) {
  write_file(book / "batch_raw" / "old.json", R"({"text_by_custom_id": {"r1": "x"}})");
  // Both files are written within moments of each other; setting this one back an hour makes
  // "newest" certain.
  fs::last_write_time(book / "batch_raw" / "old.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_file(book / "batch_raw" / "new.json",
             R"({"text_by_custom_id": {"r1": "a", "r2": "b", "r3": "c", "r4": "  ", "r5": 7}})");
}

// Fixes the names and order of the entry's members, which the page depends on, and how values of
// the wrong type or blank strings turn into null.
TEST(Library, AnEntryHasAll37KeysInOrder) {
  Library lib;
  const fs::path book = lib.book("aaaaaaaaaaaa", R"({"title": "Dune", "author": "F", "language": "English",
                                                    "uploaded_at": "2025-01-02T03:04:05Z"})");
  // The file has to exist, because an output path that leads nowhere is reported as null.
  write_file(book / "out.epub", "x");
  // One value per rule: a number is taken, a number in quotes is not, a model name is trimmed, and
  // a label of blanks counts as missing.
  write_file(book / "production_summary.json",
             R"({"cost_usd": 1.5, "cost_eur": "1.4", "glossary_cost_usd": 0.25, "model": " gpt-5.4 ",
                 "model_label": "  ", "untranslated_blocks": 0})");
  write_file(book / "polish_summary.json", R"({"cost_usd": 0.5, "model": "claude-sonnet-4-6", "model_label": "Sonnet"})");
  write_file(book / "glossary.json", R"({"names": [1]})");
  lib.job("aaaaaaaaaaaa", "complete", "translate", 100, fmt::format("'{}'", (book / "out.epub").string()));
  // Rated for the translation alone, so polish_rating must stay null.
  write_file(lib.db.folder() / "ratings.json", R"({"aaaaaaaaaaaa": {"translate": {"rating": "good", "rated_at": 1}}})");

  const json e = lib.entry("aaaaaaaaaaaa");
  std::vector<std::string> keys;
  // ordered_json iterates in the order of insertion, so this list shows the order the entry was
  // written in.
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "epub_id", "title", "author", "language", "uploaded_at", "status", "recoverable", "output_path",
      "target_language", "error", "provider", "model", "polished", "polish_count", "polish_output_path",
      "reusable_chapters", "total_chapters", "recover_kind", "continue_kind", "has_glossary", "glossary_voice_style",
      "glossary_terms", "untranslated_blocks", "translate_cost_usd", "translate_cost_eur", "glossary_cost_usd",
      "translate_model", "translate_model_label", "polish_cost_usd", "polish_cost_eur", "polish_model",
      "polish_model_label", "glossary_only_cost_usd", "glossary_only_model", "updated_at", "rating", "polish_rating"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(e["status"], "completed");
  EXPECT_EQ(e["output_path"], (book / "out.epub").string());
  EXPECT_EQ(e["uploaded_at"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(e["translate_cost_usd"], 1.5);
  EXPECT_EQ(e["translate_cost_eur"], nullptr) << "a string is no number";
  EXPECT_EQ(e["translate_model"], "gpt-5.4");
  EXPECT_EQ(e["translate_model_label"], nullptr);
  EXPECT_EQ(e["polish_model_label"], "Sonnet");
  EXPECT_EQ(e["untranslated_blocks"], 0);
  EXPECT_EQ(e["has_glossary"], true) << "a completed book's glossary is known from the file";
  // The glossary file exists but holds no terms in the form the listing looks for, so having a
  // glossary and having terms are separate answers.
  EXPECT_EQ(e["glossary_terms"], false);
  EXPECT_EQ(e["updated_at"], 100.0);
  EXPECT_EQ(e["rating"], "good");
  EXPECT_EQ(e["polish_rating"], nullptr);
  EXPECT_EQ(e["error"], "job error");
}

// Each case sets up rows and files for one book and names the members that must follow from them.
TEST(Library, StatusRules) {
  struct Case {
    const char* name;
    // Receives the library and the book's folder, so a case can add rows, files or both.
    std::function<void(const Library&, const fs::path&)> setup;
    std::optional<json> expected;  // members that must match; none: the book is not listed
  };
  // The setups capture this by reference, so it has to outlive the table.
  const std::string id = "bbbbbbbbbbbb";
  const Case cases[] = {
      {"no rows", [](const Library&, const fs::path&) {}, json{{"status", "draft"}, {"updated_at", 0.0}}},
      {"failed preview, no batch: not listed",
       [&](const Library& l, const fs::path&) { l.job(id, "failed", "preview", 5); }, std::nullopt},
      {"complete preview",
       [&](const Library& l, const fs::path&) { l.job(id, "complete", "preview", 5, "'/nowhere.epub'"); },
       json{{"status", "preview"}, {"output_path", nullptr}}},
      {"running glossary", [&](const Library& l, const fs::path&) { l.job(id, "running", "glossary", 5); },
       json{{"status", "in_progress"}}},
      {"complete glossary", [&](const Library& l, const fs::path&) { l.job(id, "complete", "glossary", 5); },
       json{{"status", "glossary"}}},
      {"cancelling batch while the job runs",
       [&](const Library& l, const fs::path&) {
         // The batch row is newer (6 against 5), yet the running job decides: the book is still in
         // progress.
         l.job(id, "running", "translate", 5);
         l.batch(id, "cancelling", "openai", "{}", 6);
       },
       json{{"status", "in_progress"}}},
      {"cancelling batch, job stopped",
       [&](const Library& l, const fs::path&) {
         // The same batch with the job stopped leaves the cancellation itself as the state, hence
         // "stopping".
         l.job(id, "cancelled", "translate", 5);
         l.batch(id, "cancelling", "openai", "{}", 6);
       },
       json{{"status", "stopping"}}},
      {"failed batch, 3 of 5 returned",
       [&](const Library& l, const fs::path& book) {
         // The batch's map names five chapters and the newest file returned three of them, which
         // gives 3 of 5 and makes a recovery worthwhile.
         three_of_five_returned(book);
         l.batch(id, "failed", "openai", kFiveChapterMap, 6);
       },
       json{{"status", "failed"}, {"recover_kind", "translate"}, {"recoverable", true}, {"reusable_chapters", 3},
            {"total_chapters", 5}, {"error", "batch error"}, {"provider", "openai"}, {"model", "gpt-5.4"}}},
      {"failed OpenAI batch, nothing completed: no recovery",
       [&](const Library& l, const fs::path&) {
         // A count of 0 completed requests means there is nothing to fetch, so no recovery is
         // offered. The anthropic case below has no such count and stays recoverable.
         l.batch(id, "failed", "openai", R"({"batch_progress": {"completed": 0}})", 6);
       },
       json{{"status", "failed"}, {"recoverable", false}, {"recover_kind", nullptr}, {"reusable_chapters", nullptr}}},
      {"failed batch of another provider",
       [&](const Library& l, const fs::path&) { l.batch(id, "failed", "anthropic", "{}", 6); },
       json{{"status", "failed"}, {"recoverable", true}, {"recover_kind", "translate"}}},
      {"failed polish batch",
       [&](const Library& l, const fs::path& book) {
         // The returned files are there, but chapter counts belong to translations, so a polish
         // batch reports none.
         three_of_five_returned(book);
         l.batch(id, "failed", "openai", kFiveChapterMap, 6, "polish");
       },
       json{{"status", "failed"}, {"recover_kind", "polish"}, {"recoverable", true}, {"total_chapters", nullptr}}},
      {"finalized batch with gaps",
       [&](const Library& l, const fs::path& book) {
         three_of_five_returned(book);
         // The summary's 4 is used, not the 12 in the batch's extra; being above zero, it turns
         // "completed" into "completed_with_gaps".
         write_file(book / "production_summary.json", R"({"untranslated_blocks": 4})");
         l.batch(id, "finalized", "openai", kFiveChapterMap, 6);
       },
       json{{"status", "completed_with_gaps"}, {"reusable_chapters", 3}, {"total_chapters", 5},
            {"untranslated_blocks", 4}}},
      {"the summary's 0 wins over the batch's 12",
       [&](const Library& l, const fs::path& book) {
         three_of_five_returned(book);
         // Zero is a value and not a missing one. Falling back to the batch's 12 here would report
         // gaps in a complete book.
         write_file(book / "production_summary.json", R"({"untranslated_blocks": 0})");
         l.batch(id, "finalized", "openai", kFiveChapterMap, 6);
       },
       json{{"status", "completed"}, {"untranslated_blocks", 0}}},
      {"the newest batch row wins, by updated_at",
       [&](const Library& l, const fs::path&) {
         // The newer row goes in first, so a listing that took the last inserted row would answer
         // "failed".
         l.batch(id, "finalized", "openai", "{}", 9);
         l.batch(id, "failed", "openai", "{}", 3);
       },
       json{{"status", "completed"}, {"updated_at", 9.0}}},
      {"interrupted job continues its kind",
       [&](const Library& l, const fs::path&) { l.job(id, "interrupted", "polish", 5); },
       json{{"status", "interrupted"}, {"continue_kind", "polish"}}},
      {"cancelled book reads its glossary",
       [&](const Library& l, const fs::path& book) {
         // An empty array is enough for has_glossary, while terms and voice style stay false.
         write_file(book / "glossary.json", "[]");
         l.job(id, "cancelled", "translate", 5);
       },
       json{{"status", "cancelled"}, {"has_glossary", true}, {"glossary_terms", false}, {"glossary_voice_style", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and database per case, so no row or file carries over.
    Library lib;
    const fs::path book = lib.book(id);
    c.setup(lib, book);
    const json e = lib.entry(id);
    // A failed preview with nothing else hides the book, so the entry must be null and there are
    // no members to compare.
    if (!c.expected) {
      EXPECT_TRUE(e.is_null());
      continue;
    }
    ASSERT_TRUE(e.is_object());
    // Members that the case does not name are left unchecked.
    for (const auto& [k, v] : c.expected->items()) EXPECT_EQ(e[k], v) << k;
  }
}

// The output path means the translation: a polished file has a member of its own, and a file that
// is gone is not offered.
TEST(Library, OutputPathKeepsTheTranslationAndDropsPolishedOrMissingFiles) {
  Library lib;
  const std::string id = "cccccccccccc";
  const fs::path book = lib.book(id);
  const std::string translation = (book / "Book (German).epub").string();
  const std::string polished = (book / "Book (Polished).epub").string();
  write_file(translation, "x");
  write_file(polished, "x");
  // A polish batch's own output does not hide the translation the job wrote.
  lib.job(id, "complete", "translate", 5, fmt::format("'{}'", translation));
  // Newer than the job, so taking the newest row's output would show the polished book as the
  // translation.
  lib.batch(id, "finalized", "openai", "{}", 6, "polish", "'pb'", fmt::format("'{}'", polished));
  json e = lib.entry(id);
  EXPECT_EQ(e["output_path"], translation);
  EXPECT_EQ(e["polish_count"], 1);
  EXPECT_EQ(e["polish_output_path"], polished);

  fs::remove(translation);
  EXPECT_EQ(lib.entry(id)["output_path"], nullptr) << "the file no longer exists";
}

// A preview is a side run: whatever became of it, a book translated before keeps its status and
// its file.
TEST(Library, APreviewOfAFinishedBookLeavesItFinishedWithItsTranslation) {
  const std::string id = "dddddddddddd";
  for (const char* preview : {"complete", "failed", "running", "cancelled"}) {
    SCOPED_TRACE(preview);
    Library lib;
    const fs::path book = lib.book(id);
    const std::string translation = (book / "Book (German).epub").string();
    write_file(translation, "x");
    lib.job(id, "complete", "translate", 5, fmt::format("'{}'", translation));
    // Updated at 9, after the translation's 5, so the newest row alone would give the wrong
    // status. The preview file itself is not written.
    lib.job(id, preview, "preview", 9, fmt::format("'{}'", (book / "preview" / "preview.epub").string()));
    const json e = lib.entry(id);
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e["status"], "completed");
    EXPECT_EQ(e["output_path"], translation);
  }
  // A run after the preview is the book's newest state again.
  Library lib;
  lib.book(id);
  lib.job(id, "complete", "translate", 5);
  lib.job(id, "complete", "preview", 9);
  // At 12 a real translation run follows the preview at 9, and its failure is the book's state,
  // although an earlier run had completed.
  lib.job(id, "failed", "translate", 12);
  EXPECT_EQ(lib.entry(id)["status"], "failed");
}

// Books come newest first by updated_at, here 70, then 50, then the one without rows, which counts
// as 0.
TEST(Library, OrderFoldersAndFailures) {
  Library lib;
  lib.book("000000000001");
  lib.book("000000000002");
  lib.job("000000000002", "complete", "translate", 50);
  lib.book("000000000003");
  lib.job("000000000003", "failed", "translate", 70);
  // Neither logs nor calibration holds a meta.json, so they must not appear as books.
  write_file(lib.db.folder() / "logs" / "x.log", "");
  fs::create_directories(lib.db.folder() / "calibration" / "000000000001");
  // The cost of a glossary run is found in the calibration folder under the book's id, and shows
  // up for that book alone.
  write_file(lib.db.folder() / "calibration" / "000000000001" / "a.json", R"({"job_kind": "glossary", "total_cost_usd": 0.3})");
  // A glossary that does not parse must not remove the book or fail the listing.
  write_file(lib.db.folder() / "000000000001" / "glossary.json", "not json");
  const auto entries = lib.list();
  ASSERT_EQ(entries.size(), 3u) << "folders without meta.json are not books";
  EXPECT_EQ(entries[0]["epub_id"], "000000000003");
  EXPECT_EQ(entries[1]["epub_id"], "000000000002");
  EXPECT_EQ(entries[2]["epub_id"], "000000000001");
  EXPECT_EQ(entries[2]["glossary_only_cost_usd"], 0.3);
  EXPECT_EQ(entries[1]["glossary_only_cost_usd"], nullptr);

  // A value that does not fit its column is a database error.
  lib.db.exec("INSERT INTO job_state (job_id, epub_id, status, updated_at) VALUES ('bad', 'x', 'running', 'soon')");
  auto failed = db::list_library(lib.db.path());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("updated_at"), std::string::npos) << failed.error();

  // No database at all: the folders alone, every book a draft.
  TempDir bare;
  // The meta file is cut off, but its presence makes the folder a book; just the title is missing.
  write_file(bare.path() / "dddddddddddd" / "meta.json", "{");
  auto alone = db::list_library(bare.path() / "state.db");
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ(alone->front().status, "draft");
  EXPECT_FALSE(alone->front().title);
  // A path without a database or book folders beside it gives an empty list, not an error.
  EXPECT_TRUE(db::list_library("/").value().empty());
}

// The text before the first slash names the provider, with gemini mapped to google. Without a
// slash just the Claude and OpenAI name forms are known, so a plain gemini-2.5-pro is "other".
TEST(Library, ProviderFromModel) {
  // The first case needs trimming and lower case. A lone "o" is too short for the o3 form, and
  // "/x" has an empty part before its slash, which is returned as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"  Claude-3.5 ", "anthropic"}, {"o3-mini", "openai"}, {"gpt-5.4", "openai"},
      {"gemini/gemini-2.5-pro", "google"}, {"Google/X", "google"}, {"deepseek/deepseek-chat", "deepseek"},
      {"gemini-2.5-pro", "other"}, {"o", "other"}, {"/x", ""}, {"openrouter/a/b", "openrouter"}};
  for (const auto& [model, provider] : cases) EXPECT_EQ(db::provider_from_model(model), provider) << model;
}

// Without a map there is no way to know how many chapters were asked for, so the returned ones are
// both the count done and the total.
TEST(Library, ChapterCountsWithoutAMapCountReturnedRequests) {
  TempDir dir;
  three_of_five_returned(dir.path());
  // Five requests are in the newest file, but the blank r4 and the number r5 do not count, which
  // leaves 3 of 3.
  const auto c = db::recover_chapter_counts(dir.path(), {});
  EXPECT_EQ(c.done, 3u);
  EXPECT_EQ(c.total, 3u);
  // The other way round: nothing came back, yet the map still gives the total of 1.
  const auto none = db::recover_chapter_counts(dir.path() / "absent", {{"r1", "c1"}});
  EXPECT_EQ(none.done, 0u);
  EXPECT_EQ(none.total, 1u);
}

}  // namespace
