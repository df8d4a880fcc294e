// How a model's glossary answers become one glossary: what is asked, the first wording
// of an entry winning, the user's own entries never replaced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/glossary/build.hpp"

namespace {

namespace g = engine::glossary;
using g::Json;

TEST(GlossaryBuild, AnswersMergeInBookOrderWithinWhatWasAskedFor) {
  g::BuildOptions options;
  options.target_language = "German";
  // The choice works twice: it decides which fields the prompt asks for, and it drops a field that
  // a model sends unasked, as the first answer does with its renderings.
  options.collect_fields = std::set<std::string>{"names", "terms"};
  options.fast_model = "fast-model";
  const auto prompts = g::build_prompts({{"ch01", "Elena and the mill-race."}, {"ch02", "Tomas again."}}, options);
  ASSERT_EQ(prompts.size(), 1u) << "short chapters share one passage";
  EXPECT_THAT(prompts[0].system, testing::StartsWith(g::kExtractOpening));
  EXPECT_THAT(prompts[0].system, testing::HasSubstr("\"terms\""));
  EXPECT_THAT(prompts[0].system, testing::Not(testing::HasSubstr("\"name_renderings\"")));
  EXPECT_THAT(prompts[0].user, testing::HasSubstr("Elena and the mill-race.\n\nTomas again."));

  // Three answers to three passages: the second is no JSON, the third says more.
  const std::vector<g::Prompt> three(3, prompts[0]);
  // Answers belong to the prompts by position. The JSON object is found behind a sentence of prose
  // in the first and inside a code fence in the third, and the refusal in between adds nothing
  // without stopping the merge.
  const std::vector<std::optional<std::string>> answers = {
      R"(Here it is: {"names": ["Elena", " "], "terms": [{"term": "mill-race", "description": "a channel"}],
          "name_renderings": [{"source": "Elena", "target_rendering": "Jelena"}]})",
      "I cannot help with that.",
      R"(```json
         {"names": ["elena", "Tomas", 7], "terms": [{"term": "Mill-race ", "description": "other",
          "suggested_translation": "Mühlgraben"}, {"description": "no key"}]}
         ```)"};
  const Json merged = g::merge_answers(three, answers, options);
  // Names are compared without regard to case, so "elena" adds nothing to "Elena". The blank name
  // and the number 7 are dropped.
  EXPECT_EQ(merged["names"], Json::parse(R"(["Elena", "Tomas"])"));
  // "Mill-race " matches "mill-race" once trimmed and compared without case. The earlier term and
  // description stand, and the later answer only fills in the translation that was absent. The
  // entry without a term has no key to merge by and is dropped.
  EXPECT_EQ(merged["terms"], Json::parse(R"([{"term": "mill-race", "description": "a channel",
                                              "suggested_translation": "Mühlgraben"}])"));
  EXPECT_FALSE(merged.contains("name_renderings")) << "renderings were not asked for";
  EXPECT_EQ(merged["collect_fields"], Json::parse(R"(["names", "terms"])"));
  // The model is recorded for each collected field, not once for the whole glossary.
  EXPECT_EQ(merged["extracted_by"], Json::parse(R"({"names": "fast-model", "terms": "fast-model"})"));
  EXPECT_FALSE(g::shape_error(merged)) << *g::shape_error(merged);
}

TEST(GlossaryBuild, TheUsersOwnEntriesAndSettingsOutliveARebuild) {
  const Json existing = Json::parse(R"({
    "schema_version": "2.0", "house_note": "kept",
    "names": ["Old", "Quill"],
    "terms": [{"term": "river", "description": "", "suggested_translation": "Strom"},
              {"term": "stale", "description": "", "suggested_translation": "alt"}],
    "formality": "formal", "min_term_occurrences": 4,
    "user_authored": {"names": ["Quill"], "terms": ["river"]}})");
  const Json built = Json::parse(R"({
    "schema_version": "2.0", "names": ["Elena", "quill"],
    "terms": [{"term": "River", "description": "water", "suggested_translation": "Fluss"},
              {"term": "mill-race", "description": ""}],
    "formality": null, "name_policy": "preserve", "user_authored": {}})");
  // The earlier glossary comes first and the fresh one second; swapped, the rebuilt entries would
  // count as the user's.
  const Json out = g::keep_user_entries(existing, built);
  // "Quill" is listed under user_authored, so it stays, stands first and keeps its spelling
  // against the new "quill". "Old" is not listed there and goes, since the rebuild did not find it
  // again.
  EXPECT_EQ(out["names"], Json::parse(R"(["Quill", "Elena"])"));
  // The user's "river" is kept whole, even with its empty description: nothing is filled in from
  // the new "River". "stale" goes for the same reason as "Old".
  EXPECT_EQ(out["terms"], Json::parse(R"([{"term": "river", "description": "", "suggested_translation": "Strom"},
                                          {"term": "mill-race", "description": ""}])"));
  EXPECT_EQ(out["user_authored"], existing["user_authored"]);
  // A setting that the rebuild leaves null or does not mention takes its earlier value, and so
  // does a key such as "house_note". The name policy comes from the rebuild because the earlier
  // glossary has none.
  EXPECT_EQ(out["formality"], "formal");
  EXPECT_EQ(out["min_term_occurrences"], 4);
  EXPECT_EQ(out["name_policy"], "preserve");
  EXPECT_EQ(out["house_note"], "kept");
}

}  // namespace
