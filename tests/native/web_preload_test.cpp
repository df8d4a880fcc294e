/*
 * Checks how the text of a library preload list is put together from the user's entries and a set
 * of paths, and how library names are turned into the paths of those loaded in this process.
 */
#include "platform/web_preload.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(WebPreload, TheUsersEntriesComeFirst) {
  struct Case {
    std::optional<std::string> user;
    std::vector<std::string> libraries;
    std::string expected;
  };
  // An unset and an empty user value both leave no stray colon in front, and an entry with spaces
  // is passed on unsplit.
  const Case cases[] = {
      {std::nullopt, {"/lib/a.so.1", "/lib/b.so.2"}, "/lib/a.so.1:/lib/b.so.2"},
      {"libmine.so", {"/lib/a.so.1"}, "libmine.so:/lib/a.so.1"},
      {"", {"/lib/a.so.1"}, "/lib/a.so.1"},
      {"one.so two.so", {}, "one.so two.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::preload_list(c.user, c.libraries), c.expected) << c.expected;
}

TEST(WebPreload, NamesOnlyLoadedLibrariesByTheirPathInTheOrderAsked) {
  // The middle name belongs to no loaded library: it is left out, without an empty slot, so libc
  // moves up to index 1.
  const std::array<std::string_view, 3> names{"libm.so.6", "libnot-a-library.so.1", "libc.so.6"};
  const std::vector<std::string> paths = platform::loaded_paths(names);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(std::filesystem::path(paths[0]).filename(), "libm.so.6");
  EXPECT_EQ(std::filesystem::path(paths[1]).filename(), "libc.so.6");
  for (const std::string& path : paths) {
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

}  // namespace
