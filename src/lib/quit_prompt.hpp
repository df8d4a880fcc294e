#pragma once
// The texts of the quit prompt, handed over by the page in its own language.

#include <optional>
#include <string>

#include "util/poison_mutex.hpp"

namespace lib {

struct QuitPromptStrings {
  std::string title;
  std::string body;
  std::string quit;
  std::string cancel;
};

// Empty until the page sends its texts.
struct QuitPromptState {
  util::PoisonMutex<std::optional<QuitPromptStrings>> strings;
};

}  // namespace lib
