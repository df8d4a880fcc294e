/*
 * Checks how the four texts of the quit prompt are read from JSON, stored and refused. The reader
 * turns a JSON object or array into the texts or into the reason for the first fault. The setter
 * runs the same input into a locked state, replaces the stored texts as a whole on success, and on
 * failure returns the reason behind a prefix naming the argument and the command. The state starts
 * empty, and a separate set of English texts exists as the fallback.
 */
#include "lib/quit_prompt.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/quit_prompt_args.hpp"

namespace {

using lib::QuitPromptStrings;

TEST(QuitPrompt, FallbackIsTheEnglishTexts) {
  const QuitPromptStrings f = QuitPromptStrings::fallback();
  EXPECT_EQ(f.title, "Work is still in progress");
  // The escaped bytes E2 80 94 are an em dash in UTF-8, so the comparison is byte for byte.
  EXPECT_EQ(f.body,
            "Tarno is still working on at least one book. Quitting now stops that work. Chapters already finished "
            "are kept \xE2\x80\x94 you can resume from the Library.");
  EXPECT_EQ(f.quit, "Quit anyway");
  EXPECT_EQ(f.cancel, "Keep running");
}

// An object may list its keys in any order, while an array is read by position as title, body,
// quit, cancel.
TEST(QuitPrompt, ReaderAcceptsTheTwoFormsAndNamesTheFirstFault) {
  const QuitPromptStrings abcd{"T", "B", "Q", "C"};
  struct Case {
    std::string_view json;
    // The alternative held here picks the branch in the loop below: texts mean the input must be
    // accepted, a string_view means it must fail with exactly that reason.
    std::variant<QuitPromptStrings, std::string_view> expected;  // the texts, or the reason
  };
  // Unknown keys are skipped with all they contain, so the "title" nested in "extra" is neither a
  // duplicate nor a type fault. Empty strings are valid texts. Missing fields are reported in the
  // order title, body, quit, cancel: an object with just "cancel" is told about `title`. A short
  // array names the expected 4 elements, a long one gets a different message with its full length,
  // such as 6.
  const Case cases[] = {
      {R"({"title":"T","body":"B","quit":"Q","cancel":"C"})", abcd},
      {R"({"cancel":"C","quit":"Q","body":"B","title":"T"})", abcd},
      {R"(["T","B","Q","C"])", abcd},
      {R"({"title":"T","body":"B","quit":"Q","cancel":"C","extra":[1,{"title":2}]})", abcd},
      {R"({"title":"","body":"","quit":"","cancel":""})", QuitPromptStrings{}},
      {R"({"title":"Arbeit l\u00e4uft","body":"a\nb","quit":"Q","cancel":"C"})",
       QuitPromptStrings{"Arbeit l\xC3\xA4uft", "a\nb", "Q", "C"}},
      {R"(["T","B","Q"])", "invalid length 3, expected struct QuitPromptStrings with 4 elements"},
      {R"([])", "invalid length 0, expected struct QuitPromptStrings with 4 elements"},
      {R"(["T","B","Q","C","X"])", "invalid length 5, expected fewer elements in array"},
      {R"(["T","B","Q","C",5,6])", "invalid length 6, expected fewer elements in array"},
      {R"({"title":"T","quit":"Q","cancel":"C"})", "missing field `body`"},
      {R"({"cancel":"C"})", "missing field `title`"},
      {R"({})", "missing field `title`"},
      {R"({"title":"T","body":"B","title":"U","quit":"Q","cancel":"C"})", "duplicate field `title`"},
      {R"({"title":"T","body":"B","quit":"Q","cancel":"C","cancel":"D"})", "duplicate field `cancel`"},
      {R"({"title":"T","body":7,"quit":"Q","cancel":"C"})", "invalid type: integer `7`, expected a string"},
      {R"({"title":null,"body":"B","quit":"Q","cancel":"C"})", "invalid type: null, expected a string"},
      {R"(["T",["B"],"Q","C"])", "invalid type: sequence, expected a string"},
      {R"(["T","B",{"q":1},"C"])", "invalid type: map, expected a string"},
      {R"(["T","B","Q",false])", "invalid type: boolean `false`, expected a string"},
      {R"("T")", R"(invalid type: string "T", expected struct QuitPromptStrings)"},
      {R"(null)", "invalid type: null, expected struct QuitPromptStrings"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct QuitPromptStrings"},
  };
  for (const Case& c : cases) {
    const auto read = lib::read_quit_prompt_strings(c.json);
    if (const auto* texts = std::get_if<QuitPromptStrings>(&c.expected)) {
      // An assertion that ends the test, because the next line dereferences the result and a
      // failed read holds no texts.
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *texts) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), std::get<std::string_view>(c.expected)) << c.json;
    }
  }
}

TEST(QuitPrompt, SetKeepsTheLatestGoodTexts) {
  lib::QuitPromptState state;
  // The first star unwraps the result of lock(), the second reaches the guarded value. The lambda
  // returns a copy and the temporary guard is released with it, so the next set_quit_prompt can
  // take the lock. It must not be used on a poisoned state, where lock() yields no guard.
  auto stored = [&state] { return **state.strings.lock(); };
  EXPECT_EQ(stored(), std::nullopt);

  EXPECT_EQ(lib::set_quit_prompt(state, R"({"title":"T","body":"B","quit":"Q","cancel":"C"})").value(), nullptr);
  EXPECT_EQ(stored(), (QuitPromptStrings{"T", "B", "Q", "C"}));

  const auto refused = lib::set_quit_prompt(state, R"(["T2","B2","Q2"])");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `strings` for command `set_quit_prompt`: invalid length 3, expected struct "
            "QuitPromptStrings with 4 elements");
  EXPECT_EQ(lib::set_quit_prompt(state, R"({"title":"T2","quit":"Q2","cancel":"C2"})").error(),
            "invalid args `strings` for command `set_quit_prompt`: missing field `body`");
  // Two refusals later the first texts are still there: the title "T2" from the refused object was
  // not merged in.
  EXPECT_EQ(stored(), (QuitPromptStrings{"T", "B", "Q", "C"}));

  EXPECT_TRUE(lib::set_quit_prompt(state, R"(["T2","B2","Q2","C2"])"));
  EXPECT_EQ(stored(), (QuitPromptStrings{"T2", "B2", "Q2", "C2"}));
}

TEST(QuitPrompt, PoisonedStateRefusesNewTexts) {
  lib::QuitPromptState state;
  try {
    // The guard is destroyed while the exception unwinds the block, and that is what poisons the
    // lock. A guard released normally would leave the state usable.
    auto guard = state.strings.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // The JSON itself is good, so the refusal comes from the lock alone.
  const auto set = lib::set_quit_prompt(state, R"(["T","B","Q","C"])");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "poisoned lock: another task failed inside");
}

}  // namespace
