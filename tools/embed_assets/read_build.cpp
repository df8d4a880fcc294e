/*
 * Loads a page build into memory, one asset per regular file, and leaves `compressed` empty for
 * the compression step. The list is sorted by key because directory order is unspecified, so the
 * same build gives the same order on each run. A build without a top-level index.html is an error,
 * which also covers an empty folder.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "embed.hpp"

namespace embed {
namespace fs = std::filesystem;

std::expected<std::vector<Asset>, std::string> read_build(const fs::path& root) {
  std::vector<Asset> assets;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", root.string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", root.string(), ec.message()));
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) return std::unexpected(fmt::format("cannot read {}", it->path().string()));
    // With root "dist", "dist/assets/a.js" becomes "/assets/a.js"; generic_string gives forward
    // slashes whatever the platform.
    assets.push_back({"/" + it->path().lexically_relative(root).generic_string(), std::move(bytes), {}});
  }
  std::ranges::sort(assets, {}, &Asset::key);
  if (std::ranges::find(assets, std::string("/index.html"), &Asset::key) == assets.end()) {
    return std::unexpected(fmt::format("{} holds no index.html: did the page build run?", root.string()));
  }
  return assets;
}

}  // namespace embed
