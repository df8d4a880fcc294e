/*
 * Finds the page's one script and returns its SHA-256 in the quoted form that a
 * Content-Security-Policy takes. No match, or a second one, is an error.
 */
#include <algorithm>
#include <regex>

#include <fmt/format.h>
#include <sodium.h>

#include "embed.hpp"

namespace embed {

std::expected<std::string, std::string> script_hash(const std::vector<Asset>& assets) {
  static const std::regex kScriptKey(R"(/assets/index-[A-Za-z0-9_-]{8}\.js)");
  const Asset* script = nullptr;
  for (const Asset& asset : assets) {
    // The whole key has to match, so "/assets/index-AbC12345.js.map" is passed over.
    if (!std::regex_match(asset.key, kScriptKey)) continue;
    if (script) return std::unexpected(fmt::format("two page scripts: {} and {}", script->key, asset.key));
    script = &asset;
  }
  if (!script) return std::unexpected("the page build holds no /assets/index-<hash>.js");

  // sodium_init returns 1 when the library is already initialised, so only negative values are
  // failures.
  if (sodium_init() < 0) return std::unexpected("libsodium failed to initialise");
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Browsers hash the decoded script, so the plain bytes are used, not the compressed ones.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->plain.data()), script->plain.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", base64);
}

}  // namespace embed
