/*
 * Computes SHA-1 digests in memory and builds name-based UUIDs from them. name_uuid hashes the
 * namespace bytes followed by the name, so the same pair gives the same identifier on each run.
 */
#include "engine/epub/identifier.hpp"

#include <bit>

#include <fmt/format.h>

namespace engine::epub {

Sha1 sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data(bytes);
  // Taken from the input, since the padding below must not count towards the length.
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Pads to 56 bytes past a multiple of 64, leaving room for the 8-byte length. Three bytes of
  // input fill one chunk of 64; 56 bytes no longer fit and need two.
  data += static_cast<char>(0x80);
  while (data.size() % 64 != 56) data += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>((bits >> shift) & 0xFF);
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // Big-endian, and cast to unsigned first so that a byte of 0x80 or more does not spread its
      // sign over the word.
      for (int b = 0; b < 4; ++b) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(data[chunk + static_cast<std::size_t>(i * 4 + b)]);
    }
    for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  Sha1 out{};
  for (std::size_t i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

std::string name_uuid(const Uuid& space, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(space.data()), space.size());
  input += name;
  Sha1 d = sha1(input);
  // Sets the version in the high half of byte 6 (0xA7 becomes 0x57) and the variant in the top two
  // bits of byte 8 (0xFF becomes 0xBF). Only the first 16 of the 20 digest bytes are used.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", d[i]);
  }
  return out;
}

}  // namespace engine::epub
