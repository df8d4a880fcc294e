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
  // Elena appears as a name twice, as a rendering and as a term with another translation, and Tom
  // as a name with spaces and as a term. The file holds the two contradictions the prompt must
  // settle.
  std::ofstream(file) << R"({
    "names": ["Elena", " Tom ", "Anna", "Elena"],
    "name_renderings": [{"source": "Elena", "target_rendering": "Елена"}],
    "terms": [{"term": "Tom", "suggested_translation": "Том"},
              {"term": "Elena", "suggested_translation": "Алёна", "description": "the miller's daughter"},
              {"term": "mill-race", "description": "the channel to the wheel"}]
  })";
  const auto use = engine::translate::load_glossary(file);
  ASSERT_TRUE(use);
  // Elena takes the target from name_renderings, not the term's Алёна, but keeps the term's
  // description. Given renderings come first, then terms, then the names nothing else has stated.
  // A term without a translation is told to keep its spelling.
  EXPECT_EQ(use->prompt_section,
            "- Elena → Елена (the miller's daughter)\n"
            "- Tom → Том\n"
            "- mill-race (keep the source spelling) (the channel to the wheel)\n"
            "- Anna (a name: keep it as it is)\n");
  // Four names, one rendering and three terms make eight records, which shrink to four entries.
  EXPECT_EQ(use->entries, 4u);
}

TEST(GlossaryPrompt, CharacterVoicesAndStyleExamplesGoOnceEachUnderTheirOwnHeadings) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "glossary.json";
  struct Case {
    const char* name;
    const char* glossary;
    const char* section;  // empty: nothing to send
  };
  // The first record of a name and the first example of a source passage win, so the second Elena
  // and "Servus." are left out. A blank name, a blank phrase and an example without a translation
  // are dropped too. Empty parts leave no stray punctuation: Tomas has no gender, so no brackets
  // follow his name.
  const Case cases[] = {
      {"voices and examples", R"({"names": ["Elena"],
        "voice_profile": {"tone": "wry"},
        "character_voices": [
          {"name": "Elena", "speech_traits": "clipped", "register": "informal", "signature_phrases": ["Well then", " "],
           "gender": "feminine"},
          {"name": "Tomas", "speech_traits": "", "register": "formal", "signature_phrases": [], "notes": "stammers"},
          {"name": "Elena", "speech_traits": "a second record", "register": "", "signature_phrases": []},
          {"name": " ", "speech_traits": "nameless", "register": "", "signature_phrases": []}],
        "style_examples": [
          {"source_passage": "Hi.", "exemplary_translation": "Hallo.", "why_this_works": "short as the source", "category": "dialogue"},
          {"source_passage": "Hi.", "exemplary_translation": "Servus.", "why_this_works": "", "category": "dialogue"},
          {"source_passage": "Untranslated.", "exemplary_translation": "", "why_this_works": "", "category": "narration"}]})",
       "- Elena (a name: keep it as it is)\n"
       "Author's voice: tone: wry;\n"
       "Characters' voices:\n"
       "- Elena (feminine): clipped; informal; says \"Well then\"\n"
       "- Tomas: formal; stammers\n"
       "Translated as the book should read:\n"
       "- \"Hi.\" → \"Hallo.\" (short as the source)\n"},
      {"voices alone still reach the prompt",
       R"({"character_voices": [{"name": "Zora", "speech_traits": "sing-song", "register": "", "signature_phrases": []}]})",
       "Characters' voices:\n- Zora: sing-song\n"},
      {"empty lists add nothing", R"({"names": [], "character_voices": [], "style_examples": []})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream empties the file left by the case before, and the temporary stream closes
    // at the end of this statement, so the text is on disk before it is loaded.
    std::ofstream(file) << c.glossary;
    const auto use = engine::translate::load_glossary(file);
    if (std::string_view(c.section).empty()) {
      // A glossary with nothing to say gives no result at all, not a result with an empty section.
      EXPECT_FALSE(use);
      continue;
    }
    ASSERT_TRUE(use);
    EXPECT_EQ(use->prompt_section, c.section);
  }
}

}  // namespace
