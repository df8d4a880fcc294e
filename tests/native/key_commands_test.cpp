// The key commands as the page calls them: a save answers whether the engine was
// restarted or left alone under a job, and reports a failed restart beside the save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "keychain/keychain.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "sidecar/sidecar.hpp"
#include "support/engine_script.hpp"
#include "support/provider_mock.hpp"

namespace {
using json = nlohmann::ordered_json;
using testsupport::file_lines;
using testsupport::ScopedEnv;
using testsupport::wait_for_lines;

// One application per test: an engine script, a provider mock and a dispatcher over real states.
// The dispatcher holds pointers to states and runtime, so it is declared after them and destroyed
// before them.
struct KeyCalls {
  testsupport::EngineScript engine;
  testsupport::ProviderMock mock;
  lib::Runtime runtime{2, 2};
  lib::ManagedStates states;
  lib::Dispatcher dispatcher{lib::application_command_set(),
                             lib::Services{std::make_shared<platform::ScriptedShell>(), &states, &runtime}};

  // Sends one command through the dispatcher as a JSON body and waits for its single answer. When
  // none arrives the result is a failed answer reading "no answer", so the caller's comparison
  // fails instead of front() being called on an empty list.
  lib::Answer call(const std::string& name, const json& body) {
    dispatcher_calls::Answers answers;
    auto c = dispatcher_calls::make_call(name, body.dump(), answers.respond());
    EXPECT_TRUE(dispatcher.invoke_handler(c));
    auto got = answers.wait(1);
    return got.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : got.front().answer;
  }

  // Puts a live engine into the state the way the application would, then waits for its start line
  // so that later counts of starts begin at exactly one.
  void start_engine() {
    // The guard is a temporary, so the lock is released at the end of this statement, before
    // spawn_sidecar is handed the same state.
    auto signal = (*states.sidecar.lock())->instance;
    auto child = sidecar::spawn_sidecar(states.sidecar, signal);
    ASSERT_TRUE(child) << child.error();
    (*states.sidecar.lock())->child = std::move(*child);
    wait_for_lines(engine.starts(), 1);
  }

  // Runs before the members are destroyed, so the state is still there to lock. A test that
  // started no engine has a null child and skips the kill.
  ~KeyCalls() {
    if (auto guard = states.sidecar.lock(); guard && (*guard)->child) (void)(*guard)->child->kill();
  }
};

// The exact text a save answers. ordered_json keeps the members in the order written here, so the
// result can be compared as a string; a missing restart_error becomes JSON null, not an absent
// member.
std::string save_answer(bool restarted, bool job_running, const char* restart_error = nullptr) {
  return json{{"saved", true},
              {"restarted", restarted},
              {"job_running", job_running},
              {"restart_error", restart_error ? json(restart_error) : json(nullptr)}}
      .dump();
}

// Walks one engine through the outcomes of a save: absent, idle, busy, undecidable and already
// restarting. The steps build on each other, because the start count and the stored keys carry
// over.
TEST(KeyCommands, SaveAnswersWhatHappenedToTheEngine) {
  KeyCalls calls;
  auto answer = calls.call("save_key", {{"provider", "openai"}, {"key", "sk-1"}});
  EXPECT_EQ(answer.text, save_answer(false, false)) << "no engine: nothing started";
  EXPECT_FALSE(std::filesystem::exists(calls.engine.starts()));

  calls.start_engine();
  answer = calls.call("save_key", {{"provider", "mistral"}, {"key", "m-1"}});
  EXPECT_EQ(answer.text, save_answer(true, false)) << "idle engine: restarted";
  EXPECT_EQ(wait_for_lines(calls.engine.starts(), 2).size(), 2u);
  // The new engine notes its keys just after its start: wait for that line too.
  EXPECT_EQ(wait_for_lines(calls.engine.keys(), 2).back(), "OPENAI_API_KEY MISTRAL_API_KEY");

  // From here a job counts as running, so the next saves must store the key and leave the engine
  // process alone.
  calls.engine.db.exec("INSERT INTO job_state (job_id, status, updated_at) VALUES ('j1', 'running', 1)");
  answer = calls.call("save_key", {{"provider", "deepseek"}, {"key", "d-1"}});
  EXPECT_EQ(answer.text, save_answer(false, true)) << "a job runs: the engine is left alone";

  {
    // A database that cannot say whether a job runs counts as one running.
    testsupport::write_file(calls.engine.dir.path() / "garbage.db", "not a database");
    // The variable holds for this block alone; after it the state database is the engine's own
    // again.
    ScopedEnv db("TARNO_STATE_DB", (calls.engine.dir.path() / "garbage.db").string());
    answer = calls.call("save_custom_endpoint", {{"baseUrl", "http://localhost:8080/v1"}, {"mode", "local"}});
    EXPECT_EQ(answer.text, save_answer(false, true));
  }
  // Still two starts, the first one and the restart for mistral: neither save made while a job
  // counted as running added a third.
  EXPECT_EQ(file_lines(calls.engine.starts()).size(), 2u);

  // With the job finished, the restarting flag set next is the one remaining reason not to
  // restart.
  calls.engine.db.exec("UPDATE job_state SET status = 'complete'");
  (*calls.states.sidecar.lock())->restarting = true;
  answer = calls.call("save_key", {{"provider", "anthropic"}, {"key", "a-1"}});
  EXPECT_EQ(answer.text, save_answer(false, false, "Sidecar respawn already in progress.")) << "saved, not restarted";
  // The key is stored although the restart was refused, so a restart error must not be read as a
  // failed save.
  EXPECT_EQ(keychain::get_key("anthropic"), "a-1");
  (*calls.states.sidecar.lock())->restarting = false;
}

TEST(KeyCommands, StatusesClearsTestsAndTheirFailures) {
  KeyCalls calls;
  calls.mock.answer("/openai/v1/models", 401);
  struct Case {
    std::string command;
    json body;
    lib::Answer::Kind kind;
    std::string text;
  };
  using enum lib::Answer::Kind;
  // The rows run in order on one store: the statuses show openai as true because the save above
  // them worked, and the second clear_key meets a key that is already gone and still answers null.
  const Case cases[] = {
      {"save_key", {{"provider", "Gemini"}, {"key", "g"}}, failed, R"(Unknown provider: "Gemini")"},
      {"save_key", {{"provider", "openai"}, {"key", "sk\n1"}}, failed, std::string(keychain::kControlCharacters)},
      {"save_key", {{"provider", "openai"}, {"key", "sk-1"}}, value, save_answer(false, false)},
      {"get_key_statuses", json::object(), value,
       R"({"statuses":{"anthropic":false,"custom":false,"deepseek":false,"gemini":false,"mistral":false,)"
       R"("openai":true,"openrouter":false},"unreadable":null})"},
      {"test_key", {{"provider", "openai"}, {"key", "sk-1"}}, failed, "Invalid key"},
      {"test_key", {{"provider", "custom"}, {"key", "sk-1"}}, failed, R"(Unknown provider: "custom")"},
      {"clear_key", {{"provider", "openai"}}, value, "null"},
      {"clear_key", {{"provider", "openai"}}, value, "null"},
      {"get_gemini_tier", json::object(), value, "null"},
      {"ensure_gemini_tier", json::object(), value, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.dump());
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.text, c.text);
  }
  // The one request is test_key for openai. The custom provider is refused before the network, and
  // ensure_gemini_tier asks nothing when no Google key is stored.
  EXPECT_EQ(calls.mock.request_count(), 1u);
}

TEST(KeyCommands, SavingAGoogleKeyReplacesTheTier) {
  KeyCalls calls;
  // A tier left from an earlier key; the "free" read below can then come from nothing but the
  // save.
  ASSERT_TRUE(keychain::set_gemini_tier("paid"));
  // A quota answer whose message says "limit: 0" marks the key as free tier.
  calls.mock.answer("/gemini/v1beta/models/gemini-3.1-pro-preview:generateContent", 429,
                    R"({"error":{"code":429,"message":"Quota exceeded for metric: requests, limit: 0, model: x"}})");
  EXPECT_EQ(calls.call("save_key", {{"provider", "gemini"}, {"key", "g-1"}}).text, save_answer(false, false));
  EXPECT_EQ(calls.call("get_gemini_tier", json::object()).text, R"("free")");

  // A 403 says nothing about the tier. Keeping "free" would attach the old key's tier to the new
  // key, so the stored value has to go.
  calls.mock.answer("/gemini/v1beta/models/gemini-3.1-pro-preview:generateContent", 403);
  EXPECT_EQ(calls.call("save_key", {{"provider", "gemini"}, {"key", "g-2"}}).text, save_answer(false, false));
  EXPECT_EQ(calls.call("get_gemini_tier", json::object()).text, "null") << "no tier: the stored one is removed";
  // The tier was asked with the key just saved, not with g-1.
  EXPECT_EQ(calls.mock.last_request().header("x-goog-api-key"), "g-2");
}

}  // namespace
