#pragma once
// The asset path a request names, before the fallbacks are tried.

#include <string>
#include <string_view>

namespace assets {

// Cut at the first '?' or '#', drop `origin` from the front, drop one trailing '/',
// percent-decode (bytes that are not UTF-8 become U+FFFD), then "" -> "index.html",
// else drop one leading '/'.
std::string request_path(std::string_view uri, std::string_view origin);

// The path made absolute: "/" in front unless it already starts with one.
std::string key_for(std::string_view path);

}  // namespace assets
