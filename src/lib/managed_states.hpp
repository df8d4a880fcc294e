#pragma once
// The process-wide states every handler may reach, created in this order at start-up.

#include "ereader_send/state.hpp"
#include "lib/quit_prompt.hpp"
#include "sidecar/sidecar.hpp"

namespace lib {

struct ManagedStates {
  sidecar::SidecarState sidecar;
  QuitPromptState quit_prompt;
  ereader_send::EreaderSendState ereader_send;
};

}  // namespace lib
