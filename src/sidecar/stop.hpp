#pragma once
// The stop procedure shared by the engine restart and the graceful quit: the shutdown
// line, a bounded wait for the engine to end, then a kill.

#include <chrono>

#include "sidecar/sidecar.hpp"

namespace sidecar {

inline constexpr std::chrono::seconds kStopGrace{5};

// Blocks for up to `grace`: call it off the main thread. A failed write or kill is
// ignored (the engine may already be gone). True when the engine had to be killed.
bool stop_engine(ChildHandle& child, InstanceSignal& signal, std::chrono::milliseconds grace = kStopGrace);

}  // namespace sidecar
