/*
 * Passes job commands to the engine: a cancel goes only to a child that already exists, while a
 * recovery goes through launch_job under a fresh random id.
 */
#include "sidecar/jobs.hpp"

#include "sidecar/launch.hpp"
#include "common/contract/ids.hpp"
#include "common/uuid.hpp"

namespace sidecar {

std::expected<void, std::string> cancel_job(const SidecarState& state, const std::string& job_id) {
  // The guard lives until the write returns, so the child checked is the child written to.
  auto guard = state.lock();
  if (!guard) return std::unexpected(guard.error());
  if (!(*guard)->child) return std::unexpected(std::string(kNotRunning));
  return write_stdin_command(*(*guard)->child, contract::CancelCommand{job_id});
}

std::expected<std::string, std::string> recover_batch(const SidecarState& state, const std::string& epub_id,
                                                      const std::optional<std::string>& model) {
  // Checked first, so a malformed id launches nothing.
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  return launch_job(state, contract::RecoverBatchCommand{.job_id = util::random_uuid(), .epub_id = epub_id, .model = model});
}

}  // namespace sidecar
