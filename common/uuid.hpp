#pragma once
// Random identifiers: job ids, and the unique identifier of a book made here.

#include <string>

namespace util {

// A new UUID version 4, lower-case hyphenated (36 characters). Throws
// std::runtime_error when the system has no random bytes to give.
std::string random_uuid();

}  // namespace util
