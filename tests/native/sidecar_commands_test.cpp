// The engine bridge's commands as the page calls them through the dispatcher.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "platform/scripted_shell.hpp"
#include "support/command_calls.hpp"
#include "support/engine_script.hpp"

namespace {
using json = nlohmann::ordered_json;

struct Calls {
  testsupport::EngineScript engine;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::ChannelEvent> channel_events;
  // Last: the engine it stops may still send to the sink above.
  testsupport::CommandCalls app;

  Calls() {
    app.shell->set_channel_sink([this](platform::ChannelEvent e) {
      std::lock_guard<std::mutex> lock(mutex);
      channel_events.push_back(std::move(e));
      arrived.notify_all();
    });
  }

  lib::Answer call(const std::string& name, const json& body) { return app.call(name, body); }

  platform::ChannelEvent first_channel_event() {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !channel_events.empty(); }));
    return channel_events.empty() ? platform::ChannelEvent{} : channel_events.front();
  }
};

TEST(SidecarCommands, CancelRecoverAndSubscribeAnswerThePage) {
  Calls calls;
  struct Case {
    std::string command;
    json body;
    lib::Answer::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"cancel_job", {{"jobId", "job-1"}}, lib::Answer::Kind::failed, "sidecar is not running"},
      {"recover_batch", {{"epubId", "0123456789AB"}}, lib::Answer::Kind::failed, "invalid epub_id: 0123456789AB"},
      {"subscribe_progress", {{"jobId", "job-2"}, {"channel", {{"__TARNO_CHANNEL__", 3}}}}, lib::Answer::Kind::value,
       "null"},
  };
  for (const Case& c : cases) {
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.kind, c.kind) << c.command;
    EXPECT_EQ(answer.text, c.text) << c.command;
  }
  // No row and no engine: the subscription's one message, about half a second later.
  const auto event = calls.first_channel_event();
  EXPECT_EQ(event.channel, 3u);
  const auto message = json::parse(event.json);
  EXPECT_EQ(message["job_id"], "job-2");
  EXPECT_EQ(message["error_key"], "error.engineDidNotStart");

  const auto recovered = calls.call("recover_batch", {{"epubId", "0123456789ab"}, {"model", nullptr}});
  ASSERT_EQ(recovered.kind, lib::Answer::Kind::value) << recovered.text;
  const std::string job_id = json::parse(recovered.text).get<std::string>();
  EXPECT_EQ(calls.call("cancel_job", {{"jobId", job_id}}).text, "null");
  EXPECT_EQ(testsupport::wait_for_lines(calls.engine.lines(), 2),
            (std::vector<std::string>{R"({"cmd":"recover_batch","job_id":")" + job_id + R"(","epub_id":"0123456789ab"})",
                                      R"({"cmd":"cancel","job_id":")" + job_id + R"("})"}));
}

}  // namespace
