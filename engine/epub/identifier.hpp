#pragma once
// Name-based identifiers (RFC 4122 version 5) and the SHA-1 digest they are made of,
// which the package's font obfuscation keys are made of too.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::epub {

using Sha1 = std::array<std::uint8_t, 20>;
Sha1 sha1(std::string_view bytes);

using Uuid = std::array<std::uint8_t, 16>;
// The version 5 UUID of `name` in `space`, as 36 lower-case characters.
std::string name_uuid(const Uuid& space, std::string_view name);

}  // namespace engine::epub
