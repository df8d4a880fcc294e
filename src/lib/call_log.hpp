#pragma once
// A record of the page's traffic for end-to-end tests: with TARNO_TEST_LOG naming a
// file, every call that reaches the router is appended to it as one JSON line
// {"command": name, "args": arguments}, and every request for a page asset as
// {"asset": uri}. Unset, nothing is written.

#include <string_view>

namespace lib {

inline constexpr std::string_view kCallLogEnv = "TARNO_TEST_LOG";
// Logged in place of a body that is not JSON or nests too deep.
inline constexpr std::string_view kArgsNotJson = "(not valid JSON)";

// Commands whose arguments carry a provider key: their arguments are never written.
bool call_args_are_secret(std::string_view command);

void log_call_for_tests(std::string_view command, std::string_view args_json);
void log_asset_request_for_tests(std::string_view uri);

}  // namespace lib
