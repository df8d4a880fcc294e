#pragma once
// The command dispatcher: looks a call's name up in its command table, reads the
// parameters in order and runs the body where the command's kind says, answering
// every call exactly once. Bodies are registered per subsystem (commands_*.cpp)
// through dispatcher_register.hpp.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/dispatcher_table.hpp"
#include "platform/channel.hpp"

namespace platform {
class Shell;
}

namespace lib {

struct ManagedStates;
class Runtime;
class Arguments;

// A command's value (written as JSON) or its error text.
using Result = std::expected<nlohmann::ordered_json, std::string>;
// A command's value already written as JSON text, answered as it is, or its error text.
using TextResult = std::expected<std::string, std::string>;

struct Answer {
  enum class Kind : std::uint8_t {
    value,      // `text` is the JSON of the value
    failed,     // `text` is the command's error text
    not_found,  // no such command
    refused,    // the caller may not call it
  };
  Kind kind = Kind::value;
  std::string text;

  bool ok() const { return kind == Kind::value; }

  // The HTTP status both page transports answer with.
  int http_status() const {
    switch (kind) {
      case Kind::value: return 200;
      case Kind::failed: return 400;
      case Kind::not_found: return 404;
      case Kind::refused: return 403;
    }
    return 500;
  }
};

// The transport's way back to the page: called exactly once, from any thread.
using Respond = std::function<void(Answer)>;

struct Call {
  std::string name;     // as sent, undecoded beyond the transport's own escaping
  std::string body;     // the JSON text of the argument object
  std::uint64_t page = 0;  // the page generation the call came from (for its channels)
  Respond respond;
};

// Answers one call. Copies share it; the first answer wins and later ones are
// dropped; when the last copy goes away unanswered, the call fails with kNoAnswer.
class Reply {
 public:
  Reply(std::string command, Respond respond);

  void operator()(Result result) const;
  void text(TextResult result) const;
  void fail(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the dispatcher hands bodies besides their parameters: the shell, the managed
// states and the run time. Cheap to copy; deferred bodies keep a copy.
class CommandContext {
 public:
  CommandContext(std::string_view command, std::shared_ptr<platform::Shell> shell, ManagedStates* states,
                 Runtime* runtime, std::uint64_t page);

  std::string_view command() const { return command_; }
  // Present in the application and the development host; tests may leave it out.
  platform::Shell& shell() const;
  ManagedStates& states() const;
  Runtime& runtime() const;
  // False where the dispatcher runs every command inline (tests of reading alone).
  bool has_runtime() const { return runtime_ != nullptr; }
  // The page Channel `id` of this call.
  platform::Channel channel(std::uint64_t id) const;

 private:
  std::string_view command_;
  std::shared_ptr<platform::Shell> shell_;
  ManagedStates* states_;
  Runtime* runtime_;
  std::uint64_t page_;
};

// Runs `work` on the blocking pool and answers with its result; inline where the
// dispatcher has no run time (it then runs every command inline anyway).
void answer_from_pool(const CommandContext& ctx, const Reply& reply, std::move_only_function<Result()> work);
// The same for work that writes its value's JSON text itself.
void answer_text_from_pool(const CommandContext& ctx, const Reply& reply, std::move_only_function<TextResult()> work);

// A type-erased body: reads its parameters from the arguments in order and answers
// through the reply (at once, or later for a deferred body).
struct Body {
  bool deferred = false;
  std::function<void(const CommandContext&, const Arguments&, const Reply&)> run;
};

// A command table with the bodies that exist so far.
class Commands {
 public:
  explicit Commands(CommandTable table);

  // Registers the body of `name`, a callable of one of the forms
  //   Result(Params...)
  //   Result(const CommandContext&, Params...)
  //   void(const CommandContext&, Reply, Params...)     (answers later; not for sync commands)
  // whose Params match the table's parameters in order (see dispatcher_register.hpp).
  // A name outside the table, a second body or a mismatch throws std::logic_error.
  template <class F>
  void add(std::string_view name, F&& body);

  struct Entry {
    const CommandSpec* spec = nullptr;
    std::shared_ptr<const Body> body;  // null until the command's feature lands
  };
  // The command named exactly `name`, or an entry with a null spec.
  Entry find(std::string_view name) const;
  // Table names that have no body yet, in table order.
  std::vector<std::string_view> without_body() const;
  CommandTable table() const { return index_.table(); }

  // Checks `signature` against the parameters of `name` and stores the body.
  void insert(std::string_view name, Body body, std::span<const ParamSpec> signature);

 private:
  CommandIndex index_;
  std::vector<std::shared_ptr<const Body>> bodies_;  // by table position
};

struct Services {
  std::shared_ptr<platform::Shell> shell;
  ManagedStates* states = nullptr;
  Runtime* runtime = nullptr;  // null runs every command inline (tests of reading alone)
};

class Dispatcher {
 public:
  Dispatcher(Commands commands, Services services);

  // Takes the call when its name is in the table and returns true; the call is then
  // answered exactly once (synchronous commands before this returns). Returns false,
  // leaving the call untouched and unanswered, for any other name. Tasks already
  // handed to the run time do not need the dispatcher to outlive them.
  bool invoke_handler(Call& call);

  const Commands& commands() const { return commands_; }

 private:
  Commands commands_;
  Services services_;
};

}  // namespace lib
