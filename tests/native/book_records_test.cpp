/*
 * Checks what is read from and done to a book's folder: its details, its cover and its removal.
 * Each test builds a state database in a temporary folder, writes the book's records beside it and
 * calls the db functions with the database's path, from which they find the folder. Damaged or
 * missing records turn into null members, while an id of the wrong form is an error. Removal also
 * asks the job and batch rows, so the test changes their status step by step.
 */
#include "db/book_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using testsupport::write_file;

// The SQL in the delete test spells this id out again, so the two must change together.
constexpr const char* kId = "0123456789ab";

TEST(BookRecords, DetailsGatherTheFolderRecords) {
  TempDir dir;
  StateDbFixture db(dir);
  const fs::path book = db.folder() / kId;
  // The author is a number on purpose: a member of the wrong type is answered as null and does not
  // spoil the others.
  write_file(book / "meta.json", R"({"title": "T", "author": 3, "language": "English"})");
  write_file(book / "production_summary.json", R"({"cost_usd": 1, "weird": [1]})");
  write_file(book / "polish_block_caps.json", "{}");
  write_file(book / "run_failure.json", "[1]");
  write_file(book / "glossary.json", R"({"voice_profile": {"tone": "dry"}, "extracted_by": {"terms": "m1", "names": 4}})");
  // The higher number is written first to show that the versions come back sorted. The two names
  // with other letter case, (polished) and .EPUB, are left out.
  for (const char* name : {"B (Polished) 2.epub", "B (Polished) 1.epub", "B (polished).epub", "B (Polished).EPUB"})
    write_file(book / name, "x");

  auto d = db::get_book_details_at(db.path(), kId);
  ASSERT_TRUE(d) << d.error();
  // An ordered_json keeps the order of insertion, so this pins the order of the members too. The
  // member fidelity is there although no record was written for it.
  std::vector<std::string> keys;
  for (const auto& [k, v] : d->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"epub_id", "title", "author", "language", "translate", "polish", "glossary",
                                            "polish_versions", "polish_cap_log", "run_failure", "fidelity"}));
  EXPECT_EQ((*d)["author"], nullptr);
  EXPECT_EQ((*d)["translate"], json::parse(R"({"cost_usd": 1, "weird": [1]})"));
  EXPECT_EQ((*d)["polish_cap_log"], nullptr) << "an empty cap log";
  EXPECT_EQ((*d)["run_failure"], json::parse("[1]"));
  EXPECT_EQ((*d)["glossary"], json::parse(R"({"extract_model": "m1", "voice_style": true, "voice_style_model": null})"));
  EXPECT_EQ((*d)["polish_versions"], json::parse(R"(["B (Polished) 1.epub", "B (Polished) 2.epub"])"));

  // A well-formed id without a folder is no error: the answer has its id and an empty list of
  // versions.
  auto absent = db::get_book_details_at(db.path(), "ffffffffffff");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)["epub_id"], "ffffffffffff");
  EXPECT_EQ((*absent)["polish_versions"], json::array());
  EXPECT_EQ(db::get_book_details_at(db.path(), "0123456789AB").error(), "invalid epub_id: 0123456789AB");
}

TEST(BookRecords, CoverOnlyFromInsideTheBookFolder) {
  struct Case {
    const char* cover;    // meta.json's cover member, as JSON
    const char* file;     // a file written under the data folder's book, relative; "" for none
    json expected;
  };
  const std::string png = "\x89PNG";
  // The media type follows the name's ending and falls back to JPEG when there is none; the same
  // four bytes, iVBORw== in base64, are sent under each type. The refused covers are missing,
  // empty, of the wrong type or outside the folder, and all give null instead of an error.
  const Case cases[] = {
      {R"("cover.PNG")", "cover.PNG", "data:image/png;base64,iVBORw=="},
      {R"("images/c.jpeg")", "images/c.jpeg", "data:image/jpeg;base64,iVBORw=="},
      {R"("c")", "c", "data:image/jpeg;base64,iVBORw=="},
      {R"("c.avif")", "c.avif", "data:image/avif;base64,iVBORw=="},
      {R"("missing.png")", "", nullptr},
      {R"("")", "", nullptr},
      {"7", "", nullptr},
      {R"("../outside.png")", "", nullptr},
      {R"("images/../../outside.png")", "", nullptr},
      {R"("link.png")", "", nullptr},  // a link that leads out of the folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cover);
    TempDir dir;
    StateDbFixture db(dir);
    const fs::path book = db.folder() / kId;
    write_file(book / "meta.json", std::string(R"({"cover": )") + c.cover + "}");
    // This picture really exists, so the paths that lead to it are refused for where they point
    // and not because nothing is there.
    write_file(db.folder() / "outside.png", png);
    fs::create_symlink(db.folder() / "outside.png", book / "link.png");
    if (*c.file) write_file(book / c.file, png);
    auto r = db::get_book_cover_at(db.path(), kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  TempDir dir;
  StateDbFixture db(dir);
  write_file(db.folder() / kId / "meta.json", R"({"cover": "big.jpg"})");
  // The comma expression first writes one byte and then yields the path, and resize_file stretches
  // the file to one byte over the limit.
  fs::resize_file((write_file(db.folder() / kId / "big.jpg", "x"), db.folder() / kId / "big.jpg"), db::kMaxCoverBytes + 1);
  EXPECT_EQ(*db::get_book_cover_at(db.path(), kId), nullptr) << "larger than 8 MiB";
}

TEST(BookRecords, DeleteRemovesTheFolderButNotARunningBook) {
  TempDir dir;
  StateDbFixture db(dir);
  const fs::path book = db.folder() / kId;
  write_file(book / "meta.json", "{}");
  // A file in a subfolder, so that removal has to work through the whole tree.
  write_file(book / "chapters" / "a.xhtml", "x");

  db.exec("INSERT INTO job_state (job_id, epub_id, status) VALUES ('j1', '0123456789ab', 'running')");
  auto refused = db::delete_book_at(db.path(), kId);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), db::kBookIsRunning);
  // A refusal must come before anything is deleted.
  EXPECT_TRUE(fs::exists(book / "meta.json"));

  // With the job complete, only the batch row can still hold the book back; either one is enough
  // to refuse.
  db.exec("UPDATE job_state SET status = 'complete'");
  db.exec("INSERT INTO batch_state (epub_id, status) VALUES ('0123456789ab', 'polling')");
  EXPECT_FALSE(db::delete_book_at(db.path(), kId)) << "a batch in flight";

  db.exec("UPDATE batch_state SET status = 'finalized'");
  ASSERT_TRUE(db::delete_book_at(db.path(), kId));
  EXPECT_FALSE(fs::exists(book));
  EXPECT_EQ(db.column("SELECT count(*) FROM job_state"), std::vector<std::string>{"1"}) << "rows stay";
  // Deleting a book that is already gone succeeds with null, so a repeated call does no harm.
  auto again = db::delete_book_at(db.path(), kId);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);
  EXPECT_EQ(db::delete_book_at(db.path(), "../../etc").error(), "invalid epub_id: ../../etc");
}

}  // namespace
