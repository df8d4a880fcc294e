// The native writer and the engine's reader hold one agreement: every command the core
// writes comes back from the engine's reader with equal values, and the lines keep
// their wire order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "common/contract/engine_commands.hpp"
#include "common/contract/job_end.hpp"
#include "engine/commands.hpp"
#include "lib/dispatcher_table.hpp"

namespace {

using namespace contract;

// Every field set to a value of its own, so a field the reader skipped or misread shows.
struct FillAll {
  // Shared by the number overloads, so neighbouring numbers differ and two swapped fields are
  // noticed. If a double comes first it gets 1.25, and an integer after it gets 2.
  int n = 0;
  // The wire name makes each string its own. The umlaut, line break and quote after it have to
  // survive escaping on the way out and decoding on the way in.
  void operator()(const FieldSpec& f, std::string& v) { v = "v-" + std::string(f.wire) + " \u00fc\n\""; }
  void operator()(const FieldSpec&, bool& v) { v = true; }
  // A quarter is exact in binary, so the value can be compared for equality after its trip through
  // text.
  void operator()(const FieldSpec&, double& v) { v = 0.25 + ++n; }
  void operator()(const FieldSpec&, std::uint32_t& v) { v = static_cast<std::uint32_t>(++n); }
  void operator()(const FieldSpec& f, std::vector<std::string>& v) { v = {std::string(f.wire), "b"}; }
  // The items are JSON texts, not strings: an object, a number and a null. The reader must hand
  // them back with the object's keys in the same order.
  void operator()(const FieldSpec&, JsonList& v) { v.items = {R"({"at":3,"sid":"a"})", "7", "null"}; }
  void operator()(const FieldSpec& f, FlagMap& v) { v = {{std::string(f.wire), true}, {"x", false}}; }
  // Gives the optional a value first and then fills that value through the overload for its type.
  // It calls the same object, so the counter goes on.
  template <class T>
  void operator()(const FieldSpec& f, std::optional<T>& v) {
    (*this)(f, v.emplace());
  }
};

// Only the required fields set; the optional ones stay absent.
struct FillRequired {
  template <class T>
  void operator()(const FieldSpec& f, T& v) {
    // Tells an optional by its has_value member and leaves it untouched. A new FillAll is made for
    // each field, so numbers restart at 1 here; what this filling tests is absence, not mix-ups.
    if constexpr (!requires { v.has_value(); }) FillAll{}(f, v);
  }
};

// Makes one command of type C with every field or only the required ones set. The job id is
// assigned by hand first; a command that is no FieldCommand, and so has no fields to visit, gets
// nothing more.
template <class C>
C filled(bool all) {
  C c;
  c.job_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  if constexpr (FieldCommand<C>) {
    if (all) C::visit(c, FillAll{});
    else C::visit(c, FillRequired{});
  }
  return c;
}

// Writes a command as a line, parses it with the engine and turns the result back into the
// writer's type, so that both can be compared with ==. A failure on either side is reported with
// the line or the error.
EngineCommand read_back(const EngineCommand& written) {
  const auto line = command_line(written);
  EXPECT_TRUE(line) << line.error();
  auto parsed = engine::parse_command(*line);
  EXPECT_TRUE(parsed) << *line << ": " << parsed.error();
  // The engine's start request holds the command in a variant of its own; visiting it lifts
  // whichever command is inside into the wider EngineCommand.
  if (auto* start = std::get_if<engine::StartJob>(&*parsed)) {
    return std::visit([](const auto& c) { return EngineCommand(c); }, start->request.line);
  }
  if (auto* cancel = std::get_if<engine::CancelJob>(&*parsed)) return CancelCommand{cancel->job_id};
  if (std::holds_alternative<engine::Shutdown>(*parsed)) return ShutdownCommand{};
  // What remains is a start the engine refused. The failure is recorded here, and the return after
  // it only satisfies the signature.
  ADD_FAILURE() << *line << " was rejected: " << std::get<engine::RejectedStart>(*parsed).error;
  return ShutdownCommand{};
}

TEST(EngineContract, EveryCommandReadBackByTheEngineEqualsWhatTheCoreWrote) {
  const auto each = [](bool all) {
    return std::vector<EngineCommand>{
        filled<StartCommand>(all),        filled<StartBatchCommand>(all),         filled<StartPreviewCommand>(all),
        filled<StartGlossaryCommand>(all), filled<StartPolishCommand>(all),       filled<StartPolishBatchCommand>(all),
        filled<StartPolishPreviewCommand>(all), filled<RecoverBatchCommand>(all), filled<CancelCommand>(all),
        ShutdownCommand{}};
  };
  // The second round shows that a field left out by the writer comes back absent and not as a
  // default value.
  for (const bool all : {true, false}) {
    const auto commands = each(all);
    // Ties the list above to the variant: a command type added to EngineCommand but not to the
    // list fails here and cannot go untested.
    ASSERT_EQ(commands.size(), std::variant_size_v<EngineCommand>);
    for (const EngineCommand& written : commands) {
      EXPECT_EQ(read_back(written), written) << command_tag(written) << (all ? " (every field)" : " (required only)");
    }
  }
}

TEST(EngineContract, LinesKeepTheWireOrderAndLeaveAbsentFieldsOut) {
  StartCommand full{.job_id = "j", .target = "de", .model = "m", .glossary_mode = "auto", .polish_mode = "off",
                    .polish_intensity = "light"};
  // The fields are set in another order than they are written. chapter_concurrency is assigned
  // before translate_temperature but comes after it on the line, because the order comes from the
  // command and not from the assignments.
  full.epub_id = "0123456789ab";
  full.polish_custom_instructions = "line one\nsay \"hi\" \u00fcber";
  full.chapter_concurrency = 4;
  full.translate_temperature = 0.1;
  full.chapter_overrides = FlagMap{{"c1", true}};
  // These texts go into the line as JSON: the 7 appears without quotes, and the object keeps "sid"
  // before "at".
  full.resplit_boundaries = JsonList{{R"({"sid":"a","at":3})", "7"}};
  full.collect_fields = std::vector<std::string>{"title"};
  full.cost_estimate_usd = 1.25;
  struct Case {
    EngineCommand command;
    std::string line;
  };
  // The first case shows which fields are written even when empty: the job id and both custom
  // instructions appear as "". Optional fields without a value do not appear at all, as the two
  // recover_batch lines show with and without a model. A plain bool is written when false.
  const Case cases[] = {
      {StartCommand{.job_id = "", .target = "de", .model = "m", .glossary_mode = "auto", .polish_mode = "off",
                    .polish_intensity = "light"},
       R"({"cmd":"start","job_id":"","target":"de","model":"m","glossary_mode":"auto","polish_mode":"off",)"
       R"("polish_intensity":"light","polish_custom_instructions":"","translate_custom_instructions":""})"},
      {full,
       R"({"cmd":"start","job_id":"j","epub_id":"0123456789ab","target":"de","model":"m","glossary_mode":"auto",)"
       R"("polish_mode":"off","polish_intensity":"light","polish_custom_instructions":"line one\nsay \"hi\" )"
       "\u00fcber"
       R"(","translate_custom_instructions":"","translate_temperature":0.1,"chapter_concurrency":4,)"
       R"("chapter_overrides":{"c1":true},"resplit_boundaries":[{"sid":"a","at":3},7],"collect_fields":["title"],)"
       R"("cost_estimate_usd":1.25})"},
      {StartBatchCommand{.job_id = "j", .target = "de", .model = "m", .glossary_mode = "off", .output_path = "/o.epub",
                         .cost_estimate_usd = 2.5},
       R"({"cmd":"start_batch","job_id":"j","target":"de","model":"m","glossary_mode":"off","output_path":"/o.epub",)"
       R"("cost_estimate_usd":2.5})"},
      {StartPreviewCommand{.job_id = "j", .target_language = "de", .model = "m", .enable_polish = true},
       R"({"cmd":"start_preview","job_id":"j","target_language":"de","model":"m","enable_glossary":false,)"
       R"("enable_voice_analysis":false,"enable_polish":true})"},
      {StartGlossaryCommand{.job_id = "j", .epub_path = "/b.epub", .target = "de", .batch = true},
       R"({"cmd":"start_glossary","job_id":"j","epub_path":"/b.epub","target":"de","batch":true})"},
      {StartPolishCommand{.job_id = "j", .epub_id = "e", .target_language = "de", .model = "m", .intensity = "light",
                          .chapter_concurrency = 2, .cost_estimate_usd = 0.75},
       R"({"cmd":"start_polish","job_id":"j","epub_id":"e","target_language":"de","model":"m","intensity":"light",)"
       R"("custom_instructions":"","chapter_concurrency":2,"cost_estimate_usd":0.75})"},
      {StartPolishBatchCommand{.job_id = "j", .epub_id = "e", .target_language = "de", .model = "m",
                               .intensity = "light", .output_path = "/p.epub", .cost_estimate_usd = 0.5},
       R"({"cmd":"start_polish_batch","job_id":"j","epub_id":"e","target_language":"de","model":"m",)"
       R"("intensity":"light","custom_instructions":"","output_path":"/p.epub","cost_estimate_usd":0.5})"},
      {StartPolishPreviewCommand{.job_id = "j", .epub_id = "0123456789ab", .target_language = "fr", .model = "m",
                                 .intensity = "light", .polish_temperature = 0.5},
       R"({"cmd":"start_polish_preview","job_id":"j","epub_id":"0123456789ab","target_language":"fr","model":"m",)"
       R"("intensity":"light","custom_instructions":"","polish_temperature":0.5})"},
      {RecoverBatchCommand{"j", "0123456789ab", std::nullopt},
       R"({"cmd":"recover_batch","job_id":"j","epub_id":"0123456789ab"})"},
      {RecoverBatchCommand{"j", "0123456789ab", "m2"},
       R"({"cmd":"recover_batch","job_id":"j","epub_id":"0123456789ab","model":"m2"})"},
      {CancelCommand{"j"}, R"({"cmd":"cancel","job_id":"j"})"},
      {ShutdownCommand{}, R"({"cmd":"shutdown"})"},
  };
  // Compares the text and not the parsed values, because order and omission would be lost in
  // parsing.
  for (const Case& c : cases) EXPECT_EQ(command_line(c.command).value(), c.line);
}

// JSON has no way to write NaN, and the byte 0xFF cannot occur in UTF-8. Both have to end in an
// error, so that no altered value or broken line reaches the engine.
TEST(EngineContract, ValuesWithoutAJsonFormAreRefusedNotWritten) {
  StartCommand nan{.target = "de", .model = "m"};
  nan.translate_temperature = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(command_line(nan).error(), testing::StartsWith("JSON serialization failed: "));
  EXPECT_THAT(command_line(CancelCommand{"\xFF"}).error(), testing::StartsWith("JSON serialization failed: "));
}

// The page's arguments of each launch command are its fields' camelCase names, in the
// same order, with the same types: the dispatcher table is made from the contract.
TEST(EngineContract, LaunchCommandParametersAreTheFieldLists) {
  struct Case {
    std::string_view command;
    std::span<const FieldSpec> fields;
  };
  // The names are those the page calls, which can differ from the wire: StartCommand is
  // "start_translation" here and "start" in its line. CancelCommand and ShutdownCommand are not in
  // this table.
  const Case cases[] = {
      {"start_translation", StartCommand::fields},       {"start_batch_translation", StartBatchCommand::fields},
      {"start_preview_chapter", StartPreviewCommand::fields}, {"start_glossary", StartGlossaryCommand::fields},
      {"start_polish", StartPolishCommand::fields},      {"start_polish_batch", StartPolishBatchCommand::fields},
      {"start_polish_preview", StartPolishPreviewCommand::fields}, {"recover_batch", RecoverBatchCommand::fields},
  };
  const lib::CommandIndex index(lib::application_commands());
  for (const Case& c : cases) {
    const lib::CommandSpec* spec = index.find(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    // Equal sizes must be certain before the loop uses one index for both lists. Comparing
    // position by position also checks the order.
    ASSERT_EQ(spec->params.size(), c.fields.size()) << c.command;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(spec->params[i].key, c.fields[i].page) << c.command;
      // The table says what may be left out and the contract what must be there, hence the
      // negation.
      EXPECT_EQ(spec->params[i].optional, !c.fields[i].required) << c.command << " " << c.fields[i].page;
      // camelCase of the wire key, as the page names its arguments.
      std::string camel;
      bool up = false;
      for (const char ch : c.fields[i].wire) {
        // An underscore is dropped and the letter after it is raised, so "chapter_concurrency"
        // becomes "chapterConcurrency". The arithmetic works for lower-case ASCII letters only, so
        // a wire name must have one after each underscore.
        if (ch == '_') up = true;
        else camel.push_back(up ? static_cast<char>(ch - 'a' + 'A') : ch), up = false;
      }
      EXPECT_EQ(camel, c.fields[i].page) << c.command;
    }
  }
}

// The engine's line of an end it could not write comes back whole; any other line of its
// output is none of it.
TEST(UnrecordedEndLine, RoundTripsAndNothingElseReadsAsOne) {
  // The message holds quotes and a letter outside ASCII, to show that the line escapes the first
  // and keeps the second as it is.
  const UnrecordedEnd end{"job-1", "database or disk is full: \"/d/state.db\" \u00fc", true};
  const std::string line = unrecorded_end_line(end);
  // The exact text is fixed because two programs depend on it: the prefix, one space, then the
  // object with its keys in this order.
  EXPECT_EQ(line, R"(TARNO-UNRECORDED {"job_id":"job-1","error":"database or disk is full: \"/d/state.db\" ü",)"
                  R"("disk_full":true})");
  const auto back = parse_unrecorded_end_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->job_id, end.job_id);
  EXPECT_EQ(back->error, end.error);
  EXPECT_EQ(back->disk_full, end.disk_full);
  // A line counts only if it starts with the exact prefix, so lower case or a leading space is
  // enough to refuse it. After the prefix there must be an object with all three fields in their
  // right types: a missing disk_full, a number as the job id or "yes" for a bool gives no result.
  for (const char* other : {
           "ready",
           "TARNO-UNRECORDED ",
           "TARNO-UNRECORDED [1]",
           R"(TARNO-UNRECORDED {"job_id":"j","error":"e"})",
           R"(TARNO-UNRECORDED {"job_id":7,"error":"e","disk_full":false})",
           R"(TARNO-UNRECORDED {"job_id":"j","error":"e","disk_full":"yes"})",
           R"(tarno-unrecorded {"job_id":"j","error":"e","disk_full":false})",
           R"( TARNO-UNRECORDED {"job_id":"j","error":"e","disk_full":false})",
           R"(TARNO-PROGRESS {"phase":"ocr","done":3,"total":10})",
       })
    EXPECT_FALSE(parse_unrecorded_end_line(other)) << other;
}

}  // namespace
