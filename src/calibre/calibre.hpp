#pragma once
// The Calibre library browser's commands: the whole library from one engine run, and
// one cover at a time as a data URL, confined to a library that the engine listed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace calibre {

inline constexpr std::string_view kSubcommand = "calibre-list";
inline constexpr std::string_view kLibraryFlag = "--library";
inline constexpr std::uintmax_t kMaxCoverBytes = 8ull << 20;
inline constexpr std::string_view kCoverOutsideLibrary = "that cover is not inside the library";
// The page names the library; only one that a listing named may be read from, so a
// page cannot turn the cover reader on any folder.
inline constexpr std::string_view kUnlistedLibrary = "that library was not listed by Calibre";

// The engine's reply unchanged; the libraries it names are remembered for covers.
std::expected<nlohmann::ordered_json, std::string> calibre_books(const std::optional<std::string>& library);

// The libraries (canonical) that the last listing named.
void remember_libraries(const nlohmann::ordered_json& reply);

// "data:<mime>;base64,..." or null (no such file, not a file, above 8 MiB).
std::expected<nlohmann::ordered_json, std::string> calibre_cover(const std::string& library,
                                                                 const std::string& cover_path);

}  // namespace calibre
