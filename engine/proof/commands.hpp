#pragma once
// The one-shot runs of Proof & Fix, `args` with the subcommand first:
//   compare-source <root>
//   edit-source --epub-id <id or ""> --root <root or ""> <request file>
//   proof-flags --epub-id <id or ""> --root <root or ""> <request file>
//   export-source <root> <out_path>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::proof {

nlohmann::ordered_json compare_source(const std::vector<std::string>& args);
nlohmann::ordered_json edit_source(const std::vector<std::string>& args);
nlohmann::ordered_json proof_flags(const std::vector<std::string>& args);
nlohmann::ordered_json export_source(const std::vector<std::string>& args);

// How the page names a flagged break between two blocks: the chapter id, U+001F, the
// last 120 characters of the upper block's text, U+001F, the first 120 of the lower's,
// each text with its runs of white space made one space and trimmed.
std::string flag_key(std::string_view chapter_id, std::string_view upper, std::string_view lower);

}  // namespace engine::proof
