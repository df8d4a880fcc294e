#pragma once
// Where the engine may write a book the user asked for: an existing folder under the
// user's Downloads, Documents, Desktop or home folder, never inside the application's
// own folders. The answer is the path with its folder made canonical; that form, not
// what the page sent, is what the engine receives.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace translate {

inline constexpr std::string_view kNotAbsolute = "output_path must be absolute: {}";
inline constexpr std::string_view kNoParent = "output_path has no parent dir: {}";
inline constexpr std::string_view kParentNotAccessible = "output_path parent dir not accessible ({}): {}";
inline constexpr std::string_view kNoFilename = "output_path has no filename: {}";
inline constexpr std::string_view kNoUserDirs = "Could not resolve user directories";
inline constexpr std::string_view kNoBaseDirs = "Could not resolve base directories";
inline constexpr std::string_view kInsideAppData =
    "output_path must not be inside the app data directory (that's internal state, not user output): {}";
inline constexpr std::string_view kOutsideAllowed =
    "output_path must live under Downloads, Documents, Desktop, or the home directory: {}";
// Each of these would only fail when the finished book is written, after the run was paid for.
inline constexpr std::string_view kNulInPath = "output_path contains a NUL byte: {}";
inline constexpr std::string_view kNameTooLong = "output_path file name is longer than the file system allows ({} bytes): {}";
inline constexpr std::string_view kPathTooLong = "output_path is longer than the system allows ({} bytes): {}";
inline constexpr std::string_view kNamesFolder = "output_path names a folder, not a file: {}";
// The engine line carries text: a canonical path that is not UTF-8 would name another file.
inline constexpr std::string_view kNotUtf8 = "output_path is not valid UTF-8: {}";

// The user's Downloads, Documents and Desktop folders as the XDG user-dirs file names
// them ($XDG_CONFIG_HOME/user-dirs.dirs), else the folders of those names in home.
struct UserFolders {
  std::filesystem::path home;
  std::optional<std::filesystem::path> downloads, documents, desktop;
};
std::optional<UserFolders> user_folders();

// True when `inner` is `outer` or below it, compared component by component.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

std::expected<std::filesystem::path, std::string> validate_output_path(std::string_view path);
// The path a save dialog first offers: one inside the application's own folders (its
// data folder, the private temp folder of conversions) is where no book may be saved, so
// the same name is offered in the user's Downloads folder (home without one) instead.
std::string usual_save_path(const std::string& default_path);

// None stays none; a given path (even "") is checked and answered as text.
std::expected<std::optional<std::string>, std::string> validate_optional_output_path(
    const std::optional<std::string>& path);

}  // namespace translate
