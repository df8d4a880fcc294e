/*
 * Converts engine commands to JSON lines and back without code written per command. Outgoing,
 * command_line calls to_json, whose Writer is handed the fields by the struct's visit. Incoming,
 * parse_command_line checks the envelope, then read_any tries the variant's alternatives until one
 * has the tag, and a Reader fills its fields. Exceptions from writing are caught in command_line
 * and returned as text, while reading reports bad fields through an error slot shared by the
 * Reader calls.
 */
#include "common/contract/engine_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace contract {

namespace {

using json = nlohmann::ordered_json;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

void write_value(json& out, const FieldSpec& f, const std::string& v) { out[f.wire] = v; }
void write_value(json& out, const FieldSpec& f, bool v) { out[f.wire] = v; }
void write_value(json& out, const FieldSpec& f, double v) {
  // The JSON library would write NaN or infinity as null, which the reader takes as absent, so the
  // value is refused here and command_line returns the message.
  if (!std::isfinite(v)) throw std::invalid_argument(fmt::format("{} is not a finite number", f.wire));
  out[f.wire] = v;
}
void write_value(json& out, const FieldSpec& f, std::uint32_t v) { out[f.wire] = v; }
void write_value(json& out, const FieldSpec& f, const std::vector<std::string>& v) { out[f.wire] = v; }
void write_value(json& out, const FieldSpec& f, const FlagMap& v) {
  // Starting from an explicit object makes an empty map come out as {} and not null.
  json map = json::object();
  for (const auto& [name, on] : v) map[name] = on;
  out[f.wire] = std::move(map);
}
void write_value(json& out, const FieldSpec& f, const JsonList& v) {
  json list = json::array();
  // Text that is not valid JSON makes parse throw, and the whole command then fails in
  // command_line.
  for (const auto& item : v.items) list.push_back(json::parse(item));
  out[f.wire] = std::move(list);
}

struct Writer {
  json& out;
  template <class T>
  void operator()(const FieldSpec& f, const T& value) const {
    if constexpr (IsOptional<T>::value) {
      // An empty optional leaves no key at all, while one holding false, 0 or an empty text is
      // still written.
      if (value) write_value(out, f, *value);
    } else {
      write_value(out, f, value);
    }
  }
};

// ordered_json keeps insertion order, which is what puts cmd first, then job_id, then the fields
// in list order; shutdown ends up with cmd alone.
json to_json(const EngineCommand& command) {
  json out = json::object();
  out["cmd"] = command_tag(command);
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (FieldCommand<C>) {
          out["job_id"] = c.job_id;
          C::visit(c, Writer{out});
        }
      },
      command);
  return out;
}

bool has_type(const json& v, FieldType type) {
  switch (type) {
    case FieldType::text: return v.is_string();
    case FieldType::flag: return v.is_boolean();
    case FieldType::number: return v.is_number();
    case FieldType::count:
      // The parser stores whole numbers without a minus sign as unsigned, so 4294967296 fails the
      // range test, -1 fails the sign test, and 3.0 fails because it is stored as a float.
      return v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                    : v.is_number_integer() && v.get<std::int64_t>() >= 0;
    case FieldType::text_list:
      return v.is_array() && std::ranges::all_of(v, [](const json& e) { return e.is_string(); });
    case FieldType::json_list: return v.is_array();
    case FieldType::flag_map:
      return v.is_object() && std::ranges::all_of(v, [](const json& e) { return e.is_boolean(); });
  }
  return false;
}

void read_value(const json& v, std::string& out) { out = v.get<std::string>(); }
void read_value(const json& v, bool& out) { out = v.get<bool>(); }
void read_value(const json& v, double& out) { out = v.get<double>(); }
// Narrowing loses nothing because has_type has already limited the value to 32 bits.
void read_value(const json& v, std::uint32_t& out) { out = static_cast<std::uint32_t>(v.get<std::uint64_t>()); }
void read_value(const json& v, std::vector<std::string>& out) { out = v.get<std::vector<std::string>>(); }
void read_value(const json& v, FlagMap& out) {
  out.clear();
  for (const auto& [name, on] : v.items()) out[name] = on.get<bool>();
}
void read_value(const json& v, JsonList& out) {
  out.items.clear();
  for (const json& item : v) out.items.push_back(item.dump());
}

// Reads each field of the list; stops at the first one that is missing or mistyped.
struct Reader {
  const json& object;
  std::string_view tag;
  // Refers to a local of read_as. visit has no way to stop early, so later calls still happen and
  // return at once when this is set.
  std::optional<std::string>& error;

  template <class T>
  void operator()(const FieldSpec& f, T& member) const {
    if (error) return;
    const auto it = object.find(f.wire);
    // The native writer leaves absent fields out; a null is read as absent all the same.
    if (it == object.end() || it->is_null()) {
      if (f.required) error = fmt::format(fmt::runtime(kMissingField), tag, f.wire);
      return;
    }
    if (!has_type(*it, f.type)) {
      error = fmt::format(fmt::runtime(kWrongFieldType), tag, f.wire, type_name(f.type));
      return;
    }
    if constexpr (IsOptional<T>::value) {
      read_value(*it, member.emplace());
    } else {
      read_value(*it, member);
    }
  }
};

// Quoted as JSON so that odd bytes cannot break the log line.
std::string quoted(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

template <class C>
std::optional<ParsedLine> read_as(std::string_view tag, const json& object, const std::string& job_id) {
  if constexpr (!FieldCommand<C>) {
    return std::nullopt;  // shutdown: no fields, answered before
  } else {
    if (tag != C::tag) return std::nullopt;
    C command;
    command.job_id = job_id;
    std::optional<std::string> error;
    C::visit(command, Reader{object, C::tag, error});
    if (error) return ParsedLine(RejectedCommand{std::string(C::tag), job_id, std::move(*error)});
    return ParsedLine(EngineCommand(std::move(command)));
  }
}

// The pointer is null and carries only the list of types. The fold runs left to right and keeps
// the first result, so later alternatives are not tried once one has matched.
template <class... C>
std::optional<ParsedLine> read_any(std::variant<C...>*, std::string_view tag, const json& object,
                                   const std::string& job_id) {
  std::optional<ParsedLine> parsed;
  ((parsed = parsed ? parsed : read_as<C>(tag, object, job_id)), ...);
  return parsed;
}

}  // namespace

std::string_view command_tag(const EngineCommand& command) {
  return std::visit([](const auto& c) { return std::string_view(std::remove_cvref_t<decltype(c)>::tag); }, command);
}

std::string_view command_tag(const JobLine& command) {
  return std::visit([](const auto& c) { return std::string_view(std::remove_cvref_t<decltype(c)>::tag); }, command);
}

std::string job_id(const JobLine& command) {
  return std::visit([](const auto& c) { return c.job_id; }, command);
}

std::string_view type_name(FieldType type) {
  switch (type) {
    case FieldType::text: return "a text";
    case FieldType::flag: return "true or false";
    case FieldType::number: return "a number";
    case FieldType::count: return "a whole number from 0 to 4294967295";
    case FieldType::text_list: return "a list of texts";
    case FieldType::json_list: return "a list";
    case FieldType::flag_map: return "an object of true or false values";
  }
  return "";
}

std::expected<std::string, std::string> command_line(const EngineCommand& command) {
  try {
    // dump throws on text that is not valid UTF-8, so that reaches the caller as an error value
    // too.
    return to_json(command).dump();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kSerializationFailed), e.what()));
  }
}

std::expected<ParsedLine, std::string> parse_command_line(std::string_view line) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object, so both
  // cases get the same message.
  const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::unexpected(std::string(kNotAnObject));
  const auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) return std::unexpected(std::string(kMissingCommand));
  const std::string tag = cmd->get<std::string>();
  // Answered before the job id check, since shutdown carries none.
  if (tag == ShutdownCommand::tag) return ParsedLine(EngineCommand(ShutdownCommand{}));

  const auto known = [&]<class... C>(std::variant<C...>*) { return ((tag == C::tag) || ...); };
  if (!known(static_cast<EngineCommand*>(nullptr)))
    return std::unexpected(fmt::format(fmt::runtime(kUnknownCommand), quoted(*cmd)));
  // Without a job id there is no row to report on.
  const auto job = object.find("job_id");
  if (job == object.end() || !job->is_string() || job->get<std::string>().empty())
    return std::unexpected(fmt::format(fmt::runtime(kMissingJobId), tag));
  // The dereference relies on known having matched the tag against the same variant; shutdown, the
  // one alternative read_as cannot build, has already returned.
  return *read_any(static_cast<EngineCommand*>(nullptr), tag, object, job->get<std::string>());
}

}  // namespace contract
