/*
 * Turns the JSON text a page sends into checked parameter values, or into an error text that names
 * the key at fault where it can. Arguments::parse() limits the depth and builds the tree, keeping
 * the text beside it; read_param() then looks up one key and lets mismatch() judge its value
 * against the table's type. A small scanner walks the raw text for two purposes: to return a
 * member exactly as sent, and to find the parameter in which a parse error fell.
 */
#include "lib/dispatcher_args.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "lib/call_log.hpp"
#include "lib/dispatcher_texts.hpp"
#include "platform/channel.hpp"

namespace lib {
namespace {

using nlohmann::json;

// What was found; with `withhold`, its kind only, for arguments that may carry a key.
std::string found_text(const json& value, bool withhold = false) {
  // Strings and numbers end here with their kind alone; the other kinds go on to the switch below.
  if (withhold) {
    switch (value.type()) {
      case json::value_t::number_unsigned:
      case json::value_t::number_integer: return "integer";
      case json::value_t::number_float: return "floating point";
      case json::value_t::string: return "string";
      default: break;
    }
  }
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string: return "string " + util::debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "a value";
  }
}

std::string record_expectation(const ParamSpec& spec) { return fmt::format("struct {}", spec.record); }

// The reason `value` does not fit `spec`, or nothing when it fits.
std::optional<std::string> mismatch(const ParamSpec& spec, const json& value, bool withhold) {
  const auto mismatched = [withhold](const json& found, std::string_view expected) {
    return fmt::format(kInvalidType, found_text(found, withhold), expected);
  };
  switch (spec.type) {
    case ParamType::text:
      if (value.is_string()) return std::nullopt;
      return mismatched(value, "a string");
    case ParamType::flag:
      if (value.is_boolean()) return std::nullopt;
      return mismatched(value, "a boolean");
    case ParamType::number:
      if (value.is_number()) return std::nullopt;
      return mismatched(value, "a number");
    case ParamType::whole: {
      constexpr std::string_view expected = "an unsigned 32-bit integer";
      // The library stores a parsed non-negative whole number as unsigned and a negative one as
      // signed. So 4294967295 fits, 4294967296 and -1 get kInvalidValue below, and 1.0, being a
      // float, gets kInvalidType.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
      if (value.is_number_integer()) return fmt::format(kInvalidValue, found_text(value, withhold), expected);
      return mismatched(value, expected);
    }
    case ParamType::text_list:
      if (!value.is_array()) return mismatched(value, "a list of strings");
      // The first item that does not fit is the one described: ["a", 3] reports the integer 3
      // where a string was expected, not the list.
      for (const auto& item : value)
        if (!item.is_string()) return mismatched(item, "a string");
      return std::nullopt;
    case ParamType::flag_map:
      if (!value.is_object()) return mismatched(value, "a map of booleans");
      for (const auto& item : value)
        if (!item.is_boolean()) return mismatched(item, "a boolean");
      return std::nullopt;
    case ParamType::any: return std::nullopt;
    case ParamType::any_list:
      if (value.is_array()) return std::nullopt;
      return mismatched(value, "a list");
    case ParamType::record:
      // Only the outer shape is tested; the record's own fields are not looked at here.
      if (value.is_object() || value.is_array()) return std::nullopt;
      return mismatched(value, record_expectation(spec));
    case ParamType::channel: {
      if (value.is_object()) {
        const auto it = value.find(platform::kChannelKey);
        if (it != value.end() && it->is_number_unsigned()) return std::nullopt;
      }
      return mismatched(value, "a channel");
    }
  }
  return std::nullopt;
}

// Scanning of JSON text already known to be valid.
void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

// Also safe on text that is not valid JSON: every step stays inside `text`.
void skip_string(std::string_view text, std::size_t& at) {
  // A string without its closing quote leaves the position past the end: "ab has size 3 and ends
  // at 4. param_at() checks for this before it cuts out a key.
  ++at;  // opening quote
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  ++at;  // closing quote
}

void skip_value(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    do {
      const char c = text[at];
      // Strings are skipped whole so that a bracket inside one does not count. The continue goes
      // to the loop's condition, where depth is at least 1 because the first character was a
      // bracket.
      if (c == '"') {
        skip_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++at;
    } while (depth > 0 && at < text.size());
    return;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
         text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
    ++at;
}

// The parser's message up to the input it quotes ("; last read: '...'"), which may be
// part of a key or of anything else the page sent. What follows the quote is dropped
// too: the quoted text could itself contain "'; expected ".
std::string without_input(std::string message) {
  const auto start = message.find("; last read: '");
  if (start != std::string::npos) message.erase(start);
  return message;
}

// The parameter whose value holds byte `at` of a top-level object text that may not be
// valid JSON; none when `at` is outside every member's value or the key is no parameter.
std::optional<std::string_view> param_at(std::string_view text, std::size_t at_error,
                                         std::span<const ParamSpec> params) {
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  for (;;) {
    skip_space(text, at);
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_start = at;
    skip_string(text, at);
    // An error inside the key, or a key that never closes, belongs to no value. The size check
    // also keeps the substr below in range.
    if (at > text.size() || at_error < at) return std::nullopt;
    const std::string_view key = text.substr(key_start + 1, at - key_start - 2);
    skip_space(text, at);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    ++at;
    skip_space(text, at);
    skip_value(text, at);
    // Inclusive, because the parser may stop one byte past the value. In {"a":1x} the value scan
    // runs from offset 5 to 7, so an error at 6 or 7 is put down to a.
    if (at_error <= at) {
      for (const auto& p : params)
        if (p.key == key) return p.key;
      return std::nullopt;
    }
    skip_space(text, at);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, [[1]] passes, while [[[ returns true at the third bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket at depth 0 is ignored, which keeps the unsigned depth from wrapping
      // round.
      --depth;
    }
  }
  return false;
}

// member() relies on value_ being set. A moved-from Arguments holds null there and must not be
// read until it is assigned again.
Arguments::Arguments() : value_(std::make_unique<json>(json::object())) {}
Arguments::~Arguments() = default;
Arguments::Arguments(Arguments&&) noexcept = default;
Arguments& Arguments::operator=(Arguments&&) noexcept = default;

std::expected<Arguments, std::string> Arguments::parse(std::string text, std::string_view command,
                                                       std::span<const ParamSpec> params) {
  Arguments args;
  if (text.empty()) return args;
  // Comes before the parse so that a body nested too deeply is never built into a tree.
  if (nested_deeper_than(text, kMaxBodyDepth)) return std::unexpected(fmt::format(kBodyTooDeep, command, kMaxBodyDepth));
  try {
    *args.value_ = json::parse(text);
  } catch (const json::parse_error& e) {
    if (call_args_are_secret(command)) {
      // The parser counts from 1 and may stop one byte past the value it was in.
      const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
      // For a secret command the error gives the parameter and a fixed reason instead of the
      // parser's message. An error outside every parameter's value falls through to the general
      // text.
      if (const auto key = param_at(text, at, params)) return std::unexpected(invalid_args(*key, command, kArgumentNotJson));
    }
    return std::unexpected(fmt::format(kInvalidBody, command, without_input(e.what())));
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format(kInvalidBody, command, without_input(e.what())));
  }
  // Kept only after a successful parse, which is what lets member_text() scan it as valid JSON. A
  // body such as [1] gets this far too; member() then finds no key in it.
  args.text_ = std::move(text);
  return args;
}

const json* Arguments::member(std::string_view key) const {
  if (!value_->is_object()) return nullptr;
  const auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

std::optional<std::string_view> Arguments::member_text(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  // An empty body has an object but no text, so the result is the same as for an absent key. The
  // view refers to text_, and moving the Arguments may invalidate it.
  return object_member_text(text_, key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format(kInvalidArgs, key, command, reason);
}

std::string type_mismatch(const json& found, std::string_view expected) {
  return fmt::format(kInvalidType, found_text(found), expected);
}

std::expected<const json*, std::string> read_param(const ParamSpec& spec, const Arguments& args,
                                                   std::string_view command) {
  const json* value = args.member(spec.key);
  // Null counts as absent for an optional parameter only. For a required one it goes on to
  // mismatch(), which accepts it just for ParamType::any.
  if (!value || (value->is_null() && spec.optional)) {
    if (spec.optional) return nullptr;
    return std::unexpected(invalid_args(spec.key, command, fmt::format(kMissingRequiredKey, command, spec.key)));
  }
  if (auto reason = mismatch(spec, *value, call_args_are_secret(command)))
    return std::unexpected(invalid_args(spec.key, command, *reason));
  return value;
}

std::expected<void, std::string> check_params(std::span<const ParamSpec> params, const Arguments& args,
                                              std::string_view command) {
  for (const auto& spec : params) {
    auto read = read_param(spec, args, command);
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return {};
}

std::optional<std::string_view> object_member_text(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  std::optional<std::string_view> found;
  for (;;) {
    skip_space(text, at);
    if (at >= text.size() || text[at] != '"') return found;
    const std::size_t key_start = at;
    skip_string(text, at);
    const std::string_view raw_key = text.substr(key_start, at - key_start);
    bool matches = false;
    if (raw_key.find('\\') == std::string_view::npos) {
      matches = raw_key.substr(1, raw_key.size() - 2) == key;
    } else {
      matches = json::parse(raw_key).get_ref<const std::string&>() == key;
    }
    skip_space(text, at);
    ++at;  // ':'
    skip_space(text, at);
    const std::size_t value_start = at;
    skip_value(text, at);
    // No early return, since the last of a repeated key wins, as in the parsed tree: {"a":1,"a":2}
    // yields 2.
    if (matches) found = text.substr(value_start, at - value_start);
    skip_space(text, at);
    if (at >= text.size() || text[at] != ',') return found;
    ++at;
  }
}

}  // namespace lib
