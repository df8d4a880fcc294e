// Hostile argument bodies against every command: the process survives, the call is
// refused with 400, and nothing the body carried comes back or reaches a log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dispatcher_calls.hpp"
#include "lib/call_log.hpp"
#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace {

using dispatcher_calls::route;
using lib::Answer;

// Text the hostile bodies carry. Finding it in an answer, on stderr or in the call log means that
// input was quoted back.
constexpr std::string_view kMarker = "sk-MARKER-7f3a";

// Balanced brackets, so the text is valid JSON and only its depth is at fault: a depth of 2 gives
// "[[]]".
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The value is a function so that the large texts are built only when a call needs them. A plain
// function pointer accepts only lambdas without captures.
struct Abuse {
  std::string what;
  std::string (*value)();  // the member's raw JSON text
};

// The last three are broken in different ways: half of a surrogate pair, a control character that
// JSON allows only when escaped, and a string that is never closed.
const Abuse kAbuses[] = {
    {"an array nested 100,000 deep", [] { return deep_array(100'000); }},
    {"objects nested 100,000 deep",
     [] {
       std::string text;
       for (int i = 0; i < 100'000; ++i) text += R"({"a":)";
       return text + "1" + std::string(100'000, '}');
     }},
    {"a lone surrogate before the marker", [] { return fmt::format(R"("\ud800{}")", kMarker); }},
    {"a raw line break inside the marker", [] { return fmt::format("\"{}\n{}\"", kMarker, kMarker); }},
    {"malformed JSON carrying the marker", [] { return fmt::format(R"("{})", kMarker); }},
};

// The order of members matters. The folder comes first because the variables hold paths in it, and
// the variables are set before the states, the runtime and the dispatchers are built, so that
// data, database and call log all land in the temporary folder.
struct Everything {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  testsupport::ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "state.db").string()};
  testsupport::ScopedEnv log{std::string(lib::kCallLogEnv), (dir.path() / "calls.jsonl").string()};
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::ManagedStates states;
  lib::Runtime runtime{2, 2};
  lib::Router router{
      std::make_shared<lib::Dispatcher>(lib::application_command_set(), lib::Services{shell, &states, &runtime}),
      std::make_shared<lib::Dispatcher>(lib::plugin_command_set(), lib::Services{shell, &states, &runtime})};
};

TEST(DispatcherAbuse, EveryParameterOfEveryCommandRefusesHostileBodiesWithoutQuotingThem) {
  Everything e;
  testing::internal::CaptureStderr();
  std::size_t calls = 0;
  // Walks the command tables themselves, so a command or parameter added there is tested without a
  // change here.
  for (const lib::CommandTable table : {lib::application_commands(), lib::plugin_commands()}) {
    for (const auto& spec : table) {
      for (const auto& param : spec.params) {
        for (const Abuse& abuse : kAbuses) {
          // Only one parameter is filled in for each call, giving a body such as
          // {"name":[[[...]]]}. A command with three parameters therefore gets fifteen calls, five
          // bodies for each.
          const std::string body = fmt::format(R"({{"{}":{}}})", param.key, abuse.value());
          const Answer answer = route(e.router, std::string(spec.name), body);
          ++calls;
          EXPECT_EQ(answer.http_status(), 400) << spec.name << " " << param.key << ": " << abuse.what;
          EXPECT_EQ(answer.text.find(kMarker), std::string::npos)
              << spec.name << " " << param.key << ": " << abuse.what << "\n" << answer.text;
          // The nested bodies carry no marker, so the length catches them: an answer that echoed
          // the 200,000 brackets of the array would be far over the limit.
          EXPECT_LT(answer.text.size(), 400u) << spec.name << ": " << abuse.what;
        }
      }
    }
  }
  // Guards against loops that pass because they had little to do. At five bodies for each
  // parameter, this needs more than 100 parameters.
  EXPECT_GT(calls, 500u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(kMarker), std::string::npos) << err.substr(0, 2000);
  // Read after the last answer has arrived. The file is the one named by the environment variable
  // set in Everything.
  EXPECT_EQ(testsupport::read_file(e.dir.path() / "calls.jsonl").find(kMarker), std::string::npos);
}

TEST(DispatcherAbuse, KeyBearingCommandsNameTheArgumentNeverItsValue) {
  Everything e;
  struct Case {
    std::string command, body, answer;
  };
  // The second half of a surrogate pair with no first half before it. The raw string keeps the
  // escape for the JSON reader to find.
  const std::string surrogate = fmt::format(R"("\udc00{}")", kMarker);
  const Case cases[] = {
      {"save_key", fmt::format(R"({{"provider":"openai","key":{}}})", surrogate),
       "invalid args `key` for command `save_key`: the value is not valid JSON text"},
      {"test_key", fmt::format("{{\"provider\":\"openai\",\"key\":\"{}\n\"}}", kMarker),
       "invalid args `key` for command `test_key`: the value is not valid JSON text"},
      {"test_custom_endpoint", fmt::format(R"({{"baseUrl":"http://127.0.0.1:1","apiKey":{}}})", surrogate),
       "invalid args `apiKey` for command `test_custom_endpoint`: the value is not valid JSON text"},
      // Cut off inside the key: the reader stops at the end of the text, still in the value.
      {"save_key", fmt::format(R"({{"provider":"openai","key":"{})", kMarker),
       "invalid args `key` for command `save_key`: the value is not valid JSON text"},
      // A wrong type names the kind found, not the value.
      {"save_key", fmt::format(R"({{"provider":"{}","key":7}})", kMarker),
       "invalid args `key` for command `save_key`: invalid type: integer, expected a string"},
      {"save_key", fmt::format(R"({{"provider":["{}"],"key":"k"}})", kMarker),
       "invalid args `provider` for command `save_key`: invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    // The full text is compared, not just searched for the marker. In the last two rows the marker
    // sits in the provider, so the message must leave out that value as well.
    const Answer answer = route(e.router, c.command, c.body);
    EXPECT_EQ(answer.http_status(), 400) << c.body;
    EXPECT_EQ(answer.text, c.answer) << c.body;
  }
}

TEST(DispatcherAbuse, ADeepBodyIsRefusedByItsDepthAndOrdinaryNestingPasses) {
  Everything e;
  // The object itself counts as one level, so this is 301 levels against a limit of 256. The call
  // with 200 makes 201, gets past the depth check and fails on the type instead.
  EXPECT_EQ(route(e.router, "ui_flag_get", fmt::format(R"({{"name":{}}})", deep_array(300))).text,
            "invalid JSON body for command `ui_flag_get`: nested deeper than 256 levels");
  // Brackets inside strings are text, not nesting.
  const std::string in_text = fmt::format(R"({{"name":"{}"}})", deep_array(1000));
  // The thousand brackets are simply the name of a flag that was never set, hence "false".
  EXPECT_EQ(route(e.router, "ui_flag_get", in_text).text, "false");
  EXPECT_THAT(route(e.router, "ui_flag_get", fmt::format(R"({{"name":{}}})", deep_array(200))).text,
              testing::HasSubstr("invalid type: sequence, expected a string"));
}

TEST(DispatcherAbuse, DepthScanCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  // Depth equal to the limit still passes. In the row with an escaped quote the string goes on and
  // its brackets do not count. In the row with an escaped backslash the quote does close the
  // string, and the brackets after it reach level 3. Surplus closing brackets must not wrap the
  // count below zero, and unclosed ones count as soon as they open.
  const Case cases[] = {
      {"[[1]]", 2, false},
      {"[[[1]]]", 2, true},
      {R"({"a":{"b":[]}})", 3, false},
      {R"({"a":{"b":[[]]}})", 3, true},
      {R"(["[[[[", "\"[[["])", 1, false},
      {R"(["\\", [[]]])", 2, true},
      {"]]]]][[", 2, false},
      {"[[[", 2, true},
  };
  for (const Case& c : cases) EXPECT_EQ(lib::nested_deeper_than(c.text, c.limit), c.deeper) << c.text;
}

}  // namespace
