#pragma once
// WebKit's web and network processes link some 170 libraries, and most of their start
// goes to the dynamic linker looking each symbol up along that list, in order. The
// libraries that receive most lookups sit deep in it (the speech voice's data alone
// binds 31,000 of its own symbols from position 57). Named in LD_PRELOAD, they head the
// list, as they head tarno's own, and every symbol still binds where it did. Only
// WebKit's processes are meant to get them: children of our own get the user's
// LD_PRELOAD back.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Sets LD_PRELOAD to the user's own entries followed by those of the libraries below
// that this process has loaded; does nothing when it has loaded none of them. Call it
// before any thread starts, since it changes the environment; a second call does nothing.
void preload_for_web_processes();

// What LD_PRELOAD held before preload_for_web_processes() changed it.
struct UserPreload {
  bool changed = false;
  std::optional<std::string> value;  // none: it was unset
};
const UserPreload& user_preload();

// The user's entries first: a library they preload to replace functions must still
// come before the system libraries that define them.
std::string preload_list(std::optional<std::string_view> user, const std::vector<std::string>& libraries);

// The paths of the libraries of that name this process has loaded, in the order named.
std::vector<std::string> loaded_paths(std::span<const std::string_view> sonames);

}  // namespace platform
