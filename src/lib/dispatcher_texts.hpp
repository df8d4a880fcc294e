#pragma once
// Exact texts of the command transport and dispatcher, as the page receives them.

#include <cstddef>
#include <string_view>

namespace lib {

inline constexpr std::string_view kCommandNotFound = "Command {} not found";
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingRequiredKey = "command {} missing required key {}";
// Type-mismatch reasons: what was found, then what the parameter takes.
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kInvalidBody = "invalid JSON body for command `{}`: {}";
// Real bodies nest a few levels; a deeper one is refused before any recursive reader sees it.
inline constexpr std::size_t kMaxBodyDepth = 256;
inline constexpr std::string_view kBodyTooDeep = "invalid JSON body for command `{}`: nested deeper than {} levels";
// For commands whose arguments carry a key: the argument is named, never quoted.
inline constexpr std::string_view kArgumentNotJson = "the value is not valid JSON text";

// A command whose owning feature has not been built into this application yet.
inline constexpr std::string_view kNotAvailableYet = "command {} is not available yet";
// A body that threw, or that dropped its reply without answering.
inline constexpr std::string_view kCommandFailed = "command {} failed: {}";
inline constexpr std::string_view kNoAnswer = "command {} ended without an answer";

// A call list whose body is not a list of [name, arguments] pairs.
inline constexpr std::string_view kInvalidCallList = "a call list is a JSON list of [name, arguments] pairs";

// Page permissions.
inline constexpr std::string_view kNotAllowedByAcl = "Command {} not allowed by ACL";
inline constexpr std::string_view kShellScopeRefused = "program not allowed on the configured shell scope: {}";
inline constexpr std::string_view kUrlNotAllowed = "Not allowed to open url {}";

}  // namespace lib

namespace lib {

// Plugin commands.
inline constexpr std::string_view kUnknownDirectory = "unknown directory: {}";
inline constexpr std::string_view kNoParent = "path has no parent: {}";
inline constexpr std::string_view kUnknownEvent = "unknown event: {}";
inline constexpr std::string_view kUnknownMessageKind = "unknown message kind: {}";
inline constexpr std::string_view kUnknownButtons = "unknown buttons: {}";
inline constexpr std::string_view kInvalidZoom = "invalid zoom factor: {}";

}  // namespace lib
