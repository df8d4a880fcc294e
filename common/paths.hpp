#pragma once
// Where the application keeps its files. One rule for tarno and tarno-sidecar.

#include <expected>
#include <filesystem>
#include <string>

namespace util {

// "cannot resolve base dirs": neither XDG_DATA_HOME nor a home folder is known.
inline constexpr std::string_view kCannotResolveBaseDirs = "cannot resolve base dirs";

// The user's home folder: $HOME when set and not empty, else the user database.
std::expected<std::filesystem::path, std::string> home_folder();

// The application folder: $XDG_DATA_HOME/Tarno (default ~/.local/share/Tarno).
// Pure path arithmetic; nothing is created.
std::expected<std::filesystem::path, std::string> app_folder();

// Creates `dir` and its missing parents with mode 0700 for the folders made.
std::error_code ensure_private_folder(const std::filesystem::path& dir);

// The private temp folder: $XDG_RUNTIME_DIR/tarno, else <system temp>/tarno-<uid>;
// created 0700 and checked to be ours.
std::expected<std::filesystem::path, std::string> private_temp_folder();

}  // namespace util
