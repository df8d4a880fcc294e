#pragma once
// The preference store ui_prefs.json: names mapped to finite numbers, for the
// page (side-rail widths, the newest news item seen) and for native callers
// (manual balances). Names mean nothing to the store; any text is a name.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace ui_prefs {

inline constexpr std::string_view kFileName = "ui_prefs.json";
inline constexpr std::string_view kNonFinite = "refusing to store a non-finite preference";

using Map = std::map<std::string, double>;

// ui_prefs.json in the application folder (the bare name when no home is known).
std::filesystem::path prefs_path();

// The whole store; empty when the file is missing or damaged. Never fails.
Map read_all();

// The stored number, or `fallback` when the name is absent.
double get_num(const std::string& name, double fallback);

// Inserts or replaces; the file is rewritten even when the value is unchanged.
std::expected<void, std::string> set_num(const std::string& name, double value);

// Removes the name; an absent name is a success that writes nothing.
std::expected<void, std::string> clear_num(const std::string& name);

// Several names in one rewrite, so that values that belong together (an amount and
// its date) are stored or removed together or not at all.
std::expected<void, std::string> set_nums(const Map& values);
std::expected<void, std::string> clear_nums(std::initializer_list<std::string> names);

std::expected<void, std::string> write_all(const Map& map);

}  // namespace ui_prefs
