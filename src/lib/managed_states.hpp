#pragma once
// The process-wide states every handler may reach, created in this order at start-up.

#include "ereader/send.hpp"
#include "lib/quit_prompt.hpp"
#include "sidecar/sidecar.hpp"

namespace lib {

struct ManagedStates {
  sidecar::SidecarState sidecar;
  QuitPromptState quit_prompt;
  ereader::EreaderSendState ereader_send;
};

}  // namespace lib
