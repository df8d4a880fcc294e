#pragma once
// The process-wide states every handler may reach, created in this order at start-up.

#include "lib/quit_prompt.hpp"
#include "sidecar/sidecar.hpp"

namespace lib {

struct ManagedStates {
  sidecar::SidecarState sidecar;
  QuitPromptState quit_prompt;
};

}  // namespace lib
