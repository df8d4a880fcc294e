/*
 * Wraps the number store for the page as JSON: a read gives a number, a write null, and a refused
 * or failed write hands on its error text.
 */
#include "ui_prefs/commands.hpp"

#include <nlohmann/json.hpp>

#include "ui_prefs/ui_prefs.hpp"

namespace ui_prefs {

std::expected<nlohmann::ordered_json, std::string> ui_pref_get_num(const std::string& name, double fallback) {
  return nlohmann::ordered_json(get_num(name, fallback));
}

std::expected<nlohmann::ordered_json, std::string> ui_pref_set_num(const std::string& name, double value) {
  if (auto stored = set_num(name, value); !stored) return std::unexpected(std::move(stored.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace ui_prefs
