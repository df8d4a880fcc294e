#pragma once
// The glossary run's launch: one start_glossary line to the long-lived engine, the new
// job's id answered as soon as the line is written.

#include <expected>
#include <string>

#include "common/contract/engine_commands.hpp"
#include "sidecar/sidecar.hpp"

namespace glossary {

// Gives `request` a new job id and runs the engine's launch sequence (lock, restarting
// test, engine started when none runs, one line). A given series seed must be a book
// id ("invalid epub_id: {}"): the engine makes a path of it. Nothing else is examined.
std::expected<std::string, std::string> start_glossary(const sidecar::SidecarState& state,
                                                       contract::StartGlossaryCommand request);

}  // namespace glossary
