#include "book_import/chapters.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/paths.hpp"
#include "common/state_db_path.hpp"
#include "sidecar/oneshot.hpp"

namespace book_import {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Compared by whole components: /tmp/tarno-1 holds /tmp/tarno-1/x, not /tmp/tarno-10.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

bool is_editable_root(const fs::path& root) {
  std::error_code ec;
  if (root.empty() || !fs::is_regular_file(root / contract::book_files::kSource, ec)) return false;
  const auto state_db = util::state_db_path();
  const auto data = state_db ? util::data_folder(*state_db) : std::nullopt;
  if (!data) return false;
  const fs::path canonical_root = canonical_or_same(root);
  if (const auto temp = util::private_temp_folder(); temp && strictly_inside(canonical_root, canonical_or_same(*temp)))
    return true;
  const fs::path parent = canonical_root.parent_path();
  if (parent.empty() || parent == canonical_root) return false;
  return parent == canonical_or_same(*data / contract::data_files::kClippings) ||
         parent == canonical_or_same(*data / contract::data_files::kBound);
}

std::expected<nlohmann::ordered_json, std::string> get_chapter_detection(const std::string& epub_path,
                                                                         const std::string& model) {
  return sidecar::run_oneshot("detect-chapters", {epub_path, "--model", model}, true);
}

std::expected<nlohmann::ordered_json, std::string> resplit_book(const std::string& root,
                                                                const std::string& boundaries_json) {
  if (root.empty() || !is_editable_root(root)) return std::unexpected(std::string(kNotEditableRoot));
  auto payload = sidecar::StagedFile::create(kResplitPayload, boundaries_json);
  if (!payload) return std::unexpected(fmt::format(fmt::runtime(kCannotStageBoundaries), payload.error()));
  sidecar::OneshotRun run{"resplit", {root, payload->path().string()}, false, {}};
  run.staged.push_back(std::move(*payload));
  return sidecar::run_oneshot(std::move(run));
}

}  // namespace book_import
