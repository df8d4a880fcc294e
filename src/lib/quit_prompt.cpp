/*
 * Reads the page's prompt texts and stores them for the next quit prompt; a reading or lock error
 * is returned as text and leaves the stored value unchanged.
 */
#include "lib/quit_prompt.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/quit_prompt_args.hpp"

namespace lib {

namespace {
// The dispatcher's form of an argument that cannot be read.
constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
}  // namespace

std::expected<nlohmann::ordered_json, std::string> set_quit_prompt(QuitPromptState& state,
                                                                   std::string_view strings_json) {
  auto strings = read_quit_prompt_strings(strings_json);
  if (!strings)
    return std::unexpected(fmt::format(kInvalidArgs, "strings", "set_quit_prompt", strings.error()));
  // Reading is finished by now, so the lock covers just the store.
  auto guard = state.strings.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  **guard = std::move(*strings);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace lib
