#pragma once
// Small lenient readers shared by the wire formats (internal to engine/providers).

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace engine::providers::wire {

// A token count: a non-negative JSON integer, else 0.
inline std::int64_t count_at(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return std::max<std::int64_t>(0, it->get<std::int64_t>());
}

inline std::string string_at(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member when it has that JSON type, else an empty value of it.
inline const nlohmann::ordered_json& object_at(const nlohmann::ordered_json& j, const char* key) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  if (!j.is_object()) return empty;
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

inline const nlohmann::ordered_json& array_at(const nlohmann::ordered_json& j, const char* key) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::array();
  if (!j.is_object()) return empty;
  const auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : empty;
}

inline bool flag_at(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Compact, with invalid UTF-8 replaced rather than thrown on.
inline std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace engine::providers::wire
