#pragma once
// The content security policy sent with an HTML page.

#include <span>
#include <string>
#include <string_view>

#include "assets/assets.hpp"

namespace assets {

// The configured policy with the page's hashes added, script hashes to script-src
// and style hashes to style-src. Nonce placeholders in `page` are replaced in place
// by fresh random numbers, which are added as nonces. 'self' is kept in a directive
// that gains a source, so adding a source never takes the page's own origin away.
std::string page_policy(std::string_view configured, std::span<const Hash> hashes, std::string& page);

}  // namespace assets
