#pragma once
// The launchers of whole-book translations and of the preview chapter: the output
// path made canonical by the policy, then the engine's launch sequence. Each answers
// the new job's id as soon as its line is written.

#include <expected>
#include <string>
#include <string_view>

#include "common/contract/engine_commands.hpp"
#include "sidecar/sidecar.hpp"

namespace translate {

// The engine would run with no keys and fail with "No API key for …": the store's own
// damage is what the user needs to read.
inline constexpr std::string_view kKeyStoreUnusable = "Nothing was started because the key store cannot be read: {}";

// Every launch first checks that the job's row can be written (db::kStateDbUnusable) and
// that the key store reads (kKeyStoreUnusable); neither file is touched.

// `request.output_path`, when given, must pass the output policy; the engine gets
// its canonical form. The request gets a new job id.
std::expected<std::string, std::string> start_translation(const sidecar::SidecarState& state,
                                                          contract::StartCommand request);
std::expected<std::string, std::string> start_batch_translation(const sidecar::SidecarState& state,
                                                                contract::StartBatchCommand request);
// No output path: the engine writes the preview into the book folder.
std::expected<std::string, std::string> start_preview_chapter(const sidecar::SidecarState& state,
                                                              contract::StartPreviewCommand request);

}  // namespace translate
