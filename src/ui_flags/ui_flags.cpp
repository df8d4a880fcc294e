/*
 * Sends reads and writes through one JsonStore created on first use. A lookup reads the whole map
 * afresh, and the caller cannot tell an absent name from a stored false.
 */
#include "ui_flags/ui_flags.hpp"

#include "common/json_store.hpp"

namespace ui_flags {

namespace {

util::JsonStore<bool>& store() {
  static util::JsonStore<bool> instance{std::string(kFileName)};
  return instance;
}

}  // namespace

std::filesystem::path flags_path() { return store().path(); }

Map read_all() { return store().read_all(); }

bool get(const std::string& name) {
  const Map map = read_all();
  const auto it = map.find(name);
  return it != map.end() && it->second;
}

std::expected<void, std::string> set(const std::string& name, bool value) {
  return store().update([&](Map& map) {
    map[name] = value;
    return true;
  });
}

}  // namespace ui_flags
