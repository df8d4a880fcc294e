// The command table, name lookup and the reading of parameters.
#include "lib/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_router.hpp"
#include "lib/dispatcher_runtime.hpp"

namespace {

using dispatcher_calls::route;
using lib::Answer;
using lib::CommandKind;
using lib::ParamType;

// The application's commands by kind, as the page knows them.
const std::vector<std::string_view> kSync = {
    "set_quit_prompt", "ui_flag_get", "ui_flag_set", "ui_pref_get_num", "ui_pref_set_num", "set_dock_progress",
    "ereader_send_status", "stop_ereader_send"};
// The list a name stands in is the kind the table must give it, so changing a command's kind means
// moving its name to another list.
const std::vector<std::string_view> kAsync = {
    "reveal_in_finder", "notify_job_done", "toggle_devtools", "test_key", "test_custom_endpoint", "cancel_job",
    "subscribe_progress", "recover_batch", "assess_epub", "assess_book", "convert_pdf", "pile", "calibre_books",
    "calibre_cover", "fetch_article", "resplit_book", "get_chapter_detection", "start_translation",
    "start_batch_translation", "start_preview_chapter", "get_book_cover", "delete_book", "start_glossary",
    "save_glossary", "audit_glossary_names", "count_glossary_occurrences", "start_polish", "start_polish_batch",
    "start_polish_preview", "assess_polishable_book", "get_polish_comparison", "export_bilingual",
    "save_chapter_edits", "save_book_edits", "clear_book_edits", "count_book_edits", "paragraph_action",
    "rebuild_epub", "get_source_preview", "edit_source", "structure_pass", "export_source", "proof_dismiss_flags",
    "kepub_convert", "start_ereader_send"};
// A new command must be added to one of the three lists, and the two totals of 104 in the first
// test raised with it.
const std::vector<std::string_view> kBlocking = {
    "get_job_status", "get_batch_progress", "get_glossary_chain_progress", "get_finalized_batches",
    "get_active_batch_job", "get_active_glossary_chain", "mark_batch_seen", "get_interrupted_jobs",
    "list_active_runs", "dismiss_interrupted_job", "get_recent_job_id", "get_key_statuses", "save_key", "clear_key",
    "get_gemini_tier", "ensure_gemini_tier", "get_account_balance", "get_manual_balance", "set_manual_balance",
    "get_custom_endpoint", "save_custom_endpoint", "get_live_polish_diff", "get_live_chapter_pair",
    "cancel_convert_pdf", "read_epub_language", "read_epub_stats", "read_picture_data_url", "discard_preview", "get_preview_content",
    "get_translate_prompt", "save_preview_copy", "list_library", "get_stats", "get_book_details", "set_book_rating",
    "clear_book_rating", "get_critic_log", "get_exchange_log", "get_glossary", "get_glossary_occurrences",
    "get_preview_glossary", "list_series_seeds", "get_series_merge", "get_polish_preview_content",
    "get_polishable_books", "get_polish_prompt", "read_chapter_images", "fetch_news", "fetch_provider_status",
    "get_bug_report", "save_bug_report"};

// A router over the application's commands as they stand, without a run time: every
// call is answered before route() returns.
lib::Router application_router() {
  // Empty Services mean no window shell, no managed states and no run time. A body that needs one
  // of the first two fails with a text that says so, and the tests below use that text as proof
  // that the body was reached.
  auto app = std::make_shared<lib::Dispatcher>(lib::application_command_set(), lib::Services{});
  return lib::Router(app, nullptr);
}

TEST(CommandTable, EveryCommandResolvesWithItsKindAndNothingElseDoes) {
  const lib::CommandIndex index(lib::application_commands());
  struct Group {
    // A reference is enough, since the lists live as long as the program and the groups only as
    // long as the loop.
    const std::vector<std::string_view>& names;
    CommandKind kind;
  };
  std::size_t total = 0;
  for (const Group& group : {Group{kSync, CommandKind::sync}, Group{kAsync, CommandKind::async},
                             Group{kBlocking, CommandKind::blocking}}) {
    for (const std::string_view name : group.names) {
      const lib::CommandSpec* spec = index.find(name);
      // Stops the test at an unknown name, because the next line reads through the pointer.
      ASSERT_NE(spec, nullptr) << name;
      EXPECT_EQ(spec->kind, group.kind) << name;
    }
    total += group.names.size();
  }
  // The two totals together rule out extra commands. The loop shows that each listed name is in
  // the table; 8 synchronous, 45 asynchronous and 51 blocking names make 104, and a table of the
  // same size has no room for others. This holds as long as no name is listed twice.
  EXPECT_EQ(total, 104u);
  EXPECT_EQ(lib::application_commands().size(), 104u);
}

TEST(CommandTable, NamesOfLengthsWithoutCommandsMissWithoutAnyComparison) {
  const lib::CommandIndex index(lib::application_commands());
  // The lengths cover an empty name, the gap from 5 to 7 between "pile" and the next longer names,
  // and values past the longest name, which has 27 characters. An empty group means that there is
  // no candidate to compare with.
  for (const std::size_t length : {0, 1, 3, 5, 6, 7, 28, 40}) {
    EXPECT_TRUE(index.group(length).empty()) << length;
    EXPECT_EQ(index.find(std::string(length, 'a')), nullptr);
  }
  std::size_t largest = 0;
  for (std::size_t length = 4; length <= 27; ++length) {
    // Lengths 5, 6 and 7 were found empty above; the other lengths from 4 to 27 must each have at
    // least one command.
    if (length >= 5 && length <= 7) continue;
    EXPECT_FALSE(index.group(length).empty()) << length;
    largest = std::max(largest, index.group(length).size());
  }
  // Length 15 has the fullest group, with 12 names, so no length offers more than 12 candidates.
  // Adding or renaming a command can change these figures.
  EXPECT_EQ(largest, index.group(15).size());
  EXPECT_EQ(largest, 12u);
}

TEST(CommandTable, KeysAreTheCamelCaseOfTheirSnakeNames) {
  for (const auto& spec : lib::application_commands()) {
    for (const auto& param : spec.params) {
      // The check is on form: "jobId" passes, while "job_id" fails here and "JobId" on the next
      // line.
      EXPECT_EQ(param.key.find('_'), std::string_view::npos) << spec.name << " " << param.key;
      // The cast is needed because std::islower is undefined for negative values, which a plain
      // char can hold. front() relies on the key not being empty.
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(param.key.front()))) << spec.name << " " << param.key;
    }
  }
}

TEST(Dispatch, NamesMatchOnlyExactlyAndMissesNameTheCallAsSent) {
  const lib::Router router = application_router();
  struct Case {
    std::string name;
    Answer expected;
  };
  // Only the exact "pile" gets as far as its parameters and fails there. Another case, an added
  // letter, a trailing space, a cut-off name and an empty one are not found. The name is quoted
  // untouched, which is why "pile " leaves two spaces before "not found".
  const Case cases[] = {
      {"pile", {Answer::Kind::failed, "invalid args `action` for command `pile`: command pile missing required key action"}},
      {"Pile", {Answer::Kind::not_found, "Command Pile not found"}},
      {"piles", {Answer::Kind::not_found, "Command piles not found"}},
      {"pile ", {Answer::Kind::not_found, "Command pile  not found"}},
      {"ui_flag_ge", {Answer::Kind::not_found, "Command ui_flag_ge not found"}},
      {"", {Answer::Kind::not_found, "Command  not found"}},
  };
  for (const Case& c : cases) {
    const Answer answer = route(router, c.name, "{}");
    EXPECT_EQ(answer.kind, c.expected.kind) << c.name;
    EXPECT_EQ(answer.text, c.expected.text) << c.name;
  }
}

TEST(Dispatch, ParametersAreReadInOrderWithTheExactTexts) {
  const lib::Router router = application_router();
  // This failure comes from the body, so for the cases that expect it the parameters must have
  // been read without complaint.
  const std::string kDockWithoutShell = "command set_dock_progress failed: no window shell in this context";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  // Reading stops at the first parameter that doesn't fit, in the order of the table: "{}" sent to
  // "ui_flag_set" names only "name", although "value" is missing too. An optional key such as
  // "percent" may be absent or null, and keys that the command doesn't know are ignored.
  const Case cases[] = {
      {"ui_flag_get", "{}",
       "invalid args `name` for command `ui_flag_get`: command ui_flag_get missing required key name"},
      {"ui_flag_set", R"({"name":"x"})",
       "invalid args `value` for command `ui_flag_set`: command ui_flag_set missing required key value"},
      {"ui_flag_set", "{}",
       "invalid args `name` for command `ui_flag_set`: command ui_flag_set missing required key name"},
      {"set_dock_progress", R"({"percent":50})",
       "invalid args `running` for command `set_dock_progress`: command set_dock_progress missing required key "
       "running"},
      {"set_dock_progress", R"({"running":true,"percent":"x"})",
       "invalid args `percent` for command `set_dock_progress`: invalid type: string \"x\", expected a number"},
      // Reading succeeds; the body runs and finds no window shell in this router.
      {"set_dock_progress", R"({"running":true})", kDockWithoutShell},
      {"set_dock_progress", R"({"running":true,"percent":null})", kDockWithoutShell},
      {"set_dock_progress", R"({"running":false,"percent":3,"other":[1]})", kDockWithoutShell},
      // Null is no value for a required key, whatever the key.
      {"ui_flag_get", R"({"name":null})",
       "invalid args `name` for command `ui_flag_get`: invalid type: null, expected a string"},
      // An asynchronous command reads with the same rule.
      {"get_job_status", R"({"job_id":"x"})",
       "invalid args `jobId` for command `get_job_status`: command get_job_status missing required key jobId"},
      // A command without parameters never looks at its body: it runs, and finds no
      // managed states in this router.
      {"ereader_send_status", "not json at all", "command ereader_send_status failed: no managed states in this context"},
      {"ui_flag_get", "{\"name\":", ""},
  };
  for (const Case& c : cases) {
    const Answer answer = route(router, c.name, c.body);
    // Each case fails, even those with good parameters, because the router has no services. What
    // tells them apart is the text.
    EXPECT_EQ(answer.kind, Answer::Kind::failed) << c.body;
    // An empty expected text marks the body that is not valid JSON. The details after the prefix
    // come from the parser, so only the prefix is compared.
    if (c.expected.empty()) {
      EXPECT_THAT(answer.text, testing::StartsWith("invalid JSON body for command `ui_flag_get`: ")) << c.body;
    } else {
      EXPECT_EQ(answer.text, c.expected) << c.body;
    }
  }
}

TEST(Dispatch, EachTypeAcceptsItsJsonAndNamesWhatItFound) {
  struct Case {
    ParamType type;
    std::string value;  // JSON
    std::string reason; // empty: accepted
  };
  // A value of the right JSON type but outside the range is an "invalid value", another type is an
  // "invalid type". For whole numbers the limit is 4294967295, the largest unsigned 32-bit
  // integer, so one more is refused as a value and 2.5 as a type. In lists and maps the text names
  // the element that didn't fit: ["a",false] is refused for its false, not as a list.
  const Case cases[] = {
      {ParamType::text, R"("")", ""},
      {ParamType::text, "5", "invalid type: integer `5`, expected a string"},
      {ParamType::flag, "true", ""},
      {ParamType::flag, R"("true")", "invalid type: string \"true\", expected a boolean"},
      {ParamType::number, "-2.5", ""},
      {ParamType::number, "[]", "invalid type: sequence, expected a number"},
      {ParamType::whole, "4294967295", ""},
      {ParamType::whole, "4294967296", "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {ParamType::whole, "-1", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {ParamType::whole, "2.5", "invalid type: floating point `2.5`, expected an unsigned 32-bit integer"},
      {ParamType::text_list, R"(["a","b"])", ""},
      {ParamType::text_list, R"(["a",false])", "invalid type: boolean `false`, expected a string"},
      {ParamType::flag_map, R"({"c1":true})", ""},
      {ParamType::flag_map, R"({"c1":1})", "invalid type: integer `1`, expected a boolean"},
      {ParamType::any, "null", ""},
      {ParamType::any_list, R"([1,"x",{}])", ""},
      {ParamType::any_list, "{}", "invalid type: map, expected a list"},
      {ParamType::record, R"({"a":1})", ""},
      {ParamType::record, R"("x")", "invalid type: string \"x\", expected struct Strings"},
      {ParamType::channel, R"({"__TARNO_CHANNEL__":7})", ""},
      {ParamType::channel, "7", "invalid type: integer `7`, expected a channel"},
  };
  for (const Case& c : cases) {
    // The type name "Strings" is given in each case but shows only in the text for a record, as
    // "expected struct Strings".
    const lib::ParamSpec spec{"value", c.type, false, "Strings"};
    // The value is placed into the body as raw JSON, so "5" gives {"value":5} and a string must
    // bring its own quotes.
    auto args = lib::Arguments::parse(R"({"value":)" + c.value + "}", "cmd");
    ASSERT_TRUE(args) << c.value;
    const auto read = lib::read_param(spec, *args, "cmd");
    if (c.reason.empty()) {
      EXPECT_TRUE(read) << c.value << ": " << (read ? "" : read.error());
    } else {
      // Stops here if the value was accepted, since there would be no error to read on the next
      // line.
      ASSERT_FALSE(read) << c.value;
      EXPECT_EQ(read.error(), "invalid args `value` for command `cmd`: " + c.reason);
    }
  }
}

TEST(Dispatch, MemberTextIsTheValueAsSent) {
  struct Case {
    std::string body;
    std::string key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"strings": {"title":"a","title":"b"}, "x": 1})", "strings", R"({"title":"a","title":"b"})"},
      {R"({"a":"}\"{","strings":[1, [2]] })", "strings", "[1, [2]]"},
      {R"({"strings":1,"strings":true})", "strings", "true"},
      {R"({"str\u0069ngs":null})", "strings", "null"},
      {R"({"other":{"strings":1}})", "strings", std::nullopt},
      {R"([1])", "strings", std::nullopt},
  };
  for (const Case& c : cases) {
    auto args = lib::Arguments::parse(c.body, "cmd");
    // Parsing succeeds for the array [1] as well; that it has no members shows only in the lookup,
    // which then gives no text.
    ASSERT_TRUE(args) << c.body;
    const auto text = args->member_text(c.key);
    // No text and the text "null" are different results: the first means that the key is absent,
    // the second that it was sent with null as its value.
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.body;
  }
}

}  // namespace
