#pragma once
// Checking a downloaded file against a minisign signature with the configured public
// key, through libsodium: the key ids must match, the Ed25519 signature must hold over
// the file (or over its BLAKE2b-512 hash for a prehashed signature), and the global
// signature must hold over the signature and its trusted comment.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

// `public_key` and `signature` are the base64 of the whole key file and the whole
// signature file, as the configuration and the update manifest carry them. The error is
// a short text for the "Install failed" line.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, std::string_view public_key,
                                             std::string_view signature);

}  // namespace updater
