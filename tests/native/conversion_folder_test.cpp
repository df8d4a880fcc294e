// Conversion folders in the private temp folder: a run that was cancelled or died leaves
// its folder marked and unheld, and only such a folder is swept away.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/conversion_folder.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ConversionFolder, OnlyFoldersOfRunsThatEndedUnfinishedAreRemoved) {
  testsupport::TempDir dir;
  enum class State { Abandoned, Live, Finished, Unmarked };
  struct Case {
    std::string name;
    State state;
    bool removed;
  };
  const Case cases[] = {
      {"tarno-pdf-cancelled", State::Abandoned, true},
      {"tarno-pdf-running", State::Live, false},
      {"tarno-pdf-finished", State::Finished, false},
      {"tarno-pdf-starting", State::Unmarked, false},
      {"other-cancelled", State::Abandoned, false},
  };
  std::vector<util::ConversionMark> held;
  for (const Case& c : cases) {
    const fs::path folder = dir.path() / c.name;
    fs::create_directory(folder);
    testsupport::write_file(folder / "source.epub", "book");
    if (c.state == State::Unmarked) continue;
    auto mark = util::ConversionMark::take(folder);
    ASSERT_TRUE(mark) << c.name;
    if (c.state == State::Live) held.push_back(std::move(*mark));
    if (c.state == State::Finished) mark->finish();
    // An abandoned mark is dropped here, as a killed run's lock is.
  }
  // A link to an abandoned folder is not followed.
  fs::create_directory_symlink(dir.path() / "other-cancelled", dir.path() / "tarno-pdf-link");

  EXPECT_EQ(util::remove_abandoned_conversions(dir.path(), "tarno-pdf-"), 1u);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name / "source.epub"), c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "tarno-pdf-link"));

  held.clear();  // the running one ends without finishing
  EXPECT_EQ(util::remove_abandoned_conversions(dir.path(), "tarno-pdf-"), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "tarno-pdf-running"));
}

}  // namespace
