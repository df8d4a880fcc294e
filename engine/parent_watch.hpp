#pragma once
// The engine must never outlive the core that started it: a killed core closes the
// long-lived engine's stdin, but a one-shot run reads none and would work on alone.

#include <functional>

namespace engine {

// When the environment names the parent (contract/parent.hpp), calls `on_gone` once
// that process has ended, on a thread of its own; at once when it ended before this
// call. Without the variable nothing happens.
void watch_parent(std::function<void()> on_gone);

}  // namespace engine
