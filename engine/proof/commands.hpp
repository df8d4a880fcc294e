#pragma once
// The one-shot runs of Proof & Fix, `args` with the subcommand first:
//   compare-source <root>
//   edit-source --epub-id <id or ""> --root <root or ""> <request file>
//   proof-flags --epub-id <id or ""> --root <root or ""> <request file>
//   export-source <root> <out_path>
//   structure-pass --epub-id <id or ""> --root <root or ""> <request file>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/proof/structure.hpp"

namespace engine::proof {

nlohmann::ordered_json compare_source(const std::vector<std::string>& args);
nlohmann::ordered_json edit_source(const std::vector<std::string>& args);
nlohmann::ordered_json proof_flags(const std::vector<std::string>& args);
nlohmann::ordered_json export_source(const std::vector<std::string>& args);

// One labelling request of the structure pass: the paragraph before (context) and the
// paragraphs to label; their labels by number from 1, or the reason there are none.
using Labeller = std::function<std::expected<std::map<std::size_t, Label>, std::string>(
    const std::optional<std::string>& context, const std::vector<std::string>& paragraphs)>;
// The labeller of the request's model, or the reason it cannot be asked.
using LabellerFor = std::function<std::expected<Labeller, std::string>(const std::string& model)>;
// Told after each request: requests done and in all.
using PassProgress = std::function<void(std::int64_t done, std::int64_t total)>;
// Requests in flight at once.
inline constexpr std::size_t kStructureRequestsAtOnce = 4;
// The pass: the request {"chapter_ids": [...]|null, "model": "..."} read, the chosen
// chapters labelled and re-shaped, the book as it stood kept for undo_structure.
nlohmann::ordered_json structure_pass(const std::vector<std::string>& args, const LabellerFor& labeller_for,
                                      const PassProgress& progress);

// How the page names a flagged break between two blocks: the chapter id, U+001F, the
// last 120 characters of the upper block's text, U+001F, the first 120 of the lower's,
// each text with its runs of white space made one space and trimmed.
std::string flag_key(std::string_view chapter_id, std::string_view upper, std::string_view lower);

}  // namespace engine::proof
