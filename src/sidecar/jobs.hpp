#pragma once
// The two job commands that act on the long-lived engine directly.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/sidecar.hpp"

namespace sidecar {

inline constexpr std::string_view kNotRunning = "sidecar is not running";

// Writes the cancel line to the running engine; "sidecar is not running" without one.
// The job id is passed on as it is: the engine ignores ids it does not know.
std::expected<void, std::string> cancel_job(const SidecarState& state, const std::string& job_id);

// Checks the book id (12 of 0-9a-f), then launches a recovery job; answers its id.
std::expected<std::string, std::string> recover_batch(const SidecarState& state, const std::string& epub_id,
                                                      const std::optional<std::string>& model);

}  // namespace sidecar
