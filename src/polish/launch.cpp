/*
 * Checks a polish request, gives it a new job id and hands it to the sidecar's launch_job, whose
 * answer goes back unchanged. Each entry point takes its command by value so that it can change
 * it, and stops at the first failed check, before a job id is made. The preview has no output path
 * to check.
 */
#include "polish/launch.hpp"

#include "common/contract/ids.hpp"
#include "common/uuid.hpp"
#include "sidecar/launch.hpp"
#include "translate/output_policy.hpp"

namespace polish {

namespace {

// Works for a command type with a job_id member. An id already in the request is replaced, so the
// id that is launched was made here.
template <class Command>
std::expected<std::string, std::string> launch(const sidecar::SidecarState& state, Command command) {
  command.job_id = util::random_uuid();
  return sidecar::launch_job(state, std::move(command));
}

}  // namespace

std::expected<std::string, std::string> start_polish(const sidecar::SidecarState& state,
                                                     contract::StartPolishCommand request) {
  if (!contract::valid_epub_id(request.epub_id)) return std::unexpected(contract::invalid_epub_id(request.epub_id));
  auto output = translate::validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(*output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_polish_batch(const sidecar::SidecarState& state,
                                                           contract::StartPolishBatchCommand request) {
  if (!contract::valid_epub_id(request.epub_id)) return std::unexpected(contract::invalid_epub_id(request.epub_id));
  auto output = translate::validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(**output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_polish_preview(const sidecar::SidecarState& state,
                                                             contract::StartPolishPreviewCommand request) {
  if (!contract::valid_epub_id(request.epub_id)) return std::unexpected(contract::invalid_epub_id(request.epub_id));
  return launch(state, std::move(request));
}

}  // namespace polish
