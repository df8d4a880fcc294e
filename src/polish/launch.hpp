#pragma once
// The launchers of polish jobs: the book id checked (the engine makes a path of it),
// the output path made canonical by the policy, then the engine's launch sequence. Each
// answers the new job's id as soon as its line is written.

#include <expected>
#include <string>

#include "common/contract/engine_commands.hpp"
#include "sidecar/sidecar.hpp"

namespace polish {

// An absent output path stays absent.
std::expected<std::string, std::string> start_polish(const sidecar::SidecarState& state,
                                                     contract::StartPolishCommand request);
std::expected<std::string, std::string> start_polish_batch(const sidecar::SidecarState& state,
                                                           contract::StartPolishBatchCommand request);
std::expected<std::string, std::string> start_polish_preview(const sidecar::SidecarState& state,
                                                             contract::StartPolishPreviewCommand request);

}  // namespace polish
