// Links planted in the data folder are never read through by the library's readers:
// what they point to stays unread and unshown, and the other books answer as before.

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "db/book_records.hpp"
#include "db/library.hpp"
#include "db/stats.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using testsupport::write_file;

// The control book, made of real files with no link among them. Its title, cost and cover must
// come through at the end, which shows that the empty answers for the other books are not a reader
// that answers nothing at all.
constexpr const char* kGood = "000000000001";
// Every outside record carries this; /etc/passwd carries "root:".
constexpr const char* kSecret = "SECRET";

// A book's records outside the data folder, as a follower of links would find them.
void write_outside_book(const fs::path& folder) {
  write_file(folder / "meta.json", R"({"title": "SECRET title", "author": "SECRET", "cover": "cover.png"})");
  // The two costs, 99 and 7, carry no marker, so leaks() cannot notice them. The null checks on
  // "translate" and "polish_cost_usd" further down cover those numbers.
  write_file(folder / "production_summary.json", R"({"model": "SECRET-model", "cost_usd": 99})");
  write_file(folder / "polish_summary.json", R"({"model": "SECRET-polisher", "cost_usd": 7})");
  write_file(folder / "glossary.json", R"({"extracted_by": {"terms": "SECRET-glossary"}})");
  write_file(folder / "fidelity.json", R"({"note": "SECRET"})");
  write_file(folder / "cover.png", "SECRET picture");
  write_file(folder / "B (Polished).epub", "SECRET book");
}

// Searches the whole serialised answer, so a leak counts in whatever field or depth it turns up.
// The base64 form works because "SECRET picture" starts with the marker: its six bytes fill
// exactly two groups of three and encode to the same eight characters whatever follows.
bool leaks(const json& answer) {
  const std::string text = answer.dump();
  return text.find(kSecret) != std::string::npos || text.find("root:") != std::string::npos ||
         text.find("U0VDUkVU") != std::string::npos;  // the secret in base64
}

TEST(DataFolderLinks, NoCommandReadsThroughALink) {
  TempDir dir;
  StateDbFixture db(dir);
  const fs::path data = db.folder();
  // A second temporary folder, so that the link targets lie outside the data folder.
  TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "book";
  write_outside_book(outside);

  write_file(data / kGood / "meta.json", R"({"title": "Good", "cover": "cover.png"})");
  write_file(data / kGood / "production_summary.json", R"({"model": "gpt-5.4", "cost_usd": 2})");
  write_file(data / kGood / "cover.png", "png");

  // One planted book. `listed` tells whether the library shows it at all, and a null `title` means
  // its meta.json must count as unreadable.
  struct Case {
    const char* name;
    const char* id;
    std::function<void(const fs::path& book)> plant;
    bool listed;
    json title;  // in the library and the details
  };
  // The parent is created first because a book folder does not exist until something is put in it.
  // For the case that links the folder itself, the parent is the data folder and the book's own
  // path becomes the link.
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  };
  const Case cases[] = {
      {"a book folder that links out", "000000000002", [&](const fs::path& book) { link(outside, book); }, false,
       nullptr},
      {"meta.json linked to /etc/passwd", "000000000003",
       [&](const fs::path& book) {
         // The target is not JSON, so a null title alone would prove little here. The search for
         // "root:" is what would notice its text in an answer.
         link("/etc/passwd", book / "meta.json");
         link("/etc/passwd", book / "production_summary.json");
       },
       true, nullptr},
      {"every record linked outside", "000000000004",
       [&](const fs::path& book) {
         for (const char* name :
              {"meta.json", "production_summary.json", "polish_summary.json", "glossary.json", "fidelity.json"})
           link(outside / name, book / name);
       },
       true, nullptr},
      {"a cover that is a link", "000000000005",
       [&](const fs::path& book) {
         write_file(book / "meta.json", R"({"title": "Five", "cover": "cover.png"})");
         link(outside / "cover.png", book / "cover.png");
       },
       true, "Five"},
      {"a cover linked to a picture of its own folder", "000000000006",
       [&](const fs::path& book) {
         write_file(book / "meta.json", R"({"title": "Six", "cover": "cover.png"})");
         write_file(book / "real.png", "png");
         // The target is a real picture in the same folder, yet the cover is still expected to be
         // null: being a link is enough, wherever it points.
         link(book / "real.png", book / "cover.png");
       },
       true, "Six"},
      {"a polished book that is a link", "000000000007",
       [&](const fs::path& book) {
         write_file(book / "meta.json", R"({"title": "Seven"})");
         link(outside / "B (Polished).epub", book / "B (Polished).epub");
       },
       true, "Seven"},
      {"meta.json linked to another book's", "000000000008",
       [&](const fs::path& book) { link(data / kGood / "meta.json", book / "meta.json"); }, true, nullptr},
  };
  // All the links are in place before the first read, so one listing and one set of statistics
  // face every case at once.
  for (const Case& c : cases) c.plant(data / c.id);

  auto library = db::list_library(db.path());
  ASSERT_TRUE(library) << library.error();
  json listed = json::array();
  for (const auto& entry : *library) listed.push_back(entry);
  EXPECT_FALSE(leaks(listed)) << listed.dump(1);
  // Gives null for an id that is not listed, which is how the linked book folder is told apart
  // below.
  const auto entry = [&](const char* id) {
    for (const auto& e : listed)
      if (e["epub_id"] == id) return e;
    return json();
  };
  EXPECT_EQ(entry(kGood)["title"], "Good");

  const json stats = db::compute_stats(db.path());
  EXPECT_FALSE(leaks(stats)) << stats.dump(1);
  // Books 2, 3 and 4 reach a production summary only through a link, and none of them may be
  // counted.
  EXPECT_EQ(stats["books_translated"], 1) << "the good book alone";
  EXPECT_EQ(stats["books_polished"], 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json e = entry(c.id);
    EXPECT_EQ(!e.is_null(), c.listed);
    if (!e.is_null()) {
      EXPECT_EQ(e["title"], c.title);
      EXPECT_EQ(e["polish_count"], 0);
      EXPECT_EQ(e["has_glossary"], false);
      EXPECT_EQ(e["polish_cost_usd"], nullptr);
    }

    auto details = db::get_book_details_at(db.path(), c.id);
    // Details are asked for the unlisted book too: the call must succeed with empty fields, not
    // fail.
    ASSERT_TRUE(details) << details.error();
    EXPECT_FALSE(leaks(*details)) << details->dump(1);
    EXPECT_EQ((*details)["title"], c.title);
    EXPECT_EQ((*details)["translate"], nullptr);
    EXPECT_EQ((*details)["polish_versions"], json::array());

    auto cover = db::get_book_cover_at(db.path(), c.id);
    ASSERT_TRUE(cover) << cover.error();
    // A refused cover is a successful null, not an error.
    EXPECT_EQ(*cover, nullptr);
  }

  auto good = db::get_book_details_at(db.path(), kGood);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ((*good)["translate"]["cost_usd"], 2);
  // The three bytes "png" encode to "cG5n".
  EXPECT_EQ(*db::get_book_cover_at(db.path(), kGood), "data:image/png;base64,cG5n");
}

}  // namespace
