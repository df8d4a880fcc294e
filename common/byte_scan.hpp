#pragma once
// Finding the few bytes that matter in long text eight bytes at a time: replies carry
// megabytes of markup in which quotes, backslashes and non-ASCII bytes are rare.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace util {

namespace byte_scan_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;

inline std::uint64_t load(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first byte in memory is the word's lowest: borrows then run toward later bytes only.
static_assert(std::endian::native == std::endian::little, "the scans read words little-endian");

// The position in the word of the first byte whose flag (high bit) is set; `flags` is not 0.
inline std::size_t first_flagged(std::uint64_t flags) { return std::countr_zero(flags) / 8; }

// Flags the bytes below 0x20, '"' and '\\'. Borrows can flag a byte above a true match
// too, never below one, so the first flag is always exact.
inline std::uint64_t json_special_flags(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

inline bool json_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace byte_scan_detail

// The first position at or after `from` of a byte a JSON string cannot hold as it is
// ('"', '\\' or a control byte below 0x20); text.size() when there is none.
inline std::size_t find_json_special(std::string_view text, std::size_t from) {
  using namespace byte_scan_detail;
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    const std::uint64_t low = json_special_flags(load(text.data() + i));
    const std::uint64_t high = json_special_flags(load(text.data() + i + 8));
    if ((low | high) != 0) return i + (low != 0 ? first_flagged(low) : 8 + first_flagged(high));
  }
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t flags = json_special_flags(load(text.data() + i));
    if (flags != 0) return i + first_flagged(flags);
  }
  for (; i < text.size(); ++i) {
    if (json_special(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// The first position at or after `from` of a byte of 0x80 or above; text.size() when
// there is none.
inline std::size_t find_non_ascii(std::string_view text, std::size_t from) {
  using namespace byte_scan_detail;
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    if (((load(text.data() + i) | load(text.data() + i + 8)) & kHigh) != 0) break;
  }
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t flags = load(text.data() + i) & kHigh;
    if (flags != 0) return i + first_flagged(flags);
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return text.size();
}

}  // namespace util
