/*
 * Compresses assets in parallel with Brotli, each into one stream. Workers draw indices from a
 * shared counter, so an asset is written by a single thread and needs no lock; only the failure
 * text has a mutex. A failed asset does not stop the others, and the error names just one of them.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <brotli/encode.h>
#include <fmt/format.h>

#include "embed.hpp"

namespace embed {
namespace {

// The mode only tunes the encoder; the stream decodes to the same bytes whichever is chosen.
BrotliEncoderMode mode_for(std::string_view key) {
  if (key.ends_with(".woff2")) return BROTLI_MODE_FONT;
  for (std::string_view ext : {".html", ".js", ".css", ".json", ".svg"}) {
    if (key.ends_with(ext)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

bool compress(Asset& asset) {
  std::size_t size = BrotliEncoderMaxCompressedSize(asset.plain.size());
  if (size == 0) size = asset.plain.size() + 1024;  // the bound is 0 only when it would overflow
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode_for(asset.key),
                                        asset.plain.size(), reinterpret_cast<const std::uint8_t*>(asset.plain.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return false;
  // size went in as the buffer's capacity and came back as the bytes written.
  out.resize(size);
  asset.compressed = std::move(out);
  return true;
}

}  // namespace

std::expected<void, std::string> compress_all(std::vector<Asset>& assets) {
  // Quality 11 is slow; the catalogues alone are tens of megabytes.
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::string failed;
  auto work = [&] {
    // With 2 assets, draws 0 and 1 are compressed, and a worker that draws 2 or more stops.
    for (std::size_t i = next++; i < assets.size(); i = next++) {
      if (!compress(assets[i])) {
        std::lock_guard lock(failed_mutex);
        failed = assets[i].key;
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
  // Destroying a jthread joins it, so `failed` can then be read without the lock.
  threads.clear();
  if (!failed.empty()) return std::unexpected(fmt::format("brotli could not compress {}", failed));
  return {};
}

}  // namespace embed
