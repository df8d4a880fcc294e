// Where and in which order commands run, what reaches the page when a body fails,
// registration of bodies, and channels.
#include "lib/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/thread_name.hpp"
#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace {

using dispatcher_calls::Answers;
using dispatcher_calls::make_call;
using lib::Answer;
using lib::CommandContext;
using lib::ParamType;
using lib::Reply;
using lib::Result;
using nlohmann::ordered_json;
using testing::ElementsAre;

// A test table with one command of each kind and shape.
constexpr lib::ParamSpec kTag[] = {{"tag", ParamType::text}};
// The third field marks a parameter as optional, the fourth is the type name that error texts
// quote. With false here, a call must send "strings".
constexpr lib::ParamSpec kStrings[] = {{"strings", ParamType::record, false, "Strings"}};
constexpr lib::ParamSpec kWhereOpt[] = {{"where", ParamType::text, true}};
// Commands(kTable) starts without bodies, and a test adds those it needs. No test gives "missing"
// a body, so it stands for a command that is in the table but can't run yet.
constexpr lib::CommandSpec kTable[] = {
    {"sync_where", 0, lib::CommandKind::sync, {}},
    {"async_where", 0, lib::CommandKind::async, {}},
    {"blocking_where", 0, lib::CommandKind::blocking, {}},
    {"tagged", 0, lib::CommandKind::async, kTag},
    {"record", 0, lib::CommandKind::sync, kStrings},
    {"optional", 0, lib::CommandKind::async, kWhereOpt},
    {"missing", 0, lib::CommandKind::async, kTag},
};

// A thread without a name answers "unnamed". That matches neither "caller" nor the "async-"
// prefix, so it can't be mistaken for either of them.
Result thread_here() { return ordered_json(util::thread_name().value_or("unnamed")); }

// Member order matters: runtime is built before dispatcher, which is handed its address, and is
// destroyed after this shared_ptr has been released.
struct Fixture {
  lib::Runtime runtime{2, 2};
  std::shared_ptr<lib::Dispatcher> dispatcher;
  Answers answers;

  explicit Fixture(lib::Commands commands, std::shared_ptr<platform::Shell> shell = nullptr)
      : dispatcher(std::make_shared<lib::Dispatcher>(std::move(commands),
                                                     lib::Services{std::move(shell), nullptr, &runtime})) {}

  // ASSERT_TRUE leaves only this helper when it fails; the test goes on. A true result means that
  // the call was taken, not that it succeeded: a call to a command without a body also passes here
  // and gets its failure as the answer. The tag may stay empty when a test waits for a single
  // answer.
  void call(std::string name, std::string body, std::string tag = {}) {
    auto c = make_call(std::move(name), std::move(body), answers.respond(std::move(tag)));
    ASSERT_TRUE(dispatcher->invoke_handler(c));
  }
};

std::vector<std::string> tags_in_arrival_order(const std::vector<Answers::Arrival>& arrivals) {
  std::vector<std::string> tags;
  for (const auto& a : arrivals) tags.push_back(a.tag);
  return tags;
}

// The answer callback runs inside invoke_handler on the calling thread, which is why answered_on
// needs no lock and can be read on the next line.
TEST(DispatchRun, SynchronousCallsAreAnsweredInOrderBeforeDispatchReturns) {
  Fixture f(lib::test_command_set());
  std::thread::id answered_on;
  for (const char* tag : {"first", "second"}) {
    // The tag is captured by value because it changes with each round of the loop, while f and
    // answered_on outlive both calls.
    auto c = make_call("test:echo", fmt::format(R"({{"value":"{}"}})", tag), [&, tag](Answer a) {
      answered_on = std::this_thread::get_id();
      f.answers.respond(tag)(std::move(a));
    });
    ASSERT_TRUE(f.dispatcher->invoke_handler(c));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
  }
  const auto arrivals = f.answers.wait(2);
  EXPECT_THAT(tags_in_arrival_order(arrivals), ElementsAre("first", "second"));
  EXPECT_EQ(arrivals[0].answer.text, R"("first")");
}

TEST(DispatchRun, AsynchronousCallsOfOneCommandFinishInAnyOrder) {
  // "slow" answers only once the test lets it, which it does after "fast" has answered.
  std::promise<void> gate;
  // The body holds its own copy of the shared future, and the promise stays with the test, which
  // alone decides when "slow" may go on.
  std::shared_future<void> open = gate.get_future().share();
  lib::Commands commands(kTable);
  commands.add("tagged", [open](const CommandContext&, Reply reply, std::string tag) {
    // Waiting blocks the thread that runs "slow", so "fast" can only answer if a second thread is
    // there to run it. With one thread, or with calls of one command run in turn, the test could
    // not pass.
    if (tag == "slow") open.wait();
    reply(ordered_json(tag));
  });
  Fixture f(std::move(commands));
  f.call("tagged", R"({"tag":"slow"})", "slow");
  f.call("tagged", R"({"tag":"fast"})", "fast");
  // This answer can only be that of "fast", since the gate is still shut. Opening the gate before
  // this wait would leave the order to chance.
  f.answers.wait(1);
  gate.set_value();
  const auto arrivals = f.answers.wait(2);
  EXPECT_THAT(tags_in_arrival_order(arrivals), ElementsAre("fast", "slow"));
  EXPECT_EQ(arrivals[1].answer.text, R"("slow")");
}

TEST(DispatchRun, AFailingBodyAnswersItsOwnCallOnly) {
  Fixture f(lib::test_command_set());
  // The 100 ms sleep is meant to keep this call under way while the next one fails, so that the
  // failure has a neighbour on each side: one started before it and one after.
  f.call("test:sleep", R"({"ms":100,"tag":"before"})", "before");
  f.call("test:fail", R"({"message":"boom"})", "fail");
  f.call("test:sleep", R"({"ms":0,"tag":"after"})", "after");
  f.call("test:echo", R"({"value":[1]})", "sync");
  std::map<std::string, Answer> by_tag;
  // The four answers may arrive in any order, so they are looked up by tag and not by position.
  for (auto& a : f.answers.wait(4)) by_tag[a.tag] = a.answer;
  EXPECT_EQ(by_tag["fail"].kind, Answer::Kind::failed);
  // The body supplies only "boom"; the command's name and the word "failed" are put around it on
  // the way to the page.
  EXPECT_EQ(by_tag["fail"].text, "command test:fail failed: boom");
  EXPECT_EQ(by_tag["before"].text, R"("before")");
  EXPECT_EQ(by_tag["after"].text, R"("after")");
  EXPECT_EQ(by_tag["sync"].text, "[1]");
}

TEST(DispatchRun, EachKindRunsOnItsOwnThreads) {
  // The same body serves the three commands, so a difference between the answers can only come
  // from the command's kind.
  lib::Commands commands(kTable);
  commands.add("sync_where", &thread_here);
  commands.add("async_where", &thread_here);
  commands.add("blocking_where", &thread_here);
  Fixture f(std::move(commands));
  // A synchronous body runs on the thread that makes the call, which is this one, so the name set
  // here is what "sync_where" must report.
  util::set_thread_name("caller");
  f.call("sync_where", "", "sync");
  f.call("async_where", "", "async");
  f.call("blocking_where", "", "blocking");
  std::map<std::string, std::string> where;
  // The answer's text is JSON, in which a name stands in quotes; parsing it gives the bare name
  // for the comparisons below.
  for (auto& a : f.answers.wait(3)) where[a.tag] = nlohmann::json::parse(a.answer.text).get<std::string>();
  EXPECT_EQ(where["sync"], "caller");
  EXPECT_THAT(where["async"], testing::StartsWith("async-"));
  // The name of a blocking thread is left open. The check only rules out the caller's thread and
  // the asynchronous ones.
  EXPECT_THAT(where["blocking"], testing::Not(testing::AnyOf("caller", testing::StartsWith("async-"))));
}

TEST(DispatchRun, BodiesAnswerExactlyOnce) {
  lib::Commands commands(kTable);
  // Answers twice: only the first reaches the page.
  std::promise<void> replied_twice;
  // The promise is captured by reference and set once. A second "tagged" call in this test would
  // make set_value throw, so keep it to one.
  commands.add("tagged", [&](const CommandContext&, Reply reply, std::string tag) {
    reply(ordered_json(tag));
    reply(ordered_json("again"));
    replied_twice.set_value();
  });
  // Drops its reply without answering.
  commands.add("optional", [](const CommandContext&, Reply, std::optional<std::string>) {});
  Fixture f(std::move(commands));
  f.call("tagged", R"({"tag":"once"})", "tagged");
  f.call("optional", "{}", "dropped");
  f.call("missing", R"({"tag":"x"})", "missing");
  std::map<std::string, Answer> by_tag;
  // Three answers are due although only one body replies: the dropped reply and the command
  // without a body are answered with fixed texts.
  const auto arrivals = f.answers.wait(3);
  // A reply is delivered within the call that makes it: the second one had its chance.
  ASSERT_EQ(replied_twice.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The count is taken again only after both replies have been made. Counted right after the first
  // wait alone, a second answer could still have been on its way.
  EXPECT_EQ(f.answers.wait(3).size(), 3u);
  for (auto& a : arrivals) by_tag[a.tag] = a.answer;
  EXPECT_EQ(by_tag["tagged"].text, R"("once")");
  EXPECT_EQ(by_tag["dropped"].text, "command optional ended without an answer");
  EXPECT_EQ(by_tag["missing"].text, "command missing is not available yet");
}

TEST(DispatchRun, RecordsReachTheirReaderAsSent) {
  lib::Commands commands(kTable);
  // The body gets the text of the value and sends it back as a JSON string, which is why the
  // expected answer has escaped quotes. The doubled "title" and the space after the comma both
  // survive; a parsed object would have lost them.
  commands.add("record", [](lib::JsonText strings) { return Result(ordered_json(strings.text)); });
  Fixture f(std::move(commands));
  f.call("record", R"({"strings": {"title":"a", "title":"b"}})");
  EXPECT_EQ(f.answers.wait(1)[0].answer.text, R"("{\"title\":\"a\", \"title\":\"b\"}")");
}

TEST(DispatchRun, RegistrationRefusesBodiesThatDoNotFitTheTable) {
  // The field what only labels a failed expectation; add makes the registration that must be
  // refused.
  struct Case {
    const char* what;
    std::function<void(lib::Commands&)> add;
  };
  const Case cases[] = {
      {"unknown name", [](lib::Commands& c) { c.add("nope", [] { return Result(ordered_json()); }); }},
      {"missing parameter", [](lib::Commands& c) { c.add("tagged", [] { return Result(ordered_json()); }); }},
      {"wrong type", [](lib::Commands& c) { c.add("tagged", [](bool) { return Result(ordered_json()); }); }},
      {"required read as optional",
       [](lib::Commands& c) { c.add("tagged", [](std::optional<std::string>) { return Result(ordered_json()); }); }},
      {"synchronous command answering later",
       [](lib::Commands& c) { c.add("sync_where", [](const CommandContext&, Reply) {}); }},
      {"second body",
       [](lib::Commands& c) {
         // The first registration is valid by itself; it is the repeat for the same name that must
         // throw.
         c.add("sync_where", &thread_here);
         c.add("sync_where", &thread_here);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty set, so a body added by one case can't be the reason why the
    // next one is refused.
    lib::Commands commands(kTable);
    EXPECT_THROW(c.add(commands), std::logic_error) << c.what;
  }
}

TEST(DispatchRun, CommandsWhoseFeatureHasNotLandedSayTheyAreNotAvailable) {
  // Each feature removes its names here when its bodies land.
  const std::vector<std::string_view> waiting = {};
  // Vectors compare element by element, so names put into waiting must stand in the order in which
  // without_body() gives them.
  EXPECT_EQ(lib::application_command_set().without_body(), waiting);

  Fixture f(lib::application_command_set());
  for (const std::string_view name : waiting) {
    // The tag is the command's name, which lets the loop below find the parameters that belong to
    // each answer.
    auto c = make_call(std::string(name), "{}", f.answers.respond(std::string(name)));
    ASSERT_TRUE(f.dispatcher->invoke_handler(c));
  }
  const lib::CommandIndex index(lib::application_commands());
  for (const auto& a : f.answers.wait(waiting.size())) {
    // With an empty object: the first missing key, or the fixed text when nothing is required.
    const auto params = index.find(a.tag)->params;
    // Parameters are read before the lack of a body is reported, so a command with a required key
    // answers with that key first. Only one without required keys gets as far as the "not
    // available yet" text.
    const auto first_required = std::ranges::find_if(params, [](const auto& p) { return !p.optional; });
    if (first_required != params.end()) {
      EXPECT_EQ(a.answer.text, fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                           first_required->key, a.tag));
    } else {
      EXPECT_EQ(a.answer.text, fmt::format("command {} is not available yet", a.tag));
    }
  }
}

TEST(DispatchRun, LandedBodiesAreReachedThroughTheirCommands) {
  testsupport::TempDir home;
  // Both variables are set before the states and the dispatcher are built, so that what they store
  // goes to the temporary directory. The directory is declared first and therefore removed last.
  testsupport::ScopedEnv data("XDG_DATA_HOME", home.path().string());
  testsupport::ScopedEnv db("TARNO_STATE_DB", (home.path() / "state.db").string());
  lib::ManagedStates states;
  lib::Runtime runtime{2, 2};
  lib::Dispatcher dispatcher(lib::application_command_set(), lib::Services{nullptr, &states, &runtime});
  struct Case {
    std::string name, body, answer;
  };
  // The cases share one set of states and their order counts: "ui_flag_get" reads the true that
  // "ui_flag_set" stored just before, and the number 2.5 comes back in place of the fallback 0.
  const Case cases[] = {
      {"ui_flag_set", R"({"name":"libraryShelfView","value":true})", "null"},
      {"ui_flag_get", R"({"name":"libraryShelfView"})", "true"},
      {"ui_pref_set_num", R"({"name":"newsLastSeenAt","value":2.5})", "null"},
      {"ui_pref_get_num", R"({"name":"newsLastSeenAt","fallback":0})", "2.5"},
      {"set_quit_prompt", R"({"strings":{"title":"T","title":"U","body":"B","quit":"Q","cancel":"C"}})",
       "invalid args `strings` for command `set_quit_prompt`: duplicate field `title`"},
      {"set_quit_prompt", R"({"strings":{"title":"T","body":"B","quit":"Q","cancel":"C"}})", "null"},
      {"get_recent_job_id", "{}", "null"},
      {"ereader_send_status", "{}", R"({"active":false,"fetched":false,"fetch_count":0,"url":null,"filename":null})"},
      {"stop_ereader_send", "{}", "null"},
      {"start_ereader_send", R"({"path":"/x.epub","title":"T","page":{"heading":"H","download":"D"}})",
       "invalid args `page` for command `start_ereader_send`: missing field `hint`"},
      {"start_ereader_send", R"({"path":"/x.epub","title":"T","page":{"heading":"H","download":"D","hint":1}})",
       "invalid args `page` for command `start_ereader_send`: invalid type: number, expected a string"},
      {"kepub_convert", R"({"epubPath":"/books/Novel.kepub.epub"})", R"("/books/Novel.kepub.epub")"},
  };
  for (const Case& c : cases) {
    // Fresh answers for each case, and a wait before the next call, keep the cases strictly one
    // after another even where the command is asynchronous.
    Answers answers;
    auto call = make_call(c.name, c.body, answers.respond());
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    EXPECT_EQ(answers.wait(1)[0].answer.text, c.answer) << c.name;
  }
  // The title is "T", from the accepted call. The refused call before it, with "T" and then "U" as
  // titles, left nothing behind that shows here.
  EXPECT_EQ(**states.quit_prompt.strings.lock(), (lib::QuitPromptStrings{"T", "B", "Q", "C"}));
}

TEST(Channel, MessagesFromSeveralThreadsGetEveryIndexOnceThenTheEnd) {
  auto shell = std::make_shared<platform::ScriptedShell>();
  std::mutex mutex;
  std::vector<platform::ChannelEvent> events;
  // The messages come from four threads, so the sink guards the vector with a mutex.
  shell->set_channel_sink([&](platform::ChannelEvent e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  });
  Fixture f(lib::test_command_set(), shell);
  f.call("test:channel", R"({"count":100,"threads":4,"channel":{"__TARNO_CHANNEL__":9}})");
  // Waiting for the answer comes first: only then are the 100 messages and the end expected to be
  // in the vector.
  EXPECT_EQ(f.answers.wait(1)[0].answer.text, "100");

  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 101u);
  EXPECT_TRUE(events.back().end);
  // The end takes the next free index. Messages use 0 to 99, so the end has 100, which is also the
  // number of messages before it.
  EXPECT_EQ(events.back().index, 100u);
  std::set<std::uint64_t> indices;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].channel, 9u);
    EXPECT_FALSE(events[i].end);
    indices.insert(events[i].index);
  }
  // A hundred different unsigned values with 99 as the largest can only be 0 to 99, so no index is
  // missing or doubled. The order in which messages arrive is not checked; only the end must be
  // last.
  EXPECT_EQ(indices.size(), 100u);
  EXPECT_EQ(*indices.rbegin(), 99u);
}

TEST(Channel, NothingIsSentAfterTheEnd) {
  auto shell = std::make_shared<platform::ScriptedShell>();
  std::vector<platform::ChannelEvent> events;
  // No mutex and no waiting here: this test sends from its own thread and expects each event in
  // the vector as soon as send() or end() returns.
  shell->set_channel_sink([&](platform::ChannelEvent e) { events.push_back(std::move(e)); });
  // The second argument is the page, which comes back as events[0].page below.
  const platform::Channel channel(3, 7, shell);
  EXPECT_TRUE(channel.send(ordered_json{{"n", 0}}));
  channel.end();
  // A send after the end reports false and uses up no index. The second end() is silent too, which
  // leaves two events: the message with index 0 and the end with index 1.
  EXPECT_FALSE(channel.send(ordered_json{{"n", 1}}));
  channel.end();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json, R"({"n":0})");
  EXPECT_EQ(events[0].page, 7u);
  EXPECT_TRUE(events[1].end);
  EXPECT_EQ(events[1].index, 1u);
}

}  // namespace
