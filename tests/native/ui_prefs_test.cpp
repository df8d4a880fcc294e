/*
 * Checks the store of numeric interface preferences: its exact file form, its fallbacks, and how
 * it deals with damaged files, non-finite numbers, parallel writers and failing writes. Each case
 * starts in its own application folder, changes it through the direct functions or the command
 * wrappers and then compares the bytes of ui_prefs.json. A read never fails but gives the caller's
 * fallback, whereas a write reports its error as text, so the tests look at the two sides
 * separately.
 */
#include "ui_prefs/ui_prefs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"
#include "ui_prefs/commands.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::read_file;
using testsupport::write_file;

// A fresh application folder (not yet created) for one case.
struct AppFolder : testsupport::AppFolder {
  AppFolder() : testsupport::AppFolder("ui_prefs.json") {}
};

TEST(UiPrefs, StoreFileHasTheExactPrettyForm) {
  struct Step {
    std::string name;
    std::optional<double> value;  // none: clear the name
  };
  struct Case {
    std::vector<Step> steps;
    std::string_view expected;
  };
  // Whole numbers are written with ".0", and large ones such as 1717171718000.0 without an
  // exponent. Letters beyond ASCII stay as UTF-8, while quotes are escaped. Clearing the last name
  // leaves "{}" and does not delete the file.
  const Case cases[] = {
      {{{"compareRailWidth", 260}}, "{\n  \"compareRailWidth\": 260.0\n}"},
      {{{"b", 0.1}, {"a", -2.5}}, "{\n  \"a\": -2.5,\n  \"b\": 0.1\n}"},
      {{{"newsLastSeenAt", 1717171717123}, {"newsLastSeenAt", 1717171718000}}, "{\n  \"newsLastSeenAt\": 1717171718000.0\n}"},
      {{{"a", 1}, {"A", 2}, {"", 3}}, "{\n  \"\": 3.0,\n  \"A\": 2.0,\n  \"a\": 1.0\n}"},
      {{{"caf\xC3\xA9 \"q\"", 1}}, "{\n  \"caf\xC3\xA9 \\\"q\\\"\": 1.0\n}"},
      {{{"a", 1}, {"b", 2}, {"a", std::nullopt}}, "{\n  \"b\": 2.0\n}"},
      {{{"x", 1}, {"x", std::nullopt}}, "{}"},
  };
  for (const Case& c : cases) {
    AppFolder app;
    for (const Step& s : c.steps) {
      const auto done = s.value ? ui_prefs::set_num(s.name, *s.value) : ui_prefs::clear_num(s.name);
      ASSERT_TRUE(done) << done.error();
    }
    EXPECT_EQ(read_file(app.file), c.expected);
    EXPECT_EQ(ui_prefs::prefs_path(), app.file);
    EXPECT_FALSE(fs::exists(app.folder / "ui_prefs.json.tmp"));
    EXPECT_TRUE(testsupport::damaged_copies(app.folder, "ui_prefs.json").empty());
  }
}

TEST(UiPrefs, CommandsAnswerTheStoredNumberOrTheFallback) {
  AppFolder app;
  EXPECT_EQ(ui_prefs::ui_pref_get_num("compareRailWidth", 260).value(), 260);
  EXPECT_EQ(ui_prefs::ui_pref_set_num("proofRailWidth", 5).value(), nullptr);
  EXPECT_EQ(ui_prefs::ui_pref_get_num("proofRailWidth", 260).value(), 5);
  // Names are case-sensitive, so this lookup misses the 5 stored above and gives its fallback.
  EXPECT_EQ(ui_prefs::ui_pref_get_num("proofrailwidth", -1).value(), -1);
  EXPECT_EQ(read_file(app.file), "{\n  \"proofRailWidth\": 5.0\n}");
}

TEST(UiPrefs, ReadsCreateNothing) {
  AppFolder app;
  EXPECT_EQ(ui_prefs::get_num("x", 1.5), 1.5);
  EXPECT_TRUE(ui_prefs::read_all().empty());
  // Clearing a name in a store that does not exist succeeds without creating the folder.
  EXPECT_TRUE(ui_prefs::clear_num("x"));
  EXPECT_FALSE(fs::exists(app.folder));
}

TEST(UiPrefs, FileContentsThatAreNoStoreReadAsEmpty) {
  struct Case {
    std::string_view contents;
    double expected;  // get_num("a", -1)
  };
  // Space after the closing brace is accepted, any other text is not. The largest unsigned 64-bit
  // integer is read as the nearest double. 1e400 is too large for a double and \xFF is not valid
  // UTF-8, so each of them empties the store, and the fallback -1 comes back although "a" is fine.
  const Case cases[] = {
      {"{\"a\": 1, \"b\": 2.5}", 1},
      {"{\"a\": 1, \"a\": 7}", 7},                  // the later member counts
      {"{\"a\": 5}\n \t\r\n", 5},
      {"{\"a\": 18446744073709551615}", 18446744073709551615.0},
      {"[1, 2]", -1},
      {"{\"a\": 1, \"b\": \"wide\"}", -1},          // one bad member empties the store
      {"{\"a\": 1, \"b\": null}", -1},
      {"{\"a\": true}", -1},
      {"{\"a\": 1, \"b\": [1]}", -1},
      {"{\"a\": 1, \"b\": 1e400}", -1},
      {"{\"a\": 1} x", -1},
      {"{\"a\": 1}{}", -1},
      {"{\"a\": 1, \"b\xFF\": 2}", -1},
      {"", -1},
      {"nonsense", -1},
  };
  for (const Case& c : cases) {
    AppFolder app;
    write_file(app.file, c.contents);
    EXPECT_EQ(ui_prefs::get_num("a", -1), c.expected) << c.contents;
  }
}

TEST(UiPrefs, DamagedFileIsMovedAsideBeforeTheNextWrite) {
  AppFolder app;
  constexpr std::string_view damaged = "{\"balance.manual.openai\": 12.5, \"compareRailWidth\": \"wide\"}";
  write_file(app.file, damaged);

  // Removing an absent name writes nothing, so the damaged file stays in place.
  ASSERT_TRUE(ui_prefs::clear_num("missing"));
  EXPECT_EQ(read_file(app.file), damaged);

  // The write starts from an empty store: even the good balance.manual.openai value is not carried
  // over and remains only in the copy moved aside.
  ASSERT_TRUE(ui_prefs::set_num("proofRailWidth", 300));
  EXPECT_EQ(read_file(app.file), "{\n  \"proofRailWidth\": 300.0\n}");
  EXPECT_EQ(testsupport::damaged_copies(app.folder, "ui_prefs.json"), std::vector<std::string>{std::string(damaged)});
  EXPECT_FALSE(fs::exists(app.folder / "ui_prefs.json.tmp"));
}

TEST(UiPrefs, NonFiniteValuesAreRefusedAndTheFileKept) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // JSON has no form for these values, so they have to be stopped before anything is written.
  for (const double value : {nan, inf, -inf}) {
    AppFolder app;
    ASSERT_TRUE(ui_prefs::set_num("w", 260));
    const std::string before = read_file(app.file);

    const auto set = ui_prefs::set_num("w", value);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "refusing to store a non-finite preference");
    EXPECT_EQ(ui_prefs::ui_pref_set_num("w", value).error(), "refusing to store a non-finite preference");
    // One bad value refuses the whole map. If the valid w had been written anyway, the file would
    // hold 1.0 instead of 260.0.
    EXPECT_EQ(ui_prefs::write_all({{"w", 1}, {"v", value}}).error(), "refusing to store a non-finite preference");
    EXPECT_EQ(read_file(app.file), before);
  }
}

// Each set rewrites the whole file from what it has read. If two threads read the same state, the
// later write would drop the other's name, so reading and writing must happen as one step.
TEST(UiPrefs, ConcurrentWritersLoseNoUpdate) {
  AppFolder app;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Every thread writes names of its own, and the value tells which write it came from: thread
      // 3, round 7 stores t3.7 = 307.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(ui_prefs::set_num(fmt::format("t{}.{}", t, i), t * 100 + i));
    });
  for (auto& th : threads) th.join();

  const ui_prefs::Map stored = ui_prefs::read_all();
  // 8 threads with 25 names each must leave 200 entries; a lost update shows up as a smaller
  // count.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(stored.at(fmt::format("t{}.{}", t, i)), t * 100 + i);
}

TEST(UiPrefs, WriteFailureIsReportedWithTheSystemText) {
  AppFolder app;
  // Puts a file where the application folder should be, so nothing can be created below it and the
  // system reports error 20.
  write_file(app.folder, "not a folder");
  const auto set = ui_prefs::set_num("w", 1);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Not a directory (os error 20)");
  // The file in the way is left untouched, not replaced by a folder.
  EXPECT_EQ(read_file(app.folder), "not a folder");
}

}  // namespace
