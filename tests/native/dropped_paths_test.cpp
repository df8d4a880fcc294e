/*
 * Hands lists of dropped URIs to platform::dropped_paths and compares both lists it returns,
 * accepted paths and names of refused files, with a table.
 */
#include "platform/dropped_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Paths travel to the page and back as JSON text: only UTF-8 survives that unchanged.
TEST(DroppedPaths, UnicodePathsPassUnchangedAndOthersAreRefusedByAShowableName) {
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    std::vector<std::string> paths;
    // Only the file's own name, without its folder; the Latin-1 byte E9 shows up as U+FFFD,
    // written EF BF BD in UTF-8. A web address or text that is no URI lands in neither list.
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases{
      {"plain and escaped UTF-8",
       {"file:///books/A%20Book.epub", "file:///b%C3%BCcher/caf%C3%A9.epub"},
       {"/books/A Book.epub", "/b\xC3\xBC" "cher/caf\xC3\xA9.epub"},
       {}},
      {"a Latin-1 name beside a good one",
       {"file:///books/caf%E9.epub", "file:///books/ok.epub"},
       {"/books/ok.epub"},
       {"caf\xEF\xBF\xBD.epub"}},
      {"a Latin-1 folder: the file's own name is shown",
       {"file:///b%FCcher/book.epub"},
       {},
       {"book.epub"}},
      {"not local files", {"https://example.com/a.epub", "not a uri"}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto dropped = platform::dropped_paths(c.uris);
    EXPECT_EQ(dropped.paths, c.paths) << c.name;
    EXPECT_EQ(dropped.refused_names, c.refused) << c.name;
  }
}

}  // namespace
