// Commands that exist only for test runs: the development host and `tarno --automation`
// serve them so that page tests can drive the real dispatcher and channels.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"

namespace lib {
namespace {

using enum CommandKind;
using nlohmann::ordered_json;

constexpr ParamSpec kEcho[] = {{"value", ParamType::any}};
constexpr ParamSpec kSleep[] = {{"ms", ParamType::whole}, {"tag", ParamType::text}};
constexpr ParamSpec kStatic[] = {{"name", ParamType::text}};
constexpr ParamSpec kFail[] = {{"message", ParamType::text}};
constexpr ParamSpec kChannel[] = {
    {"count", ParamType::whole}, {"threads", ParamType::whole}, {"channel", ParamType::channel}};

constexpr CommandSpec kTestCommands[] = {
    {"test:echo", 0, sync, kEcho},
    {"test:sleep", 0, async, kSleep},
    {"test:fail", 0, async, kFail},
    {"test:static", 0, async, kStatic},
    {"test:channel", 0, async, kChannel},
};

// The bytes of a file in the data folder, answered as they stand: what a command costs
// when it only hands over a reply that is ready.
TextResult static_reply(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty() || name == "." || name == ".." || fs::path(name).filename() != name)
    return std::unexpected("test:static takes a file name in the data folder, not " + name);
  const auto db = util::state_db_path();
  const auto data = db ? util::data_folder(*db) : std::nullopt;
  if (!data) return std::unexpected(std::string("test:static: no data folder"));
  auto bytes = util::read_whole_file(*data / name);
  if (!bytes) return std::unexpected("test:static: cannot read " + name);
  return std::move(*bytes);
}

}  // namespace

CommandTable test_commands() { return kTestCommands; }

Commands test_command_set() {
  Commands commands(test_commands());
  commands.add("test:echo", [](nlohmann::json value) { return Result(ordered_json(value)); });
  commands.add("test:sleep", [](std::uint32_t ms, std::string tag) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Result(ordered_json(tag));
  });
  commands.add("test:static", [](const CommandContext& ctx, Reply reply, std::string name) {
    answer_text_from_pool(ctx, reply, [name] { return static_reply(name); });
  });
  commands.add("test:fail", [](std::string message) -> Result { throw std::runtime_error(message); });
  // `count` messages {"thread": t, "seq": s} from `threads` threads at once, then the end.
  commands.add("test:channel", [](std::uint32_t count, std::uint32_t threads, platform::Channel channel) {
    threads = std::max<std::uint32_t>(threads, 1);
    std::vector<std::thread> senders;
    for (std::uint32_t t = 0; t < threads; ++t) {
      senders.emplace_back([=] {
        for (std::uint32_t seq = 0; seq * threads + t < count; ++seq)
          channel.send(ordered_json{{"thread", t}, {"seq", seq}});
      });
    }
    for (auto& sender : senders) sender.join();
    channel.end();
    return Result(ordered_json(count));
  });
  return commands;
}

}  // namespace lib
