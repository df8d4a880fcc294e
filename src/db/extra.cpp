/*
 * Turns JSON text into typed values without letting odd content raise an exception. Text is first
 * reduced to an object, a member is then looked up, and its type is checked last; a failure at any
 * of these steps gives an empty result. The typed member readers share one lookup, and the integer
 * and number readers add the conversion of a bare value.
 */
#include "db/extra.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace db {
using nlohmann::json;

json read_extra_lenient(const std::optional<std::string>& text) {
  if (!text) return json::object();
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // A failed parse yields a discarded value, which is no object either, so this one test covers
  // bad text, arrays and scalars.
  if (!parsed.is_object()) return json::object();
  return parsed;
}

namespace extra {

std::optional<std::int64_t> as_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // nlohmann parses non-negative integers as unsigned. 9223372036854775808 is one above the
    // signed maximum and would turn negative in the cast, so it reads as absent.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> as_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into `object` and is valid only while that object lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v ? as_integer(*v) : std::nullopt;
}

std::optional<double> number_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v ? as_number(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> string_elements_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace extra
}  // namespace db
