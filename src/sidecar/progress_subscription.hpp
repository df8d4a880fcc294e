#pragma once
// The progress poll of one job: reads the job's row every period, sends a message on
// each tracked change, and watches for an engine that never reports the job.
// At most one poll runs per job: a new subscription takes over the running poll's
// way to the page (and gets a full first message) instead of adding a second poll.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "sidecar/sidecar.hpp"

namespace sidecar {

struct PollTiming {
  std::chrono::milliseconds period{500};
  std::uint32_t empty_poll_limit = 1200;  // with an engine running: 10 minutes without a row
  // For tests, which wait on the poll itself: called before each wait for the next read,
  // when all that the last read led to is done, and once when the poll has ended.
  std::function<void()> before_wait;
  std::function<void()> after_end;
};

// Sends one serialised message; false when the page can no longer receive it.
using ProgressSink = std::function<bool(std::string message)>;

// Starts (or takes over) the job's poll on a thread of its own and returns at once.
void subscribe_progress(const SidecarState& state, const std::string& job_id, const std::filesystem::path& state_db,
                        ProgressSink sink, PollTiming timing = {});

}  // namespace sidecar
