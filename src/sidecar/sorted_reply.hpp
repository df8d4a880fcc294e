#pragma once
// An engine reply as the page receives it: the JSON text of its value with the members
// of every object in ascending key order (a key given twice keeps its last value). What
// the engine already wrote in that form passes through as it is, so a large reply is
// neither parsed into a document nor written out again; only the parts out of that form
// go through a document.

#include <expected>
#include <string>
#include <string_view>

namespace sidecar {

// The engine's stdout decoded as UTF-8 (invalid sequences replaced), trimmed and
// re-encoded in key order; "<subcommand> returned invalid JSON: {}" unless it holds
// exactly one JSON value.
std::expected<std::string, std::string> sorted_reply(std::string_view subcommand, std::string out);

}  // namespace sidecar
