#pragma once
// Steps of the asset generator: read the page build, compress it, emit sources.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace embed {

struct Asset {
  std::string key;         // "/index.html", "/assets/index-AbC12345.js", ...
  std::string plain;       // the file's bytes
  std::string compressed;  // one complete Brotli stream of `plain`
};

// Every regular file under `root`, keyed by its "/"-rooted relative path, sorted by key.
std::expected<std::vector<Asset>, std::string> read_build(const std::filesystem::path& root);

// Fills `compressed` of every asset (quality 11, 16 MiB window), on all cores.
std::expected<void, std::string> compress_all(std::vector<Asset>& assets);

// "'sha256-<base64>'" of the page's one script "/assets/index-<hash>.js".
std::expected<std::string, std::string> script_hash(const std::vector<Asset>& assets);

// Writes assets_blob.bin, assets_blob.S and assets_table.cpp into `out_dir`;
// a file whose content is unchanged is left alone so nothing recompiles needlessly.
std::expected<void, std::string> write_sources(const std::vector<Asset>& assets, const std::string& script_hash,
                                               const std::filesystem::path& out_dir);

}  // namespace embed
