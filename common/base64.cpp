/*
 * Encodes bytes as padded base64 through libsodium, into a string sized beforehand.
 */
#include "common/base64.hpp"

#include <sodium.h>

namespace util {

std::string base64(std::string_view bytes) {
  // The length counts a closing NUL: 3 bytes reserve 5 characters, trimmed to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace util
