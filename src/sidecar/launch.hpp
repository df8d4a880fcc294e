#pragma once
// How long jobs reach the engine: the launch sequence every launcher follows, the
// restart that makes the engine read newly saved keys, and what the key save asks
// before it restarts.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sidecar/sidecar.hpp"
#include "sidecar/stop.hpp"

namespace sidecar {

inline constexpr std::string_view kRestarting =
    "Sidecar is restarting (likely after a key save) \u2014 please retry in a moment.";
inline constexpr std::string_view kRespawnInProgress = "Sidecar respawn already in progress.";

// The launch sequence, after the launcher has validated its arguments and given the
// command its new job id: starts the engine when none runs, writes the command as one
// line and answers the job id. Fails with "poisoned lock: ...", kRestarting, the
// engine's start error, or the write's error. Never blocks for long.
std::expected<std::string, std::string> launch_job(const SidecarState& state, const contract::JobLine& command);

// Stops the running engine (shutdown line, up to `grace`, kill) and starts a new one
// that reads the keys anew. Succeeds doing nothing when no engine runs; fails with
// kRespawnInProgress during another restart, or with the new engine's start error.
// Blocks for up to `grace`: call it off the main thread.
std::expected<void, std::string> respawn_sidecar(const SidecarState& state,
                                                 std::chrono::milliseconds grace = kStopGrace);

// Whether a restart now could stop the engine under a job: a job launched but not yet
// seen in the database, a running row, or a database that cannot say all count as yes.
bool job_may_be_running(const SidecarState& state, const std::filesystem::path& state_db);

// The progress poll saw the job's row: the job is no longer "launched but unseen".
void mark_job_seen(const SidecarState& state, const std::string& job_id);

}  // namespace sidecar
