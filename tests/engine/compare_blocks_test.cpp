// The engine's side of the comparison's block model: the fixture table the page's
// suite runs in Chromium, run here through the engine's parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/compare/blocks.hpp"
#include "helpers/block_fixtures.hpp"

namespace {

TEST(CompareBlocks, EveryFixtureChapterYieldsThePagesBlocks) {
  const auto table = testsupport::block_fixture_table();
  // With an empty table the loop would check nothing and the test would pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto chapter = engine::compare::chapter_blocks(c.at("chapter").get<std::string>());
    ASSERT_TRUE(chapter) << chapter.error();
    // Starts as an array, not null, so a chapter without blocks equals an empty list. Comparing
    // whole arrays also checks the number and order of blocks.
    nlohmann::json found = nlohmann::json::array();
    for (const auto& b : chapter->blocks)
      found.push_back({{"occurrence", b.occurrence}, {"units", engine::compare::utf16_length(b.was)}, {"was", b.was}});
    EXPECT_EQ(found, c.at("blocks"));
  }
}

TEST(CompareBlocks, TrimAndLengthFollowJavaScript) {
  struct Case {
    std::string text, trimmed;
    std::size_t units;
  };
  // U+00A0, U+3000, U+2009 and U+FEFF are trimmed, but the zero-width space U+200B is not, so that
  // text keeps 3 units. U+1F600 is one character but a surrogate pair in UTF-16, hence 2.
  const Case cases[] = {
      {" \t\n a b \r\n", "a b", 3},
      {"\u00a0\u3000x\u2009\ufeff", "x", 1},
      {"\u200bx\u200b", "\u200bx\u200b", 3},
      {"\U0001F600", "\U0001F600", 2},
      {"", "", 0},
      {"   ", "", 0},
  };
  for (const auto& c : cases) {
    const std::string t = engine::compare::js_trim(c.text);
    EXPECT_EQ(t, c.trimmed);
    EXPECT_EQ(engine::compare::utf16_length(t), c.units) << c.trimmed;
  }
}

}  // namespace
