#pragma once
// `export-bilingual`: the two versions of a pairing side by side as one HTML file, every
// paragraph of every chapter with text, the right column with its saved edits. Chapters
// whose versions do not line up block for block are shown one above the other, and
// those with one version alone are shown as they are; a notice at the top names them.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::compare {

inline constexpr std::string_view kUnknownPairing = "unknown pairing: {}";
inline constexpr std::string_view kCannotReadLabels = "cannot read the export labels: {}";

nlohmann::ordered_json export_bilingual(const std::vector<std::string>& args);

}  // namespace engine::compare
