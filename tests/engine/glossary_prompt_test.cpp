// The glossary as the system prompt states it: one line per name or term, never two
// that disagree.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/translate/glossary.hpp"
#include "support/test_support.hpp"

namespace {

TEST(GlossaryPrompt, EachNameOrTermIsStatedOnceAndAGivenRenderingWins) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "glossary.json";
  std::ofstream(file) << R"({
    "names": ["Elena", " Tom ", "Anna", "Elena"],
    "name_renderings": [{"source": "Elena", "target_rendering": "Елена"}],
    "terms": [{"term": "Tom", "suggested_translation": "Том"},
              {"term": "Elena", "suggested_translation": "Алёна", "description": "the miller's daughter"},
              {"term": "mill-race", "description": "the channel to the wheel"}]
  })";
  const auto use = engine::translate::load_glossary(file);
  ASSERT_TRUE(use);
  EXPECT_EQ(use->prompt_section,
            "- Elena → Елена (the miller's daughter)\n"
            "- Tom → Том\n"
            "- mill-race (keep the source spelling) (the channel to the wheel)\n"
            "- Anna (a name: keep it as it is)\n");
  EXPECT_EQ(use->entries, 4u);
}

}  // namespace
