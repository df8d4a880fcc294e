/*
 * Ends the engine by a stdin command first, and by a kill if its signal stays unfired.
 */
#include "sidecar/stop.hpp"

#include <nlohmann/json.hpp>

namespace sidecar {

bool stop_engine(ChildHandle& child, InstanceSignal& signal, std::chrono::milliseconds grace) {
  (void)write_stdin_command(child, contract::ShutdownCommand{});
  if (signal.wait_for(grace)) return false;
  (void)child.kill();
  return true;
}

}  // namespace sidecar
