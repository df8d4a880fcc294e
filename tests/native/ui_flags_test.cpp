/*
 * Checks the store of yes/no interface flags, both through its direct functions and through the
 * command wrappers, by comparing the exact bytes of ui_flags.json. Each case works in its own
 * application folder. Reads treat a missing or malformed file as an empty store, while a write
 * moves a malformed file aside and saves a new one, so most tests prepare the file first and then
 * read or set.
 */
#include "ui_flags/ui_flags.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"
#include "ui_flags/commands.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::read_file;
using testsupport::write_file;

// A fresh application folder (not yet created) for one case.
struct AppFolder : testsupport::AppFolder {
  AppFolder() : testsupport::AppFolder("ui_flags.json") {}
};

TEST(UiFlags, StoreFileHasTheExactPrettyForm) {
  struct Case {
    std::vector<std::pair<std::string, bool>> sets;
    std::string_view expected;
  };
  // Keys are sorted by byte value, so the empty name comes first and "A" before "a". The file ends
  // without a newline, and setting a name twice keeps the last value.
  const Case cases[] = {
      {{{"termsAcceptedV1", true}}, "{\n  \"termsAcceptedV1\": true\n}"},
      {{{"statsFold.costs", false}, {"libraryShelfView", true}},
       "{\n  \"libraryShelfView\": true,\n  \"statsFold.costs\": false\n}"},
      {{{"a", true}, {"A", false}, {"", true}}, "{\n  \"\": true,\n  \"A\": false,\n  \"a\": true\n}"},
      {{{"a", true}, {"a", false}}, "{\n  \"a\": false\n}"},
  };
  for (const Case& c : cases) {
    AppFolder app;
    for (const auto& [name, value] : c.sets) ASSERT_TRUE(ui_flags::set(name, value));
    EXPECT_EQ(read_file(app.file), c.expected);
    EXPECT_EQ(ui_flags::flags_path(), app.file);
    // No temporary file may remain beside the store after a successful write.
    EXPECT_FALSE(fs::exists(app.folder / "ui_flags.json.tmp"));
  }
}

TEST(UiFlags, CommandsReadFalseUntilSetAndCreateNothingOnRead) {
  AppFolder app;
  EXPECT_EQ(ui_flags::ui_flag_get("whatsNewV1Seen").value(), false);
  EXPECT_FALSE(fs::exists(app.folder));

  // A successful set has nothing to report and answers JSON null, which compares equal to nullptr.
  EXPECT_EQ(ui_flags::ui_flag_set("whatsNewV1Seen", true).value(), nullptr);
  EXPECT_EQ(ui_flags::ui_flag_get("whatsNewV1Seen").value(), true);
  EXPECT_EQ(ui_flags::ui_flag_get("WhatsNewV1Seen").value(), false);
}

TEST(UiFlags, SettingAnUnchangedValueRewritesTheFile) {
  AppFolder app;
  // Compact on purpose: the value does not change, so only the new layout can prove that the file
  // was written again.
  write_file(app.file, "{\"sendToEreaderKepub\":true}");
  ASSERT_TRUE(ui_flags::ui_flag_set("sendToEreaderKepub", true));
  EXPECT_EQ(read_file(app.file), "{\n  \"sendToEreaderKepub\": true\n}");
}

TEST(UiFlags, FileContentsThatAreNoStoreReadAsEmpty) {
  struct Case {
    std::string_view contents;
    bool expected;  // get("a")
  };
  // Every member must be a real boolean; 1, null and "true" are not converted. Text after the
  // closing brace, even a comment, makes the whole file invalid.
  const Case cases[] = {
      {"{\"a\": true, \"b\": false}", true},
      {"{\"a\": false, \"a\": true}", true},  // the later member counts
      {"{\"a\": true, \"b\": 1}", false},     // one bad member empties the store
      {"{\"a\": true, \"b\": null}", false},
      {"{\"a\": true, \"b\": \"true\"}", false},
      {"{\"a\": true, \"b\": {}}", false},
      {"[true]", false},
      {"true", false},
      {"{\"a\": true}}", false},
      {"{\"a\": true} // note", false},
  };
  for (const Case& c : cases) {
    AppFolder app;
    write_file(app.file, c.contents);
    EXPECT_EQ(ui_flags::get("a"), c.expected) << c.contents;
  }
}

TEST(UiFlags, OneBadMemberDoesNotWipeTheOtherFlags) {
  AppFolder app;
  constexpr std::string_view damaged = "{\"termsAcceptedV1\": true, \"libraryIntroSeen\": 1}";
  write_file(app.file, damaged);
  // The flag is true in the file but reads as false, because the number beside it makes the whole
  // store count as empty.
  EXPECT_FALSE(ui_flags::get("termsAcceptedV1"));

  // The new store starts from empty, so termsAcceptedV1 is not carried over. Its value survives
  // only in the copy set aside.
  ASSERT_TRUE(ui_flags::set("balanceStripVisible", true));
  EXPECT_EQ(read_file(app.file), "{\n  \"balanceStripVisible\": true\n}");
  EXPECT_EQ(testsupport::damaged_copies(app.folder, "ui_flags.json"), std::vector<std::string>{std::string(damaged)});

  // The next write finds a good store and sets nothing more aside.
  ASSERT_TRUE(ui_flags::set("proofKeysSeen", true));
  EXPECT_EQ(testsupport::damaged_copies(app.folder, "ui_flags.json"), std::vector<std::string>{std::string(damaged)});
  EXPECT_EQ(ui_flags::read_all(), (ui_flags::Map{{"balanceStripVisible", true}, {"proofKeysSeen", true}}));
}

TEST(UiFlags, TwoCorruptionsKeepBothDamagedCopies) {
  AppFolder app;
  const std::vector<std::string> damaged = {"{\"a\": 1}", "not json", "{\"b\": \"x\"}"};
  for (const auto& text : damaged) {
    // Replaces the good store of the previous round with new damage, so each of the three rounds
    // has to produce a copy of its own without overwriting an earlier one.
    write_file(app.file, text);
    ASSERT_TRUE(ui_flags::set("termsAcceptedV1", true));
  }
  EXPECT_EQ(testsupport::damaged_copies(app.folder, "ui_flags.json"), damaged);
  EXPECT_TRUE(ui_flags::get("termsAcceptedV1"));
}

}  // namespace
