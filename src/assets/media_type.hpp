#pragma once

#include <string_view>

namespace assets {

// From the body's signature where it has one (HTML, WOFF2), else from the key's extension;
// scripts, styles, pictures and fonts only from their extension.
std::string_view media_type(std::string_view key, std::string_view body);

}  // namespace assets
