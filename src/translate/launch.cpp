#include "translate/launch.hpp"

#include <fmt/format.h>
#include <utility>

#include "common/state_db_path.hpp"
#include "db/state_db.hpp"
#include "keychain/keychain.hpp"
#include "sidecar/launch.hpp"
#include "translate/output_policy.hpp"

namespace translate {

namespace {

template <class Command>
std::expected<std::string, std::string> launch(const sidecar::SidecarState& state, Command command) {
  // An unresolvable path fails at the engine's start, with its own text.
  if (const auto state_db = util::state_db_path()) {
    if (auto problem = db::settle_state_db(*state_db)) return std::unexpected(std::move(*problem));
  }
  if (auto problem = keychain::store_file_problem())
    return std::unexpected(fmt::format(kKeyStoreUnusable, *problem));
  command.job_id = sidecar::new_job_id();
  return sidecar::launch_job(state, std::move(command));
}

}  // namespace

std::expected<std::string, std::string> start_translation(const sidecar::SidecarState& state,
                                                          contract::StartCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(*output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_batch_translation(const sidecar::SidecarState& state,
                                                                contract::StartBatchCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(**output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_preview_chapter(const sidecar::SidecarState& state,
                                                              contract::StartPreviewCommand request) {
  return launch(state, std::move(request));
}

}  // namespace translate
