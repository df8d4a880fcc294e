/*
 * Checks the way from a line of JSON to a call on the engine's command sink. A line is first
 * parsed into one of several outcomes: a job to start, a rejected start, a cancel or a shutdown. A
 * start that names its job but has a bad field still parses, as a rejection carrying the job's id,
 * whereas a line with no usable command or job gives only a reason text. The last case runs the
 * loop over a stream and records which calls reach the sink, and in which order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/command_loop.hpp"
#include "engine/commands.hpp"

namespace {

using engine::JobCommand;
using json = nlohmann::ordered_json;

// The least each command must carry, as the native core writes it.
json minimal(std::string_view tag) {
  const json text = "x";
  // The job id is a fixed text that the tests below repeat literally, so a change here must be
  // made there too.
  json j = {{"cmd", tag}, {"job_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
  // Commands name their language differently: some carry "target", others "target_language", and
  // recover_batch has none. The branches must keep to this, or the tests on missing keys would
  // fail for the wrong reason.
  if (tag == "start") {
    j.update({{"target", "German"}, {"model", "gpt-5.4"}, {"glossary_mode", "none"}, {"polish_mode", "off"},
              {"polish_intensity", "light"}, {"polish_custom_instructions", ""}, {"translate_custom_instructions", ""}});
  } else if (tag == "start_batch") {
    j.update({{"target", "German"}, {"model", "gpt-5.4"}, {"glossary_mode", "auto"}, {"output_path", "/o.epub"}});
  } else if (tag == "start_preview") {
    j.update({{"target_language", "German"}, {"model", "gpt-5.4"}, {"enable_glossary", true},
              {"enable_voice_analysis", false}, {"enable_polish", false}});
  } else if (tag == "start_glossary") {
    // No model is given here, which lets a later test show that the recorded model comes from
    // another key.
    j.update({{"epub_path", "/b.epub"}, {"target", "German"}});
  } else if (tag == "start_polish" || tag == "start_polish_preview") {
    j.update({{"epub_id", "0123456789ab"}, {"target_language", "German"}, {"model", "claude-sonnet-4-6"},
              {"intensity", "standard"}, {"custom_instructions", ""}});
  } else if (tag == "start_polish_batch") {
    j.update({{"epub_id", "0123456789ab"}, {"target_language", "German"}, {"model", "claude-sonnet-4-6"},
              {"intensity", "standard"}, {"custom_instructions", ""}, {"output_path", "/o.epub"}});
  } else if (tag == "recover_batch") {
    j.update({{"epub_id", "0123456789ab"}});
  }
  return j;
}

TEST(ParseCommand, EveryStartCommandWithItsLeastFields) {
  struct Case {
    std::string_view tag;
    JobCommand command;
    // Empty for recover_batch, whose line has no language key.
    std::optional<std::string> language;
    // The minimal lines carry no batch key, so a true value here has to follow from the command
    // itself.
    bool batch;
  };
  const Case cases[] = {
      {"start", JobCommand::Start, "German", false},
      {"start_batch", JobCommand::StartBatch, "German", true},
      {"start_preview", JobCommand::StartPreview, "German", false},
      {"start_glossary", JobCommand::StartGlossary, "German", false},
      {"start_polish", JobCommand::StartPolish, "German", false},
      {"start_polish_batch", JobCommand::StartPolishBatch, "German", true},
      {"start_polish_preview", JobCommand::StartPolishPreview, "German", false},
      {"recover_batch", JobCommand::RecoverBatch, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto parsed = engine::parse_command(minimal(c.tag).dump());
    ASSERT_TRUE(parsed) << c.tag << ": " << parsed.error();
    // get_if gives a null pointer when the line parsed to another outcome, so the test can name
    // the tag in its failure where std::get would throw.
    const auto* start = std::get_if<engine::StartJob>(&*parsed);
    ASSERT_NE(start, nullptr) << c.tag;
    EXPECT_EQ(start->request.command, c.command);
    // Checks the opposite direction as well: the parsed command must turn back into the tag it
    // came from.
    EXPECT_EQ(engine::command_tag(c.command), c.tag);
    EXPECT_EQ(start->request.job_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(start->request.target_language, c.language) << c.tag;
    EXPECT_EQ(start->request.batch, c.batch) << c.tag;
  }
}

TEST(ParseCommand, KeysInAnyOrderUnknownKeysIgnoredAndEachCommandsOwnLanguageKey) {
  // Reversed order and an unknown key.
  json reversed = json::object();
  json given = minimal("start");
  given["target"] = "Japanese";
  given["future_option"] = {{"nested", 1}};
  std::vector<std::string> keys;
  for (const auto& item : given.items()) keys.push_back(item.key());
  // The ordered JSON type keeps keys as inserted, so this line begins with future_option and ends
  // with cmd. With the sorting type the keys would come out alphabetically and the reversal would
  // be lost.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed[*k] = given[*k];
  auto parsed = engine::parse_command(reversed.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& request = std::get<engine::StartJob>(*parsed).request;
  EXPECT_EQ(request.target_language, "Japanese");
  EXPECT_EQ(request.model, "gpt-5.4");

  // "start" names its language "target"; the preview's key is not read in its place.
  json other = minimal("start");
  other.erase("target");
  other["target_language"] = "Japanese";
  const auto rejected = engine::parse_command(other.dump());
  // A rejected start counts as a successful parse; the fault is inside the value, not in the error
  // of the result.
  ASSERT_TRUE(rejected);
  EXPECT_EQ(std::get<engine::RejectedStart>(*rejected).error, "invalid \"start\" command: \"target\" is missing");
}

TEST(ParseCommand, WhatTheRowRecordsFromTheFields) {
  json start = minimal("start");
  // Update overwrites keys already there, so glossary_mode changes from "none" to "auto", and adds
  // the others.
  start.update({{"glossary_mode", "auto"}, {"deep_analysis", true}, {"series_seed_epub_id", "0123456789ab"},
                {"review_translation", true}, {"bilingual_mode", false}, {"cost_estimate_usd", 1.25},
                {"chapter_concurrency", 4}, {"epub_id", "abcdefabcdef"}, {"output_path", "/out.epub"}});
  auto parsed = engine::parse_command(start.dump());
  ASSERT_TRUE(parsed);
  const auto& r = std::get<engine::StartJob>(*parsed).request;
  // Each flag is expected from a field set above: an automatic glossary, deep analysis, a series
  // seed and a review. The bilingual field was sent as false and must stay false.
  EXPECT_TRUE(r.journey.glossary && r.journey.voice && r.journey.series && r.journey.reviewer);
  EXPECT_FALSE(r.journey.bilingual);
  // 1.25 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(r.cost_estimate_usd, 1.25);
  EXPECT_EQ(r.epub_id, "abcdefabcdef");
  EXPECT_EQ(r.output_path, "/out.epub");
  EXPECT_EQ(r.glossary_mode, "auto");

  // A glossary run records its fast model; batch comes from its flag.
  json glossary = minimal("start_glossary");
  // The minimal glossary line has neither a model nor a glossary mode, so the model can only come
  // from the fast model key, and the glossary flag has to be set without a mode.
  glossary.update({{"glossary_fast_model", "gemini/gemini-3.1-flash-lite"}, {"batch", true}});
  const auto parsed_glossary = engine::parse_command(glossary.dump());
  const auto& g = std::get<engine::StartJob>(*parsed_glossary).request;
  EXPECT_EQ(g.model, "gemini/gemini-3.1-flash-lite");
  EXPECT_TRUE(g.batch);
  EXPECT_TRUE(g.journey.glossary);
}

TEST(ParseCommand, AStartWhoseFieldsDoNotHoldIsRejectedWithItsJobId) {
  struct Case {
    std::string_view tag;
    std::string key;
    json value;  // null: the key is removed
    std::string error;
  };
  // The concurrency cases share one message for three different faults: below the range, not
  // whole, and one past the top, since 4294967296 is 2 to the power 32. The messages are compared
  // as whole texts, so a change of wording in the parser has to be repeated here.
  const Case cases[] = {
      {"start", "model", nullptr, "invalid \"start\" command: \"model\" is missing"},
      {"start", "target", nullptr, "invalid \"start\" command: \"target\" is missing"},
      {"start", "target", 5, "invalid \"start\" command: \"target\" must be a text"},
      {"start", "deep_analysis", "yes", "invalid \"start\" command: \"deep_analysis\" must be true or false"},
      {"start", "chapter_concurrency", -1,
       "invalid \"start\" command: \"chapter_concurrency\" must be a whole number from 0 to 4294967295"},
      {"start", "chapter_concurrency", 2.5,
       "invalid \"start\" command: \"chapter_concurrency\" must be a whole number from 0 to 4294967295"},
      {"start", "chapter_concurrency", 4294967296LL,
       "invalid \"start\" command: \"chapter_concurrency\" must be a whole number from 0 to 4294967295"},
      {"start", "translate_temperature", "0.7", "invalid \"start\" command: \"translate_temperature\" must be a number"},
      {"start", "chapter_overrides", json{{"c1", 1}},
       "invalid \"start\" command: \"chapter_overrides\" must be an object of true or false values"},
      {"start", "collect_fields", json::array({"names", 3}),
       "invalid \"start\" command: \"collect_fields\" must be a list of texts"},
      {"start_batch", "output_path", nullptr, "invalid \"start_batch\" command: \"output_path\" is missing"},
      {"start_preview", "enable_polish", nullptr, "invalid \"start_preview\" command: \"enable_polish\" is missing"},
      {"start_glossary", "epub_path", nullptr, "invalid \"start_glossary\" command: \"epub_path\" is missing"},
      {"recover_batch", "epub_id", nullptr, "invalid \"recover_batch\" command: \"epub_id\" is missing"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh valid line, so the one changed key is the only possible cause
    // of the rejection.
    json line = minimal(c.tag);
    // A nullptr in the table becomes JSON null and means removal here, so this table cannot
    // express a key that is present with a null value.
    if (c.value.is_null()) line.erase(c.key);
    else line[c.key] = c.value;
    auto parsed = engine::parse_command(line.dump());
    ASSERT_TRUE(parsed) << c.error;
    const auto* rejected = std::get_if<engine::RejectedStart>(&*parsed);
    ASSERT_NE(rejected, nullptr) << c.error;
    EXPECT_EQ(rejected->error, c.error);
    // The id must survive the rejection, because it is what ties the error to a job.
    EXPECT_EQ(rejected->job_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  }
}

TEST(ParseCommand, LinesThatAreNoCommandAreIgnoredWithTheirReason) {
  struct Case {
    std::string line;
    std::string reason;
  };
  // The third line lacks only its closing brace and counts as no JSON object at all. An empty
  // job_id is treated like a missing one, and a start without an id is ignored here, not rejected,
  // even though it also lacks other fields.
  const Case cases[] = {
      {"garbage", "ignoring a line that is not a JSON object"},
      {"[1,2]", "ignoring a line that is not a JSON object"},
      {"{\"cmd\":\"shutdown\"", "ignoring a line that is not a JSON object"},
      {"{}", "ignoring a command object without a \"cmd\" text"},
      {"{\"cmd\":7}", "ignoring a command object without a \"cmd\" text"},
      {"{\"cmd\":\"fly\"}", "ignoring unknown command \"fly\""},
      {"{\"cmd\":\"cancel\"}", "ignoring a \"cancel\" command without a \"job_id\" text"},
      {"{\"cmd\":\"cancel\",\"job_id\":\"\"}", "ignoring a \"cancel\" command without a \"job_id\" text"},
      {"{\"cmd\":\"start\",\"model\":\"gpt-5.4\"}", "ignoring a \"start\" command without a \"job_id\" text"},
  };
  for (const Case& c : cases) {
    auto parsed = engine::parse_command(c.line);
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_EQ(parsed.error(), c.reason) << c.line;
  }
  // The extra key x does not stop a shutdown from being recognised.
  EXPECT_TRUE(std::holds_alternative<engine::Shutdown>(*engine::parse_command("{\"cmd\":\"shutdown\",\"x\":1}")));
  // A cancel takes whatever non-empty text it is given as its job id; it need not look like the
  // ids used above.
  const auto cancel = engine::parse_command("{\"job_id\":\"any text at all\",\"cmd\":\"cancel\"}");
  EXPECT_EQ(std::get<engine::CancelJob>(*cancel).job_id, "any text at all");
}

// All three overrides append to one list, so the order between starts, rejections and cancels can
// be checked, not just the number of each.
struct Recorder final : engine::CommandSink {
  std::vector<std::string> calls;
  void start(const engine::JobRequest& r) override { calls.push_back("start " + r.job_id); }
  void reject(const engine::RejectedStart& r) override { calls.push_back("reject " + r.job_id); }
  void cancel(const std::string& job_id) override { calls.push_back("cancel " + job_id); }
};

TEST(CommandLoop, DispatchesInOrderUntilShutdownOrEndOfInput) {
  // This line keeps the default job id while the good one is renamed to b, so the recorded calls
  // show which line caused them.
  json bad = minimal("start");
  bad.erase("model");
  json good = minimal("start_polish");
  good["job_id"] = "b";
  struct Case {
    std::string input;
    engine::LoopEnd end;
    std::vector<std::string> calls;
  };
  // In the second case the line that is not JSON leaves no call, and the loop carries on with the
  // cancel after it. In the third, the valid start behind the shutdown must not reach the sink, so
  // the list stays empty.
  const Case cases[] = {
      {"", engine::LoopEnd::EndOfInput, {}},
      {good.dump() + "\nnot json\n{\"cmd\":\"cancel\",\"job_id\":\"b\"}\n" + bad.dump() + "\n",
       engine::LoopEnd::EndOfInput,
       {"start b", "cancel b", "reject 0f8fad5b-d9cb-469f-a165-70867728950e"}},
      {"{\"cmd\":\"shutdown\"}\n" + good.dump() + "\n", engine::LoopEnd::Shutdown, {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    // A new sink for each case, so calls from an earlier input cannot leak into the comparison.
    Recorder sink;
    EXPECT_EQ(engine::run_command_loop(in, sink), c.end) << c.input;
    EXPECT_EQ(sink.calls, c.calls) << c.input;
  }
}

}  // namespace
