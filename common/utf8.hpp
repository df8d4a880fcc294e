#pragma once
// Telling UTF-8 text from other bytes without copying it (utf8_lossy in errors.hpp
// replaces what is not).

#include <string_view>

namespace util {

// True when the bytes are UTF-8 throughout (what utf8_lossy leaves unchanged).
bool valid_utf8(std::string_view bytes);

}  // namespace util
