#pragma once
// The page's reading of a raw provider error: which catalogue hint it shows. The
// engine's error texts are written for it, so the tests check them against it.

#include <string>
#include <string_view>

namespace testsupport {

// The hint's catalogue key, or "" when no rule matches.
std::string classify_provider_error(std::string_view raw);

}  // namespace testsupport
