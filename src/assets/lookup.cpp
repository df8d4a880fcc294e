/*
 * Finds table entries by exact key, unpacks asset bodies from Brotli and gathers the hashes that
 * apply to a page. Searches are linear and the first entry with a key wins.
 */
#include <algorithm>
#include <cstdint>
#include <memory>

#include <brotli/decode.h>

#include "assets/assets.hpp"

namespace assets {
namespace {

// The whole stream and nothing after it, or nothing at all.
std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    // The compressed size sets the first guess and later rounds double it: 1000 bytes start with
    // 8096, then 16192.
    out.resize(std::max<std::size_t>(used * 2, size * 4 + 4096));
    std::size_t available_out = out.size() - used;
    // Taken anew each round, because resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Cuts off the unwritten tail, so the size is again the count of decoded bytes where the next
    // round continues.
    out.resize(out.size() - available_out);
  }
  // A truncated stream ends the loop asking for more input, and input left over means bytes follow
  // the stream; both are rejected.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> lookup(const Table& table, std::string_view key) {
  const auto it = std::ranges::find(table.entries, key, &Entry::key);
  if (it == table.entries.end()) return std::nullopt;
  return decompress(it->data, it->size);
}

std::vector<Hash> hashes_for(const Table& table, std::string_view key) {
  std::vector<Hash> hashes(table.global_hashes.begin(), table.global_hashes.end());
  const auto page = std::ranges::find(table.page_hashes, key, &PageHashes::page);
  // A page with no entry of its own gets just the global hashes.
  if (page != table.page_hashes.end()) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace assets
