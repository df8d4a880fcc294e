/*
 * Runs two engine commands on a book's chapters and returns the JSON reply of each. Detection
 * passes the path and model straight on. Re-splitting first requires an editable root, then stages
 * the boundaries in a file, because the engine is given them by path; a failure in either step
 * returns before the engine starts.
 */
#include "book_import/chapters.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/conversion_folder.hpp"
#include "common/paths.hpp"
#include "common/state_db_path.hpp"
#include "sidecar/oneshot.hpp"

namespace book_import {

namespace fs = std::filesystem;


std::expected<nlohmann::ordered_json, std::string> get_chapter_detection(const std::string& epub_path,
                                                                         const std::string& model) {
  return sidecar::run_oneshot("detect-chapters", {epub_path, "--model", model}, true);
}

std::expected<nlohmann::ordered_json, std::string> resplit_book(const std::string& root,
                                                                const std::string& boundaries_json) {
  if (root.empty() || !util::is_editable_root(root)) return std::unexpected(std::string(kNotEditableRoot));
  auto payload = sidecar::StagedFile::create(kResplitPayload, boundaries_json);
  if (!payload) return std::unexpected(fmt::format(fmt::runtime(kCannotStageBoundaries), payload.error()));
  sidecar::OneshotRun run{"resplit", {root, payload->path().string()}, false, {}};
  // The run owns the staged file from here on; its path was already copied into the arguments
  // before this move.
  run.staged.push_back(std::move(*payload));
  return sidecar::run_oneshot(std::move(run));
}

}  // namespace book_import
