#pragma once
// Reading a command's parameters from the page's argument object.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/dispatcher_table.hpp"

namespace lib {

// The argument body of one call: parsed once, with its text kept for record readers
// that must see the members as sent.
class Arguments {
 public:
  // An empty body counts as an empty object; a body that is not JSON, or that nests
  // deeper than kMaxBodyDepth, is refused. Error texts never quote the body.
  static std::expected<Arguments, std::string> parse(std::string text, std::string_view command,
                                                     std::span<const ParamSpec> params = {});
  Arguments();
  ~Arguments();
  Arguments(Arguments&&) noexcept;
  Arguments& operator=(Arguments&&) noexcept;

  // The member `key`, or null when absent (also when the body is not an object).
  const nlohmann::json* member(std::string_view key) const;
  // The member's text exactly as sent (the last one when the key repeats).
  std::optional<std::string_view> member_text(std::string_view key) const;

 private:
  std::string text_;
  std::unique_ptr<nlohmann::json> value_;
};

// Checks parameter `spec` of `command`: its value, null for an absent optional, or the
// "invalid args" text naming the key.
std::expected<const nlohmann::json*, std::string> read_param(const ParamSpec& spec, const Arguments& args,
                                                             std::string_view command);

// Reads every parameter in order; the first failure ends the reading.
std::expected<void, std::string> check_params(std::span<const ParamSpec> params, const Arguments& args,
                                              std::string_view command);

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "invalid type: <what was found>, expected <expected>".
std::string type_mismatch(const nlohmann::json& found, std::string_view expected);

// Whether brackets outside strings nest deeper than `limit`; a linear scan that needs no
// valid JSON, so it can guard the recursive readers.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// The raw text of the top-level member `key` of a JSON object text; the text must be valid JSON.
std::optional<std::string_view> object_member_text(std::string_view object_text, std::string_view key);

}  // namespace lib
