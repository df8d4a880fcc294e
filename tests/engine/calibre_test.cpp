/*
 * Checks how a Calibre library is listed, at two levels. The first tests call read_library in
 * process on a fixture library and compare its JSON reply: order of books, chosen file, custom
 * columns, and that the library is left untouched. The later ones run the calibre-list subcommand
 * through the real engine with a home folder of its own, to check which library is found and which
 * reason is given when none can be read. Both levels share the three books of shelf(), whose ids
 * and sort order the expectations depend on.
 */
#include "engine/calibre/calibre.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/calibre_fixture.hpp"
#include "helpers/engine_process.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::CalibreBook;
using testsupport::TempDir;
using testsupport::write_file;

// The books get the ids 1, 2 and 3 in this order, which the folder name "Zebra Nights (1)" and the
// UPDATE on id 3 rely on. The order is deliberately not the one the reply must have. Zebra lists
// its PDF before its EPUB, Atlas has neither format, and Scan leaves the optional fields unset.
std::vector<CalibreBook> shelf() {
  CalibreBook zebra("Zebra Nights", {"Yves Young"}, {{"PDF", 2000}, {"EPUB", 1000}});
  zebra.tags = {"Fiction", "Animals"};
  zebra.comments = "<p>Stripes.</p>";
  zebra.cover = true;
  zebra.pages = 320;
  zebra.read = true;
  zebra.added = "2024-03-01 09:00:00+00:00";
  zebra.pubdate = "1999-05-01 00:00:00+00:00";
  CalibreBook atlas("Atlas", {"Ann Abel", "Bo Berg"}, {{"MOBI", 500}, {"AZW3", 600}});
  atlas.series = "Maps";
  atlas.series_index = 2;
  atlas.read = false;
  return {zebra, atlas, CalibreBook("Scan", {"Ann Abel"}, {{"PDF", 4096}})};
}

// Calls the reader directly, without an engine process. The parse is strict, so a reply that is
// not JSON throws and fails the test.
json read(const fs::path& library, const fs::path& data = {}) {
  std::string text;
  engine::calibre::read_library(library, data, text);
  return json::parse(text);
}

TEST(CalibreList, ReadsBooksColumnsAndValuesWhateverTheSchemaVersion) {
  for (const bool isbn : {true, false}) {
    TempDir dir;
    const fs::path lib = dir.path() / "Calibre Library";
    testsupport::make_calibre_library(lib, shelf(), {.isbn_column = isbn});
    const json reply = read(lib);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // Objects of ordered_json compare in key order, so this also fixes the order of the keys
    // within each column.
    EXPECT_EQ(reply["custom_columns"], json::parse(R"([{"label": "pages", "name": "Pages", "datatype": "int"},
      {"label": "read", "name": "Read", "datatype": "bool"}, {"label": "shelf", "name": "Shelf", "datatype": "text"}])"));
    const auto& books = reply["books"];
    ASSERT_EQ(books.size(), 3u);
    // By author, then title.
    EXPECT_EQ(books[0]["title"], "Scan");
    // By title alone Atlas would lead. The authors decide first, and "Ann Abel" sorts before the
    // longer "Ann Abel & Bo Berg".
    EXPECT_EQ(books[1]["title"], "Atlas");
    EXPECT_EQ(books[2]["title"], "Zebra Nights");

    const auto& atlas = books[1];
    EXPECT_EQ(atlas["authors"], "Ann Abel & Bo Berg");
    EXPECT_EQ(atlas["series"], "Maps");
    EXPECT_EQ(atlas["series_index"], 2.0);
    EXPECT_EQ(atlas["file_path"], nullptr) << "neither EPUB nor PDF";
    EXPECT_EQ(atlas["formats"], json::parse(R"(["MOBI", "AZW3"])"));
    // An unset column is left out instead of being null, so pages is missing here, while a read
    // value of false is a value and stays.
    EXPECT_EQ(atlas["custom"], json::parse(R"({"read": false})"));
    EXPECT_EQ(atlas["cover_path"], "");

    const auto& zebra = books[2];
    const fs::path folder = lib / "Yves Young" / "Zebra Nights (1)";
    EXPECT_EQ(zebra["id"], 1);
    EXPECT_EQ(zebra["chosen_format"], "EPUB") << "EPUB before PDF";
    EXPECT_EQ(zebra["file_path"], (folder / "Zebra Nights - Yves Young.epub").string());
    // The size of the chosen EPUB, not of the 2000-byte PDF beside it.
    EXPECT_EQ(zebra["size"], 1000);
    EXPECT_EQ(zebra["cover_path"], (folder / "cover.jpg").string());
    // Sorted by name: the shelf gives Fiction first.
    EXPECT_EQ(zebra["tags"], json::parse(R"(["Animals", "Fiction"])"));
    EXPECT_EQ(zebra["custom"], json::parse(R"({"pages": 320, "read": true})"));
    EXPECT_EQ(zebra["comments"], "<p>Stripes.</p>");
    EXPECT_EQ(zebra["pubdate"].get<std::string>().substr(0, 4), "1999");
    EXPECT_LT(books[0]["added"].get<std::string>(), zebra["added"].get<std::string>()) << "dates sort as text";
    EXPECT_EQ(books[0]["chosen_format"], "PDF");
    EXPECT_EQ(books[0]["series_index"], nullptr) << "no series, no volume";
  }
}

TEST(CalibreList, NeverWritesAndReadsWhileCalibreHoldsAWrite) {
  TempDir dir;
  const fs::path lib = dir.path() / "lib";
  testsupport::make_calibre_library(lib, shelf());
  const auto before = testsupport::read_file(lib / "metadata.db");
  const auto stamp = fs::last_write_time(lib / "metadata.db");

  sqlite3* calibre = nullptr;
  ASSERT_EQ(sqlite3_open((lib / "metadata.db").c_str(), &calibre), SQLITE_OK);
  // SQLite functions belong to a connection, so they are registered on this one before the UPDATE;
  // a trigger on books that calls one would fail without them.
  testsupport::register_calibre_functions(calibre);
  // BEGIN IMMEDIATE takes the write lock at once, and the new title stays uncommitted. The read
  // below must neither fail on the lock nor see "Renamed".
  ASSERT_EQ(sqlite3_exec(calibre, "BEGIN IMMEDIATE; UPDATE books SET title = 'Renamed' WHERE id = 3;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(calibre);
  const json during = read(lib);
  ASSERT_EQ(during["ok"], true) << during.dump();
  EXPECT_EQ(during["books"][0]["title"], "Scan") << "the committed state";
  // Rolled back, not committed, so the file can be compared byte for byte with the copy taken
  // before.
  sqlite3_exec(calibre, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(calibre);

  ASSERT_EQ(read(lib)["ok"], true);
  EXPECT_EQ(testsupport::read_file(lib / "metadata.db"), before);
  EXPECT_EQ(fs::last_write_time(lib / "metadata.db"), stamp);
  // A reader that opened the database for writing or in another journal mode could leave one of
  // these beside it.
  for (const char* side : {"metadata.db-journal", "metadata.db-wal", "metadata.db-shm"}) {
    EXPECT_FALSE(fs::exists(lib / side)) << side;
  }
}

TEST(CalibreList, CountsTranslationsAlreadyInTheApplication) {
  TempDir dir;
  const fs::path lib = dir.path() / "lib";
  const fs::path data = dir.path() / "data";
  testsupport::make_calibre_library(lib, shelf());
  // Lower case and a trailing blank: the match must ignore both. With the second folder, which
  // differs in the author's case, Zebra Nights counts 2.
  write_file(data / "aaaaaaaaaaa1" / "meta.json", R"({"title": "zebra nights ", "author": "Yves Young"})");
  write_file(data / "aaaaaaaaaaa1" / "production_summary.json", "{}");
  write_file(data / "aaaaaaaaaaa2" / "meta.json", R"({"title": "Zebra Nights", "author": "YVES YOUNG"})");
  write_file(data / "aaaaaaaaaaa2" / "production_summary.json", "{}");
  write_file(data / "aaaaaaaaaaa3" / "meta.json", R"({"title": "Atlas", "author": "Ann Abel"})");  // not translated yet
  const json reply = read(lib, data);
  EXPECT_EQ(reply["books"][2]["translations_count"], 2);
  EXPECT_EQ(reply["books"][0]["translations_count"], 0);
}

// The subcommand through the real engine, with a home and Calibre settings of its own.
struct Home {
  // Declared first because home and config are built from it.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path config = dir.path() / "home" / ".config" / "calibre";
  json list(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"calibre-list"};
    args.insert(args.end(), extra.begin(), extra.end());
    // HOME and the two variables that could point to other Calibre settings are overridden, so the
    // library of whoever runs the tests cannot get into the results.
    const auto env = testsupport::engine_env(dir.path() / "data" / "state.db",
                                             {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""},
                                              {"CALIBRE_CONFIG_DIRECTORY", ""}});
    const auto run = testsupport::run_one_shot(args, env);
    return json::parse(run.out);
  }
};

TEST(CalibreList, SaysWhyNothingCanBeListed) {
  Home h;
  fs::create_directories(h.home);
  EXPECT_EQ(h.list()["reason"], "no_calibre");

  // Calibre is now configured, but the library it names is gone. The reply lists that path and the
  // default folder in the home, both as not existing.
  write_file(h.config / "global.py.json", R"({"library_path": ")" + (h.dir.path() / "gone").string() + R"("})");
  const json none = h.list();
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["reason"], "no_library");
  EXPECT_EQ(none["libraries"], json::parse(fmt::format(R"([{{"path": "{}", "exists": false}},
    {{"path": "{}", "exists": false}}])", (h.dir.path() / "gone").string(), (h.home / "Calibre Library").string())));

  const fs::path empty = h.dir.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(h.list({"--library", empty.string()})["reason"], "not_a_database");
  // A file of the right name and a plausible size without an SQLite header gets the same reason as
  // a folder without the file.
  write_file(h.dir.path() / "junk" / "metadata.db", std::string(4096, 'j'));
  EXPECT_EQ(h.list({"--library", (h.dir.path() / "junk").string()})["reason"], "not_a_database");

  const fs::path odd = h.dir.path() / "odd";
  fs::create_directories(odd);
  sqlite3* db = nullptr;
  sqlite3_open((odd / "metadata.db").c_str(), &db);
  // A valid database whose books table lacks a needed column: it opens, so the reason is the
  // schema, and the error names the first column missed.
  sqlite3_exec(db, "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const json too_new = h.list({"--library", odd.string()});
  EXPECT_EQ(too_new["reason"], "schema_too_new");
  EXPECT_EQ(too_new["error"], "the books table has no column path");
}

TEST(CalibreList, FindsTheLibrariesCalibreNamesAndReadsTheCurrentOne) {
  Home h;
  const fs::path main = h.dir.path() / "Main Books";
  const fs::path other = h.dir.path() / "Other";
  testsupport::make_calibre_library(main, shelf());
  testsupport::make_calibre_library(other, {CalibreBook("Only", {"One"}, {{"EPUB", 1}})});
  write_file(h.config / "global.py.json", R"({"library_path": ")" + main.string() + R"("})");
  // The main library appears in both settings files but must be listed once. It comes first as the
  // current one, then the other, then the default folder, which does not exist.
  write_file(h.config / "gui.json", R"({"library_usage_stats": {")" + other.string() + R"(": 3, ")" + main.string() +
                                        R"(": 9}})");
  const json reply = h.list();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["library"], main.string());
  EXPECT_EQ(reply["books"].size(), 3u);
  EXPECT_EQ(reply["libraries"], json::parse(fmt::format(R"([{{"path": "{}", "exists": true}},
    {{"path": "{}", "exists": true}}, {{"path": "{}", "exists": false}}])",
                                                         main.string(), other.string(),
                                                         (h.home / "Calibre Library").string())));
  // An explicit library wins over the one Calibre's settings name as current.
  const json chosen = h.list({"--library", other.string()});
  EXPECT_EQ(chosen["library"], other.string());
  ASSERT_EQ(chosen["books"].size(), 1u);
  EXPECT_EQ(chosen["books"][0]["title"], "Only");
}

}  // namespace
