/*
 * Keeps named numbers in one shared JsonStore and lets only finite ones in. The setters check
 * their values before update runs, and each update callback returns whether the map has to be
 * written back.
 */
#include "ui_prefs/ui_prefs.hpp"

#include <algorithm>
#include <cmath>

#include "common/json_store.hpp"

namespace ui_prefs {

namespace {

util::JsonStore<double>& store() {
  static util::JsonStore<double> instance{std::string(kFileName)};
  return instance;
}

std::unexpected<std::string> non_finite() { return std::unexpected(std::string(kNonFinite)); }

}  // namespace

std::filesystem::path prefs_path() { return store().path(); }

Map read_all() { return store().read_all(); }

double get_num(const std::string& name, double fallback) {
  const Map map = read_all();
  const auto it = map.find(name);
  // A non-finite number in the map counts as absent; the fallback itself is returned unchecked.
  return it != map.end() && std::isfinite(it->second) ? it->second : fallback;
}

std::expected<void, std::string> set_num(const std::string& name, double value) {
  if (!std::isfinite(value)) return non_finite();
  return store().update([&](Map& map) {
    map[name] = value;
    return true;
  });
}

std::expected<void, std::string> clear_num(const std::string& name) {
  return store().update([&](Map& map) { return map.erase(name) > 0; });
}

std::expected<void, std::string> set_nums(const Map& values) {
  // Checked before update starts, so one NaN among several values leaves the file untouched.
  if (!std::ranges::all_of(values, [](const auto& member) { return std::isfinite(member.second); })) return non_finite();
  return store().update([&](Map& map) {
    for (const auto& [name, value] : values) map[name] = value;
    return true;
  });
}

std::expected<void, std::string> clear_nums(std::initializer_list<std::string> names) {
  return store().update([&](Map& map) {
    bool changed = false;
    // The erase stands left of ||: the other way round, the first removed name would short-circuit
    // the rest and leave them stored.
    for (const auto& name : names) changed = map.erase(name) > 0 || changed;
    return changed;
  });
}

std::expected<void, std::string> write_all(const Map& map) {
  // The JSON writer would turn a NaN or an infinity into null, which no later read accepts.
  if (!std::ranges::all_of(map, [](const auto& member) { return std::isfinite(member.second); })) return non_finite();
  return store().write_all(map);
}

}  // namespace ui_prefs
