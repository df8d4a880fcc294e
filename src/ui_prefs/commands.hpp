#pragma once
// Bodies of the page's synchronous preference commands.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ui_prefs {

// ui_pref_get_num(name, fallback): the stored number, else the fallback as passed.
std::expected<nlohmann::ordered_json, std::string> ui_pref_get_num(const std::string& name, double fallback);

// ui_pref_set_num(name, value): null, or the store's error text.
std::expected<nlohmann::ordered_json, std::string> ui_pref_set_num(const std::string& name, double value);

}  // namespace ui_prefs
