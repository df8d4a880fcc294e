#include "sidecar/jobs.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "sidecar/launch.hpp"

namespace sidecar {

std::expected<void, std::string> cancel_job(const SidecarState& state, const std::string& job_id) {
  auto guard = state.lock();
  if (!guard) return std::unexpected(guard.error());
  if (!(*guard)->child) return std::unexpected(std::string(kNotRunning));
  return write_stdin_command(*(*guard)->child, contract::CancelCommand{job_id});
}

std::expected<std::string, std::string> recover_batch(const SidecarState& state, const std::string& epub_id,
                                                      const std::optional<std::string>& model) {
  const bool valid = epub_id.size() == 12 && std::ranges::all_of(epub_id, [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
  if (!valid) return std::unexpected(fmt::format(kInvalidEpubId, epub_id));
  return launch_job(state, contract::RecoverBatchCommand{.job_id = new_job_id(), .epub_id = epub_id, .model = model});
}

}  // namespace sidecar
