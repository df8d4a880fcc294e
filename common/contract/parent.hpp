#pragma once
// The core names itself to every engine it starts: the engine ends when that process
// does, also when no closed pipe would tell it (a one-shot run reads no stdin).

#include <string_view>

namespace contract {

// The core's process id, in decimal.
inline constexpr std::string_view kParentPidVariable = "TARNO_PARENT_PID";

}  // namespace contract
