#pragma once
// structure-pass: the chosen chapters of a source book labelled paragraph by paragraph by
// the request's model, with its reasoning at the lowest setting, and re-shaped from the
// labels (engine/proof). Each answered request is a progress line on stderr.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::oneshot {

// Room for one short label object per paragraph.
inline constexpr std::int64_t kStructureAnswerTokens = 4096;

nlohmann::ordered_json structure_pass(const std::vector<std::string>& args);

}  // namespace engine::oneshot
