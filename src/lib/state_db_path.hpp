#pragma once
// Where the state database lies, for the shell's callers that cannot report a failure:
// with no home folder known nothing can be found, so that is a panic.

#include <filesystem>

namespace lib {

// util::state_db_path, resolved anew on every call; panics with "cannot resolve base
// dirs" when no home folder is known.
std::filesystem::path state_db_path();

}  // namespace lib
