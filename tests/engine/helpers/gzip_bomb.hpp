#pragma once
// A gzip answer of a few megabytes that inflates to gigabytes of zeros, made as it is
// sent: one compressed stretch of zeros, ended by a full flush so that it refers to
// nothing before it, repeated.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fake_provider.hpp"

namespace test_support {

// Each stretch inflates to 16 MiB and takes some 16 KB.
inline fake_provider::FakeProvider::LargeAnswer gzip_bomb(std::size_t stretches) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kPiecesPerStretch = 16;
  const std::string zeros(kPiece, '\0');
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string stretch;
  char out[64 * 1024];
  for (std::size_t i = 0; i < kPiecesPerStretch; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = i + 1 == kPiecesPerStretch ? Z_FULL_FLUSH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      stretch.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);

  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = crc32(0, Z_NULL, 0);
  for (std::size_t i = 0; i < stretches * kPiecesPerStretch; ++i) crc = crc32_combine(crc, piece_crc, kPiece);
  const std::uint64_t inflated = stretches * kPiecesPerStretch * kPiece;

  fake_provider::FakeProvider::LargeAnswer a;
  a.head = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  a.chunk = std::move(stretch);
  a.times = stretches;
  a.tail = std::string("\x03\x00", 2);  // the last block: empty
  for (int shift = 0; shift < 32; shift += 8) a.tail += static_cast<char>((crc >> shift) & 0xff);
  for (int shift = 0; shift < 32; shift += 8) a.tail += static_cast<char>((inflated >> shift) & 0xff);
  a.headers = {{"Content-Encoding", "gzip"}};
  return a;
}

// Gzip bytes in, inflated size out, for checking the bomb itself.
inline std::uint64_t inflated_size(const std::string& gzip) {
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  char out[256 * 1024];
  std::uint64_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof out - z.avail_out;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("the gzip stream does not end cleanly");
  return total;
}

}  // namespace test_support
