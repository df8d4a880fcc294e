/*
 * Wraps the flag store for the page as JSON: a read gives a boolean, a write null, and a failed
 * write hands on the store's error text.
 */
#include "ui_flags/commands.hpp"

#include <nlohmann/json.hpp>

#include "ui_flags/ui_flags.hpp"

namespace ui_flags {

std::expected<nlohmann::ordered_json, std::string> ui_flag_get(const std::string& name) {
  return nlohmann::ordered_json(get(name));
}

std::expected<nlohmann::ordered_json, std::string> ui_flag_set(const std::string& name, bool value) {
  if (auto stored = set(name, value); !stored) return std::unexpected(std::move(stored.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace ui_flags
