#pragma once
// The texts of the quit prompt, handed over by the page in its own language.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/poison_mutex.hpp"

namespace lib {

// Shown until the page has sent its texts, or when its call failed.
inline constexpr std::string_view kQuitFallbackTitle = "Work is still in progress";
inline constexpr std::string_view kQuitFallbackBody =
    "Tarno is still working on at least one book. Quitting now stops that work. Chapters already finished are "
    "kept \u2014 you can resume from the Library.";
inline constexpr std::string_view kQuitFallbackQuit = "Quit anyway";
inline constexpr std::string_view kQuitFallbackCancel = "Keep running";

struct QuitPromptStrings {
  std::string title;
  std::string body;
  std::string quit;
  std::string cancel;

  static QuitPromptStrings fallback() {
    return {std::string(kQuitFallbackTitle), std::string(kQuitFallbackBody), std::string(kQuitFallbackQuit),
            std::string(kQuitFallbackCancel)};
  }

  bool operator==(const QuitPromptStrings&) const = default;
};

// Empty until the page sends its texts.
struct QuitPromptState {
  util::PoisonMutex<std::optional<QuitPromptStrings>> strings;
};

// Body of the synchronous command set_quit_prompt(state, strings): `strings_json`
// is the JSON text of the `strings` argument as the page sent it. Null, or the
// argument error (nothing stored), or the poisoned-lock text.
std::expected<nlohmann::ordered_json, std::string> set_quit_prompt(QuitPromptState& state,
                                                                   std::string_view strings_json);

}  // namespace lib
