// embed_assets --in <page build> --out <dir>: compiles the page build into an
// asset table (a blob assembled with .incbin plus a small C++ table).
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "embed.hpp"

int main(int argc, char** argv) {
  std::filesystem::path in, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--in") in = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
  }
  if (in.empty() || out.empty()) {
    fmt::print(stderr, "usage: embed_assets --in <page build folder> --out <output folder>\n");
    return 2;
  }

  auto fail = [](const std::string& message) {
    fmt::print(stderr, "embed_assets: {}\n", message);
    return 1;
  };
  auto assets = embed::read_build(in);
  if (!assets) return fail(assets.error());
  if (auto r = embed::compress_all(*assets); !r) return fail(r.error());
  const auto hash = embed::script_hash(*assets);
  if (!hash) return fail(hash.error());
  if (auto r = embed::write_sources(*assets, *hash, out); !r) return fail(r.error());
  return 0;
}
