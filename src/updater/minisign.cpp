/*
 * Decodes the key and signature files from base64, splits them into lines and checks them step by
 * step: the key, the signature's layout, the key id, the package and last the comment. Key and
 * signature share one layout: two algorithm letters, eight id bytes, then the key or signature
 * itself. The first failing step returns its own text, and the package is read only after both
 * small files have parsed.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace updater {

namespace {

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> from_base64(std::string_view text) {
  // Base64 decodes to fewer bytes than it has characters, so the text's size is room enough; the
  // buffer is cut to the real length afterwards.
  Bytes out(text.size());
  std::size_t length = 0;
  // Line breaks and blanks are skipped. With no end pointer given, libsodium fails on leftover
  // characters instead of stopping quietly in front of them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The views point into `text`, so the decoded buffer must outlive them. "a\r\nb\n" gives "a" and
// "b": a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

std::optional<PublicKey> read_public_key(std::string_view base64_file) {
  auto file = from_base64(base64_file);
  if (!file) return std::nullopt;
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2) return std::nullopt;
  auto raw = from_base64(lines[1]);
  // The size, 2 + 8 + 32 = 42 bytes, is tested first, so that the letters and both copies below
  // stay in range.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::nullopt;
  PublicKey out;
  std::memcpy(out.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(out.key.data(), raw->data() + 2 + kKeyIdBytes, out.key.size());
  return out;
}

std::expected<Bytes, std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the downloaded package cannot be read"));
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("the downloaded package cannot be read"));
  return out;
}

}  // namespace

std::expected<void, std::string> verify_file(const std::filesystem::path& path, std::string_view public_key,
                                             std::string_view signature) {
  const std::string bad_signature = "the signature does not match the package";
  // A repeated call returns 1, which is success too; only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature check cannot start"));
  const auto key = read_public_key(public_key);
  if (!key) return std::unexpected(std::string("the configured update key is not readable"));

  auto sig_file = from_base64(signature);
  if (!sig_file) return std::unexpected(std::string("the signature is not readable"));
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
  // The second line holds the signature, the third the comment, the fourth the global signature;
  // further lines are ignored.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(std::string("the signature is not readable"));
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature is not readable"));
  // "ED" signs the 64-byte BLAKE2b hash of the file, "Ed" the file's bytes themselves. The letters
  // choose what `message` becomes below.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("the signature uses an unknown algorithm"));
  // Tells a wrong key apart from a damaged package before the file is read; the id proves nothing
  // by itself.
  if (std::memcmp(sig->data() + 2, key->key_id.data(), kKeyIdBytes) != 0)
    return std::unexpected(std::string("the package was signed with another key"));
  const unsigned char* detached = sig->data() + 2 + kKeyIdBytes;

  auto bytes = file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  Bytes message;
  if (prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(message.data(), message.size(), bytes->data(), bytes->size(), nullptr, 0);
  } else {
    message = std::move(*bytes);
  }
  if (crypto_sign_verify_detached(detached, message.data(), message.size(), key->key.data()) != 0)
    return std::unexpected(bad_signature);

  // The trusted comment is bound to the signature by the global signature.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix; the algorithm letters and the key id are not part of it.
  Bytes signed_comment(detached, detached + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment was altered"));
  return {};
}

}  // namespace updater
