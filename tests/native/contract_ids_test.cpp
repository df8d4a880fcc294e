// The id rules both programs check before an id becomes part of a path.
#include "common/contract/ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A book id is exactly 12 lowercase hex digits. A chapter id is 1 to 300 ASCII letters, digits,
// "_" or "-", so a valid book id is also a valid chapter id. Dots, slashes and bytes outside ASCII
// fail both.
TEST(ContractIds, BookAndChapterIdRules) {
  struct Case {
    std::string id;
    bool book, chapter;
  };
  const std::vector<Case> cases = {
      {"0123456789ab", true, true},          {"ffffffffffff", true, true},
      {"0123456789AB", false, true},         {"0123456789a", false, true},
      {"0123456789abc", false, true},        {"ch01", false, true},
      {"a001_intro", false, true},           {"ch-01_x", false, true},
      {"tarnoch000", false, true},           {"\xc3\xa9t\xc3\xa9", false, false},
      {std::string(300, 'a'), false, true},  {std::string(301, 'a'), false, false},
      {"", false, false},                    {"../456789abc", false, false},
      {"0123456789a/", false, false},        {"../../etc", false, false},
      {"a/b", false, false},                 {"a.b", false, false},
      {"a b", false, false},                 {"caf\xc3\xa9", false, false},
      {std::string("0123456789a\0", 12), false, false},
  };
  // The last id is built with an explicit length of 12 so that its NUL byte stays in; it has a
  // book id's length and must still be refused.
  for (const auto& c : cases) {
    EXPECT_EQ(contract::valid_epub_id(c.id), c.book) << c.id;
    EXPECT_EQ(contract::valid_chapter_id(c.id), c.chapter) << c.id;
  }
}

// The id goes into the message without added quotes or escapes; quotes in the second text are the
// id's own.
TEST(ContractIds, InvalidBookIdTextShowsTheIdAsGiven) {
  EXPECT_EQ(contract::invalid_epub_id("0123456789AB"), "invalid epub_id: 0123456789AB");
  EXPECT_EQ(contract::invalid_epub_id("\"../x\""), "invalid epub_id: \"../x\"");
}

}  // namespace
