#pragma once
// Lenient reading of the JSON column `extra`: nothing it holds ever fails a read.
// A missing key, or a value of another JSON type, reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace db {

// The parsed object, or an empty object when the text is NULL, not JSON, or not an
// object, so that every key then reads as absent.
nlohmann::json read_extra_lenient(const std::optional<std::string>& text);

namespace extra {

// A JSON integer within the signed 64-bit range (10.0, 1e2 and larger integers are not).
std::optional<std::int64_t> as_integer(const nlohmann::json& value);
// Any JSON number, integers converted.
std::optional<double> as_number(const nlohmann::json& value);

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key);
std::optional<double> number_member(const nlohmann::json& object, std::string_view key);
// An array's string elements in order, the others skipped; none when no array.
std::optional<std::vector<std::string>> string_elements_member(const nlohmann::json& object, std::string_view key);
// The member itself, or none when the key is missing.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

}  // namespace extra
}  // namespace db
