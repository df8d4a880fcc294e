#include "translate/launch.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "sidecar/launch.hpp"
#include "translate/output_policy.hpp"

namespace translate {

namespace {

template <class Command>
std::expected<std::string, std::string> launch(const sidecar::SidecarState& state, Command command) {
  return sidecar::launch_job(state, [&command](const std::string& job_id) {
    Command line = command;
    line.job_id = job_id;
    return sidecar::SidecarCommand(std::move(line));
  });
}

}  // namespace

std::expected<std::string, std::string> start_translation(const sidecar::SidecarState& state,
                                                          sidecar::StartCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(*output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_batch_translation(const sidecar::SidecarState& state,
                                                                sidecar::StartBatchCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(**output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_preview_chapter(const sidecar::SidecarState& state,
                                                              sidecar::StartPreviewCommand request) {
  return launch(state, std::move(request));
}

}  // namespace translate
