/*
 * Routes a page call by name to its command body and sees that the transport gets one answer.
 * invoke_handler() finds the table entry, then runs execute() inline or hands it to the run time;
 * execute() parses the arguments, builds the context and calls the body, whose answer travels
 * through a Reply. Copies of a Reply share one State, which drops later answers. Bodies have to be
 * registered before the Commands move into the Dispatcher, which offers only const access to them
 * afterwards.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/dispatcher_texts.hpp"
#include "platform/shell.hpp"

namespace lib {

// ---- Reply ----

struct Reply::State {
  std::string command;
  Respond respond;
  std::atomic<bool> answered = false;

  void answer(Answer a) {
    // The exchange lets one caller through even when two threads answer together. The flag is set
    // before respond runs, so if respond throws, the call still counts as answered and a later
    // fail() is dropped.
    if (answered.exchange(true)) return;
    respond(std::move(a));
  }

  // Runs when the last Reply copy is gone, so a body that drops its reply without answering still
  // yields kNoAnswer. An exception leaving a destructor would end the program, hence the catch.
  ~State() {
    if (!answered.load()) {
      try {
        answer({Answer::Kind::failed, fmt::format(kNoAnswer, command)});
      } catch (...) {
        // A transport that throws while the call is being dropped has nowhere to report to.
      }
    }
  }
};

Reply::Reply(std::string command, Respond respond) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->respond = std::move(respond);
}

void Reply::operator()(Result result) const {
  if (!result) return fail(std::move(result.error()));
  // The replace handler writes U+FFFD for invalid UTF-8; the library's default would throw here
  // and the value would be lost.
  state_->answer({Answer::Kind::value,
                  result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

void Reply::text(TextResult result) const {
  if (!result) return fail(std::move(result.error()));
  state_->answer({Answer::Kind::value, std::move(*result)});
}

void Reply::fail(std::string text) const { state_->answer({Answer::Kind::failed, std::move(text)}); }

bool Reply::answered() const { return state_->answered.load(); }

// ---- CommandContext ----

CommandContext::CommandContext(std::string_view command, std::shared_ptr<platform::Shell> shell,
                               ManagedStates* states, Runtime* runtime, std::uint64_t page)
    : command_(command), shell_(std::move(shell)), states_(states), runtime_(runtime), page_(page) {}

platform::Shell& CommandContext::shell() const {
  if (!shell_) throw std::logic_error("no window shell in this context");
  return *shell_;
}

ManagedStates& CommandContext::states() const {
  if (!states_) throw std::logic_error("no managed states in this context");
  return *states_;
}

Runtime& CommandContext::runtime() const {
  if (!runtime_) throw std::logic_error("no run time in this context");
  return *runtime_;
}

platform::Channel CommandContext::channel(std::uint64_t id) const { return platform::Channel(id, page_, shell_); }

void answer_from_pool(const CommandContext& ctx, const Reply& reply, std::move_only_function<Result()> work) {
  // Inline, an exception from work goes up to the caller. Posted, the task holds its own copy of
  // the reply, which keeps the call open after the body has returned.
  if (!ctx.has_runtime()) return reply(work());
  ctx.runtime().post_blocking([reply, work = std::move(work)]() mutable { reply(work()); });
}

void answer_text_from_pool(const CommandContext& ctx, const Reply& reply, std::move_only_function<TextResult()> work) {
  if (!ctx.has_runtime()) return reply.text(work());
  ctx.runtime().post_blocking([reply, work = std::move(work)]() mutable { reply.text(work()); });
}

// ---- Commands ----

Commands::Commands(CommandTable table) : index_(table), bodies_(table.size()) {}

Commands::Entry Commands::find(std::string_view name) const {
  const CommandSpec* spec = index_.find(name);
  if (!spec) return {};
  // spec points into the table, so its distance from the first entry is the command's slot: the
  // third entry gives 2 and so bodies_[2].
  return {spec, bodies_[static_cast<std::size_t>(spec - index_.table().data())]};
}

std::vector<std::string_view> Commands::without_body() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < bodies_.size(); ++i)
    if (!bodies_[i]) names.push_back(index_.table()[i].name);
  return names;
}

void Commands::insert(std::string_view name, Body body, std::span<const ParamSpec> signature) {
  const CommandSpec* spec = index_.find(name);
  if (!spec) throw std::logic_error(fmt::format("no command {} in the table", name));
  auto& slot = bodies_[static_cast<std::size_t>(spec - index_.table().data())];
  if (slot) throw std::logic_error(fmt::format("command {} already has a body", name));
  // A synchronous command has to be answered before invoke_handler() returns, which a deferred
  // body does not promise.
  if (body.deferred && spec->kind == CommandKind::sync)
    throw std::logic_error(fmt::format("synchronous command {} must answer before it returns", name));
  // Types and optional flags are compared position by position; keys are not part of the test, so
  // two text parameters taken in the wrong order still match.
  bool same = signature.size() == spec->params.size();
  for (std::size_t i = 0; same && i < signature.size(); ++i) {
    same = signature[i].type == spec->params[i].type && signature[i].optional == spec->params[i].optional;
  }
  if (!same) throw std::logic_error(fmt::format("the body of {} does not take the table's parameters", name));
  slot = std::make_shared<const Body>(std::move(body));
}

// ---- Dispatcher ----

namespace {

void execute(const CommandSpec& spec, const Body* body, const Services& services, Call& call) {
  // Made outside the try so that the handlers below can answer with it. If the body had already
  // answered before it threw, their answer is dropped.
  const Reply reply(std::string(spec.name), std::move(call.respond));
  try {
    // A command without parameters never looks at its argument body.
    Arguments args;
    if (!spec.params.empty()) {
      auto parsed = Arguments::parse(std::move(call.body), spec.name, spec.params);
      if (!parsed) return reply.fail(std::move(parsed.error()));
      args = std::move(*parsed);
    }
    if (!body) {
      // A command without a body still checks its parameters, so a bad argument is reported ahead
      // of kNotAvailableYet.
      if (auto checked = check_params(spec.params, args, spec.name); !checked)
        return reply.fail(std::move(checked.error()));
      return reply.fail(fmt::format(kNotAvailableYet, spec.name));
    }
    const CommandContext context(spec.name, services.shell, services.states, services.runtime, call.page);
    body->run(context, args, reply);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[dispatcher] {} threw: {}\n", spec.name, e.what());
    reply.fail(fmt::format(kCommandFailed, spec.name, e.what()));
  } catch (...) {
    fmt::print(stderr, "[dispatcher] {} threw an unknown exception\n", spec.name);
    reply.fail(fmt::format(kCommandFailed, spec.name, "unknown exception"));
  }
}

}  // namespace

Dispatcher::Dispatcher(Commands commands, Services services)
    : commands_(std::move(commands)), services_(std::move(services)) {}

bool Dispatcher::invoke_handler(Call& call) {
  const auto entry = commands_.find(call.name);
  if (!entry.spec) return false;
  const CommandSpec& spec = *entry.spec;
  if (spec.kind == CommandKind::sync || !services_.runtime) {
    execute(spec, entry.body.get(), services_, call);
    return true;
  }
  // The task shares the body and copies the services, so it does not need this dispatcher. spec is
  // held by reference, so the table entry must outlive the task. call is moved from here on.
  auto task = [&spec, body = entry.body, services = services_, call = std::move(call)]() mutable {
    execute(spec, body.get(), services, call);
  };
  if (spec.kind == CommandKind::blocking) {
    services_.runtime->post_blocking(std::move(task));
  } else {
    services_.runtime->post(std::move(task));
  }
  return true;
}

}  // namespace lib
