#pragma once
// A streaming one-shot run reports progress on stderr, one line per tick: this prefix,
// then one compact JSON object {"phase":…,"done":…,"total":…}. The engine writes the
// lines and the native core picks them out of everything else the run prints.

#include <string_view>

namespace contract {

inline constexpr std::string_view kProgressPrefix = "TARNO-PROGRESS ";

}  // namespace contract
