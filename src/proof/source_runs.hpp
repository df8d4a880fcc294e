#pragma once
// The engine runs behind Proof & Fix. A source is a library book (`epub_id`) or a
// conversion folder (`root`, an editable root); every check below comes before anything
// is staged or started. Each answers the engine's reply with every object's members in
// ascending key order. Every run blocks until the engine has ended: call it on the
// blocking pool.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sidecar/oneshot.hpp"

namespace proof {

inline constexpr std::string_view kNotReadable = "not a folder Tarno may read";
inline constexpr std::string_view kNotEditable = "not a folder Tarno may edit";
inline constexpr std::string_view kNotExportable = "not a folder Tarno may export from";
inline constexpr std::string_view kEitherSource = "give either a book or a conversion folder";
inline constexpr std::string_view kNoDestination = "no destination given";
inline constexpr std::string_view kStageCorrectionsFailed = "could not stage the corrections: {}";
inline constexpr std::string_view kStageAnswersFailed = "could not stage the answers: {}";
inline constexpr std::string_view kNoModel = "no model given";
inline constexpr std::string_view kStageRequestFailed = "could not stage the request: {}";

using RunReply = std::expected<nlohmann::ordered_json, std::string>;

RunReply get_source_preview(const std::string& root);
// `ops_json` and `payload_json` reach the engine byte for byte in private files, gone
// again when these answer.
RunReply edit_source(const std::string& epub_id, const std::string& root, const std::string& ops_json);
RunReply proof_dismiss_flags(const std::string& epub_id, const std::string& root, const std::string& payload_json);
// The destination is checked as every book the application writes is.
RunReply export_source(const std::string& root, const std::string& out_path);

// The paid structure pass: the request {"chapter_ids": [...]|null, "model": "..."} staged
// in a private file, the engine run with the provider keys, each progress tick of its
// stderr handed to `on_tick` in order before the reply. No time limit: a pass over a
// long book takes as long as its model requests.
std::string structure_request(const std::string& model, const std::optional<std::vector<std::string>>& chapter_ids);
RunReply structure_pass(const std::string& epub_id, const std::string& root, const std::string& model,
                        const std::optional<std::vector<std::string>>& chapter_ids,
                        const std::function<void(const sidecar::PdfConvertProgress&)>& on_tick);

}  // namespace proof
