#pragma once
// Bodies of the page's synchronous flag commands.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ui_flags {

// ui_flag_get(name): true or false.
std::expected<nlohmann::ordered_json, std::string> ui_flag_get(const std::string& name);

// ui_flag_set(name, value): null, or the store's error text.
std::expected<nlohmann::ordered_json, std::string> ui_flag_set(const std::string& name, bool value);

}  // namespace ui_flags
