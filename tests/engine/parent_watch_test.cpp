// The engine never outlives the core that started it: with the core killed, the engine
// ends even though nothing closes its input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/contract/parent.hpp"
#include "helpers/engine_process.hpp"
#include "platform/child_process.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ParentWatch, TheEngineEndsWhenTheProcessThatStartedItIsKilledWhileItsInputStaysOpen) {
  testsupport::TempDir dir;
  // A stand-in core: it starts the engine as its child, names itself, and hands on its
  // own stdin, which this test keeps open; then it is killed.
  const std::string script = std::string("exec 3<&0; ") + std::string(contract::kParentPidVariable) +
                             "=$$ \"$0\" <&3 3<&- & echo $!; wait";
  const auto env = testsupport::engine_env(dir.path() / "state.db");

  struct Seen {
    std::mutex mutex;
    std::vector<std::string> out, err;
    std::promise<void> pid_told, ended;
  };
  auto seen = std::make_shared<Seen>();
  const platform::ChildCommand command{"/bin/sh", {"-c", script, TARNO_ENGINE_BIN}, env};
  auto core = platform::ChildProcess::spawn(command, [seen](platform::ChildEvent event) {
    std::lock_guard lock(seen->mutex);
    if (const auto* out = std::get_if<platform::Stdout>(&event)) {
      seen->out.push_back(out->line);
      if (seen->out.size() == 1) seen->pid_told.set_value();
    } else if (const auto* err = std::get_if<platform::Stderr>(&event)) {
      seen->err.push_back(err->line);
    } else {
      seen->ended.set_value();
    }
  });
  ASSERT_TRUE(core) << core.error();
  ASSERT_EQ(seen->pid_told.get_future().wait_for(60s), std::future_status::ready) << "the engine was never started";
  ASSERT_TRUE((*core)->kill());

  // The output pipes close only once the engine, which shares them, has ended too.
  const bool ended = seen->ended.get_future().wait_for(60s) == std::future_status::ready;
  std::lock_guard lock(seen->mutex);
  if (!ended) ::kill(std::stoi(seen->out.front()), SIGKILL);
  ASSERT_TRUE(ended) << "the engine outlived its parent";
  // The engine's ordinary course goes to its log, not to the core's capture of stderr.
  EXPECT_THAT(testsupport::read_file(dir.path() / "sidecar.log"), testing::HasSubstr("engine stopped (signal 15)"))
      << "it stops as on a system shutdown, its running jobs marked interrupted";
}

}  // namespace
