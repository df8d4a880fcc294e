/*
 * Checks what is read back from a book's folder: metadata and run summaries, the cover path,
 * polished output files, glossary costs and batch results. Each test builds a small folder tree,
 * mixes valid entries with near misses, and expects the near misses to be skipped without failing
 * the rest. Where the newest file matters, modification times are set by hand, so the outcome does
 * not depend on how fast the files were written.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "book_folder/book_folder.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// Sets access and modification time alike. A failed ASSERT returns from this helper only; the
// calling test is marked failed but runs on.
void set_mtime(const fs::path& path, long seconds, long nanos = 0) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A member of the wrong type is dropped by itself and its neighbours survive: author 7 becomes
// absent while the title stays. Only text that does not parse loses the whole record.
TEST(BookFolder, RecordsAreReadLenientlyByMemberType) {
  TempDir dir;
  write_file(dir.path() / "meta.json", R"({"title":"T","author":7,"language":"German","cover":"c.jpg"})");
  write_file(dir.path() / "production_summary.json",
             R"({"model":" gpt-5.4 ","cost_usd":"1.5","cost_eur":1.25,"translatable_chapters":12.0,
                 "total_chapters":14,"untranslated_blocks":-3,"bilingual":true,
                 "usage_by_model":{"gpt-5.4":{"prompt_tokens":10,"completion_tokens":"x"},"bad":3}})");
  write_file(dir.path() / "polish_summary.json", "{\"model\":");
  // The byte 0xff cannot occur in valid UTF-8, so this file is well-formed JSON in every other
  // respect.
  write_file(dir.path() / "bad_utf8.json", "{\"title\":\"\xff\"}");

  const auto meta = book_folder::read_meta_lenient(dir.path());
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->title, "T");
  EXPECT_EQ(meta->author, std::nullopt);
  EXPECT_EQ(meta->language, "German");

  const auto s = book_folder::read_run_summary(dir.path(), "production_summary.json");
  ASSERT_TRUE(s.has_value());
  // Spaces around the model name are kept on reading; trimming is left to trimmed_member, which
  // treats a blank value as absent.
  EXPECT_EQ(s->model, " gpt-5.4 ");
  EXPECT_EQ(s->cost_usd, std::nullopt);
  EXPECT_EQ(s->cost_eur, 1.25);
  EXPECT_EQ(s->translatable_chapters, std::nullopt) << "12.0 is no whole number";
  EXPECT_EQ(s->total_chapters, 14u);
  EXPECT_EQ(s->untranslated_blocks, -3);
  EXPECT_EQ(s->bilingual, true);
  // The entry "bad" is a number, not an object, and is left out. Within a valid entry, an
  // unreadable token count falls back to 0.
  ASSERT_EQ(s->usage_by_model.size(), 1u);
  EXPECT_EQ(s->usage_by_model.at("gpt-5.4").prompt_tokens, 10u);
  EXPECT_EQ(s->usage_by_model.at("gpt-5.4").completion_tokens, 0u);
  EXPECT_EQ(book_folder::trimmed_member(nlohmann::json{{"m", " \t"}}, "m"), std::nullopt);

  EXPECT_FALSE(book_folder::read_run_summary(dir.path(), "polish_summary.json").has_value()) << "half-written";
  EXPECT_FALSE(book_folder::read_json_file(dir.path(), "bad_utf8.json").has_value());
  EXPECT_FALSE(book_folder::read_json_file(dir.path(), "absent.json").has_value());
  // With true as the last argument, an empty object counts as no record.
  write_file(dir.path() / "polish_block_caps.json", "{}");
  EXPECT_FALSE(book_folder::read_json_object(dir.path(), "polish_block_caps.json", true).has_value());
}

TEST(BookFolder, CoverMustStayInsideItsBookFolder) {
  TempDir dir;
  const fs::path book = dir.path() / "0123456789ab";
  write_file(book / "images/cover.jpg", "jpeg");
  // The file really exists beside the book folder, so the cases that reach it are refused for
  // where it lies, not because it is missing.
  write_file(dir.path() / "secret.txt", "secret");
  fs::create_symlink(dir.path() / "secret.txt", book / "link.jpg");
  struct Case {
    std::string cover;
    bool found;
  };
  // The absolute path matters because joining it to the book folder with / discards the folder.
  // link.jpg lies inside by name but resolves outside, and "images" exists but is a directory.
  const Case cases[] = {{"images/cover.jpg", true}, {"", false},
                        {"../secret.txt", false},    {(dir.path() / "secret.txt").string(), false},
                        {"link.jpg", false},         {"images/missing.jpg", false},
                        {"images", false}};
  for (const auto& c : cases) {
    book_folder::BookMeta meta;
    meta.cover = c.cover;
    const auto path = book_folder::meta_cover_path(book, meta);
    EXPECT_EQ(path.has_value(), c.found) << c.cover;
    if (path) {
      // The returned path has its links resolved, so the expected one must be canonical too; the
      // temp folder may itself be reached through a link.
      EXPECT_EQ(*path, fs::canonical(book / c.cover));
    }
  }
}

TEST(BookFolder, PolishedFilesAreCountedAndTheNewestNamed) {
  TempDir dir;
  const fs::path book = dir.path();
  // Three names count: A, C and D. B has a lowercase marker and the .bak file has the wrong
  // extension, while D shows that text may follow the marker.
  for (const char* name : {"A (Polished).epub", "B (polished).epub", "C (Polished).epub", "(Polished).epub.bak",
                           "D (Polished) light.epub"})
    write_file(book / name, "x");
  set_mtime(book / "A (Polished).epub", 1000);
  set_mtime(book / "C (Polished).epub", 2000, 5);
  set_mtime(book / "D (Polished) light.epub", 2000, 5);
  const auto found = book_folder::scan_polish_outputs(book);
  EXPECT_EQ(found.count, 3u);
  // Equal times: the entry listed first stays.
  std::string first_listed;
  // Directory order is unspecified, so the expected winner between C and D is found by walking the
  // same unchanged folder rather than written down.
  for (const auto& e : fs::directory_iterator(book)) {
    const auto name = e.path().filename().string();
    if (name == "C (Polished).epub" || name == "D (Polished) light.epub") {
      first_listed = e.path().string();
      break;
    }
  }
  EXPECT_EQ(found.newest, first_listed);
  EXPECT_EQ(book_folder::polished_file_names(book),
            (std::vector<std::string>{"A (Polished).epub", "C (Polished).epub", "D (Polished) light.epub"}));

  const auto none = book_folder::scan_polish_outputs(dir.path() / "absent");
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.newest, std::nullopt);
}

TEST(BookFolder, GlossaryCostRecordsAndNewestBatchResults) {
  TempDir dir;
  const std::string id = "0123456789ab";
  // Costs come from .json files in calibration/<id> and from calibration_*.json in the book's own
  // folder: 0.25 + 0.5 = 0.75. The others are left out for their job kind, their extension, a cost
  // given as a string, or a name without the underscore.
  write_file(dir.path() / "calibration" / id / "a.json", R"({"job_kind":"glossary","total_cost_usd":0.25})");
  write_file(dir.path() / "calibration" / id / "b.json", R"({"job_kind":"translate","total_cost_usd":9})");
  write_file(dir.path() / "calibration" / id / "c.txt", R"({"job_kind":"glossary","total_cost_usd":9})");
  write_file(dir.path() / id / "calibration_1.json", R"({"job_kind":"glossary_two_pass","total_cost_usd":0.5})");
  write_file(dir.path() / id / "calibration_2.json", R"({"job_kind":"glossary","total_cost_usd":"3"})");
  write_file(dir.path() / id / "calibration.json", R"({"job_kind":"glossary","total_cost_usd":9})");
  EXPECT_DOUBLE_EQ(book_folder::glossary_calibration_cost(dir.path(), id).value_or(-1), 0.75);
  // A book without records gives no value, which differs from a cost of 0.
  EXPECT_FALSE(book_folder::glossary_calibration_cost(dir.path(), "000000000000"));

  const fs::path raw = dir.path() / id / "batch_raw";
  write_file(raw / "old.json", R"({"text_by_custom_id":{"r1":"old"}})");
  write_file(raw / "new.json", R"({"text_by_custom_id":{"r1":"new","r2":"","r3":4}})");
  // Has the latest time of the three but must lose, since the extension is matched by case;
  // new.json at 200 then beats old.json at 100.
  write_file(raw / "newest.JSON", R"({"text_by_custom_id":{"r1":"ignored"}})");
  set_mtime(raw / "old.json", 100);
  set_mtime(raw / "new.json", 200);
  set_mtime(raw / "newest.JSON", 300);
  const auto texts = book_folder::read_newest_batch_raw(dir.path() / id);
  ASSERT_TRUE(texts.has_value());
  // One file supplies the whole result. An empty text is kept, while r3 is dropped because its
  // value is not a string.
  EXPECT_EQ(*texts, (std::map<std::string, std::string>{{"r1", "new"}, {"r2", ""}}));
}

}  // namespace
