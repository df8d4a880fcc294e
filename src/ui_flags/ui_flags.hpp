#pragma once
// The flag store ui_flags.json: names mapped to true or false, for durable
// choices of the page (notices seen, terms accepted, folds) and a few switches.
// Names mean nothing to the store; any text is a name.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/ui_flags_file.hpp"

namespace ui_flags {

inline constexpr std::string_view kFileName = util::kUiFlagsFile;

using Map = std::map<std::string, bool>;

// ui_flags.json in the application folder (the bare name when no home is known).
std::filesystem::path flags_path();

// The whole store; empty when the file is missing or damaged. Never fails.
Map read_all();

// The stored value; false when the name is absent.
bool get(const std::string& name);

// The file is rewritten on every call, also when the value is unchanged.
std::expected<void, std::string> set(const std::string& name, bool value);

}  // namespace ui_flags
