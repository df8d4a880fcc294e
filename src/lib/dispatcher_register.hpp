#pragma once
// Typed registration of command bodies. A body names its parameters as C++ types,
// in the table's order; registration checks them against the table:
//
//   text        std::string            flag       bool
//   number      double                 whole      std::uint32_t
//   text_list   std::vector<std::string>
//   flag_map    std::map<std::string, bool>
//   any         nlohmann::json         any_list   std::vector<nlohmann::json>
//   record      lib::JsonText (the member's text as sent, for the body's record reader)
//   channel     platform::Channel
//   optional    std::optional<T> of the above (absent or null reads as none)
//
// A launch command's body takes its engine command instead, filled from the page's
// arguments by the contract's field list (the table's parameters are made from it):
//   commands.add("start_translation", [](const CommandContext& ctx, contract::StartCommand c) {...});
//
// Example, in a commands_<subsystem>.cpp (see commands_shell.cpp, commands_plugins.cpp):
//   commands.add("ui_flag_get", &ui_flags::ui_flag_get);            // Result(const std::string& name)
//   commands.add("set_quit_prompt", [](const CommandContext& ctx, JsonText strings) {
//     return set_quit_prompt(ctx.states().quit_prompt, strings.text);
//   });
//   commands.add("save_preview_copy", [](const CommandContext& ctx, Reply reply, std::string src) {
//     ctx.shell().save_dialog({...}, [reply, src](std::optional<std::string> to) { reply(copy(src, to)); });
//   });

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/contract/engine_commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_contract.hpp"

namespace lib {

// A record parameter as the page sent it.
struct JsonText {
  std::string text;
};

namespace detail {

struct Source {
  const CommandContext& context;
  const Arguments& args;
  const ParamSpec& spec;
};

template <class T>
struct Param {
  static_assert(sizeof(T) == 0, "a command parameter must be one of the types listed in dispatcher_register.hpp");
};

template <ParamType Type>
struct ParamOf {
  static constexpr ParamType type = Type;
  static constexpr bool optional = false;
};

template <>
struct Param<std::string> : ParamOf<ParamType::text> {
  static std::string get(const nlohmann::json& v, const Source&) { return v.get<std::string>(); }
};
template <>
struct Param<bool> : ParamOf<ParamType::flag> {
  static bool get(const nlohmann::json& v, const Source&) { return v.get<bool>(); }
};
template <>
struct Param<double> : ParamOf<ParamType::number> {
  static double get(const nlohmann::json& v, const Source&) { return v.get<double>(); }
};
template <>
struct Param<std::uint32_t> : ParamOf<ParamType::whole> {
  static std::uint32_t get(const nlohmann::json& v, const Source&) { return v.get<std::uint32_t>(); }
};
template <>
struct Param<std::vector<std::string>> : ParamOf<ParamType::text_list> {
  static std::vector<std::string> get(const nlohmann::json& v, const Source&) {
    return v.get<std::vector<std::string>>();
  }
};
template <>
struct Param<std::map<std::string, bool>> : ParamOf<ParamType::flag_map> {
  static std::map<std::string, bool> get(const nlohmann::json& v, const Source&) {
    return v.get<std::map<std::string, bool>>();
  }
};
template <>
struct Param<nlohmann::json> : ParamOf<ParamType::any> {
  static nlohmann::json get(const nlohmann::json& v, const Source&) { return v; }
};
template <>
struct Param<std::vector<nlohmann::json>> : ParamOf<ParamType::any_list> {
  static std::vector<nlohmann::json> get(const nlohmann::json& v, const Source&) {
    return v.get<std::vector<nlohmann::json>>();
  }
};
template <>
struct Param<JsonText> : ParamOf<ParamType::record> {
  static JsonText get(const nlohmann::json& v, const Source& source) {
    if (auto text = source.args.member_text(source.spec.key)) return {std::string(*text)};
    return {v.dump()};
  }
};
template <>
struct Param<platform::Channel> : ParamOf<ParamType::channel> {
  static platform::Channel get(const nlohmann::json& v, const Source& source) {
    return source.context.channel(v.at(platform::kChannelKey).get<std::uint64_t>());
  }
};
template <class T>
struct Param<std::optional<T>> {
  static constexpr ParamType type = Param<T>::type;
  static constexpr bool optional = true;
};

// Reads parameter `spec` into `out`; false (with `error` set) ends the reading.
template <class T>
bool read_one(const Source& source, std::optional<T>& out, std::string& error) {
  auto value = read_param(source.spec, source.args, source.context.command());
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  if constexpr (Param<T>::optional) {
    using Inner = typename T::value_type;
    out.emplace(*value ? T(Param<Inner>::get(**value, source)) : T());
  } else {
    out.emplace(Param<T>::get(**value, source));
  }
  return true;
}

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class Tuple, std::size_t N>
struct Drop;
template <class... A>
struct Drop<std::tuple<A...>, 0> {
  using type = std::tuple<std::remove_cvref_t<A>...>;
};
template <class First, class... A, std::size_t N>
  requires(N > 0)
struct Drop<std::tuple<First, A...>, N> : Drop<std::tuple<A...>, N - 1> {};

template <class Tuple, std::size_t I>
using Nth = std::remove_cvref_t<std::tuple_element_t<I, Tuple>>;

template <class Tuple>
constexpr std::size_t leading_count() {
  if constexpr (std::tuple_size_v<Tuple> == 0) {
    return 0;
  } else if constexpr (!std::is_same_v<Nth<Tuple, 0>, CommandContext>) {
    return 0;
  } else if constexpr (std::tuple_size_v<Tuple> < 2) {
    return 1;  // the context alone: Nth<Tuple, 1> does not exist
  } else if constexpr (std::is_same_v<Nth<Tuple, 1>, Reply>) {
    return 2;
  } else {
    return 1;
  }
}

template <std::size_t Leading, class F, class... P>
Body make_body(F body, std::span<const ParamSpec> params, std::tuple<P...>*) {
  Body erased;
  erased.deferred = Leading == 2;
  erased.run = [body = std::move(body), params](const CommandContext& context, const Arguments& args,
                                                const Reply& reply) {
    std::tuple<std::optional<P>...> values;
    std::string error;
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_one(Source{context, args, params[I]}, std::get<I>(values), error) && ...);
    }(std::index_sequence_for<P...>{});
    if (!read) return reply.fail(std::move(error));
    std::apply(
        [&](auto&... value) {
          if constexpr (Leading == 2) {
            std::invoke(body, context, reply, std::move(*value)...);
          } else if constexpr (Leading == 1) {
            reply(Result(std::invoke(body, context, std::move(*value)...)));
          } else {
            reply(Result(std::invoke(body, std::move(*value)...)));
          }
        },
        values);
  };
  return erased;
}

template <class... P>
std::array<ParamSpec, sizeof...(P)> signature_of(std::tuple<P...>*) {
  return {ParamSpec{{}, Param<P>::type, Param<P>::optional}...};
}

template <class Tuple>
struct EngineCommandParam : std::false_type {};
template <contract::FieldCommand C>
struct EngineCommandParam<std::tuple<C>> : std::true_type {
  using type = C;
};

template <class T>
void assign(const nlohmann::json& v, T& member) {
  if constexpr (std::is_same_v<T, contract::JsonList>) {
    member.items.clear();
    for (const auto& item : v) member.items.push_back(item.dump());
  } else {
    member = v.get<T>();
  }
}
template <class T>
void assign(const nlohmann::json& v, std::optional<T>& member) {
  assign(v, member.emplace());
}

// A body that takes one engine command: each field read from the page's argument of
// the same place in the table, which was made from the same field list.
template <std::size_t Leading, class C, class F>
Body make_command_body(F body, std::span<const ParamSpec> params) {
  Body erased;
  erased.deferred = Leading == 2;
  erased.run = [body = std::move(body), params](const CommandContext& context, const Arguments& args,
                                                const Reply& reply) {
    C command;
    std::optional<std::string> error;
    std::size_t i = 0;
    C::visit(command, [&](const contract::FieldSpec&, auto& member) {
      if (error) return;
      auto value = read_param(params[i++], args, context.command());
      if (!value) error = std::move(value.error());
      else if (*value) assign(**value, member);
    });
    if (error) return reply.fail(std::move(*error));
    if constexpr (Leading == 2) {
      std::invoke(body, context, reply, std::move(command));
    } else if constexpr (Leading == 1) {
      reply(Result(std::invoke(body, context, std::move(command))));
    } else {
      reply(Result(std::invoke(body, std::move(command))));
    }
  };
  return erased;
}

}  // namespace detail

template <class F>
void Commands::add(std::string_view name, F&& body) {
  using Args = typename detail::Signature<std::remove_cvref_t<F>>::args;
  constexpr std::size_t leading = detail::leading_count<Args>();
  using Params = typename detail::Drop<Args, leading>::type;
  const auto entry = find(name);
  const std::span<const ParamSpec> params = entry.spec ? entry.spec->params : std::span<const ParamSpec>{};
  if constexpr (detail::EngineCommandParam<Params>::value) {
    using C = typename detail::EngineCommandParam<Params>::type;
    constexpr auto signature = params_of<C>();
    insert(name, detail::make_command_body<leading, C>(std::decay_t<F>(std::forward<F>(body)), params), signature);
  } else {
    const auto signature = detail::signature_of(static_cast<Params*>(nullptr));
    insert(name,
           detail::make_body<leading>(std::decay_t<F>(std::forward<F>(body)), params, static_cast<Params*>(nullptr)),
           signature);
  }
}

}  // namespace lib
