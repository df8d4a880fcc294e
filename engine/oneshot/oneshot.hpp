#pragma once
// The engine started with a subcommand: exactly one JSON document on stdout, whatever
// the arguments; logs go to stderr.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::oneshot {

inline constexpr std::string_view kNotAvailableYet = "{} is not available yet";
inline constexpr std::string_view kUnknownSubcommand = "unknown subcommand: {}";
inline constexpr std::string_view kSubcommandFailed = "{} failed: {}";

// Every subcommand the native core issues, in the order of its table.
std::span<const std::string_view> subcommands();
// Those of them whose work is not in this engine yet.
std::vector<std::string_view> unavailable_subcommands();

// `args` without the program name, the subcommand first. Writes the reply and a line
// feed to `out` and returns the exit code.
int run_one_shot(const std::vector<std::string>& args, std::ostream& out);

}  // namespace engine::oneshot
