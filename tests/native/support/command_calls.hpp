#pragma once
// The application's commands as the window calls them: the whole command set over a
// scripted shell and a runtime of its own. An engine one of them started is stopped
// at the end.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "sidecar/stop.hpp"

namespace testsupport {

struct CommandCalls {
  lib::Runtime runtime{2, 2};
  lib::ManagedStates states;
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{shell, &states, &runtime}};

  CommandCalls() = default;
  CommandCalls(const CommandCalls&) = delete;
  CommandCalls& operator=(const CommandCalls&) = delete;

  ~CommandCalls() {
    auto guard = states.sidecar.lock();
    if (guard && (*guard)->child) sidecar::stop_engine(*(*guard)->child, *(*guard)->instance, std::chrono::seconds(2));
  }

  // The command's one answer, or a failure that says none came.
  lib::Answer call(const std::string& name, const nlohmann::ordered_json& body) {
    dispatcher_calls::Answers answers;
    auto c = dispatcher_calls::make_call(name, body.dump(), answers.respond());
    EXPECT_TRUE(dispatcher.invoke_handler(c));
    auto arrived = answers.wait(1);
    return arrived.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : arrived.front().answer;
  }
};

}  // namespace testsupport
