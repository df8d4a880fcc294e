/*
 * Starts engine runs that preview, edit, flag, export or structure a source, and returns their
 * replies with sorted keys. Runs that send a payload follow one pattern: refused checks the source
 * selector, a StagedFile holds the payload, the engine gets its path as the last argument, and
 * answer sorts the reply. The other two pass plain arguments. No state is kept between calls.
 */
#include "proof/source_runs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/ids.hpp"
#include "common/conversion_folder.hpp"
#include "common/errors.hpp"
#include "sidecar/oneshot.hpp"
#include "translate/output_policy.hpp"

namespace proof {

namespace {

// Through a key-ordered value: every object's members sorted, the last of a repeated key kept.
RunReply answer(RunReply reply) {
  // An error text passes through untouched.
  if (!reply) return reply;
  return nlohmann::ordered_json(nlohmann::json(*reply));
}

// The source selector: exactly one of the two, each valid.
std::optional<std::string> refused(const std::string& epub_id, const std::string& root) {
  // Both empty or both filled compare equal and are refused.
  if (epub_id.empty() == root.empty()) return std::string(kEitherSource);
  if (!epub_id.empty() && !contract::valid_epub_id(epub_id)) return contract::invalid_epub_id(epub_id);
  if (!root.empty() && !util::is_editable_root(root)) return std::string(kNotEditable);
  return std::nullopt;
}

RunReply staged_source_run(std::string_view subcommand, const std::string& epub_id, const std::string& root,
                           std::string_view name_template, const std::string& bytes, std::string_view stage_failed) {
  if (auto no = refused(epub_id, root)) return std::unexpected(std::move(*no));
  auto staged = sidecar::StagedFile::create(name_template, bytes);
  if (!staged) return std::unexpected(fmt::format(fmt::runtime(stage_failed), staged.error()));
  // Both selectors are passed every time; the unused one is an empty string. The path is copied
  // into the arguments here, before the staged file is moved away below.
  sidecar::OneshotRun run{std::string(subcommand),
                          {"--epub-id", epub_id, "--root", root, util::utf8_lossy(staged->path().native())},
                          false,
                          {}};
  // The run takes over the staged file, so the file's lifetime is tied to the run and not to this
  // function.
  run.staged.push_back(std::move(*staged));
  return answer(sidecar::run_oneshot(std::move(run)));
}

// An empty text is blank too, since the search finds nothing in it.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

RunReply get_source_preview(const std::string& root) {
  // There is no separate test for reading: the root must be an editable one here as well.
  if (!util::is_editable_root(root)) return std::unexpected(std::string(kNotReadable));
  return answer(sidecar::run_oneshot("compare-source", {root}, false));
}

RunReply edit_source(const std::string& epub_id, const std::string& root, const std::string& ops_json) {
  return staged_source_run("edit-source", epub_id, root, "tarno-srcedit-{}.json", ops_json, kStageCorrectionsFailed);
}

RunReply proof_dismiss_flags(const std::string& epub_id, const std::string& root, const std::string& payload_json) {
  return staged_source_run("proof-flags", epub_id, root, "tarno-proofflags-{}.json", payload_json,
                           kStageAnswersFailed);
}

RunReply export_source(const std::string& root, const std::string& out_path) {
  if (!util::is_editable_root(root)) return std::unexpected(std::string(kNotExportable));
  if (out_path.empty()) return std::unexpected(std::string(kNoDestination));
  auto out = translate::validate_output_path(out_path);
  if (!out) return std::unexpected(std::move(out.error()));
  // The engine gets the path that the policy returned, not the caller's text.
  return answer(sidecar::run_oneshot("export-source", {root, util::utf8_lossy(out->native())}, false));
}

std::string structure_request(const std::string& model, const std::optional<std::vector<std::string>>& chapter_ids) {
  nlohmann::ordered_json request;
  // No list becomes null, while an empty list stays [], so the two remain distinct in the request.
  request["chapter_ids"] = chapter_ids ? nlohmann::ordered_json(*chapter_ids) : nlohmann::ordered_json(nullptr);
  request["model"] = model;
  return request.dump();
}

RunReply structure_pass(const std::string& epub_id, const std::string& root, const std::string& model,
                        const std::optional<std::vector<std::string>>& chapter_ids,
                        const std::function<void(const sidecar::PdfConvertProgress&)>& on_tick) {
  if (auto no = refused(epub_id, root)) return std::unexpected(std::move(*no));
  // A model of spaces only is refused before a paid run can start.
  if (blank(model)) return std::unexpected(std::string(kNoModel));
  auto staged = sidecar::StagedFile::create("tarno-structure-{}.json", structure_request(model, chapter_ids));
  if (!staged) return std::unexpected(fmt::format(fmt::runtime(kStageRequestFailed), staged.error()));
  // Same argument layout as in staged_source_run, but built here because this run sets the flag to
  // true and goes through the streaming call.
  sidecar::OneshotRun run{"structure-pass",
                          {"--epub-id", epub_id, "--root", root, util::utf8_lossy(staged->path().native())},
                          true,
                          {}};
  run.staged.push_back(std::move(*staged));
  return answer(sidecar::run_oneshot_streaming(std::move(run), on_tick));
}

}  // namespace proof
