#pragma once
// Standard base64 (RFC 4648 alphabet, padded), as data URLs carry pictures.

#include <string>
#include <string_view>

namespace util {

std::string base64(std::string_view bytes);

}  // namespace util
