#pragma once
// Where the engine's state database and the data folder around it lie. tarno and
// tarno-sidecar both resolve them here, so the two programs always agree.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

inline constexpr std::string_view kMorvStateDbWarning =
    "warning: MORV_STATE_DB is deprecated; use TARNO_STATE_DB instead. Will be removed in a future release.\n";

// TARNO_STATE_DB, else MORV_STATE_DB (writing kMorvStateDbWarning to stderr each
// time), else state.db in the application folder. A value that is not UTF-8 counts
// as unset; a set value is used unchanged, even when empty. Resolved anew on every
// call. Fails with "cannot resolve base dirs" when no home folder is known.
std::expected<std::filesystem::path, std::string> state_db_path();

// The parent of the state database path by path arithmetic alone: none for an
// empty path or a root; "" (the working folder) for a bare file name.
std::optional<std::filesystem::path> data_folder(const std::filesystem::path& state_db);

// Entries of the data folder.
namespace data_layout {
inline constexpr std::string_view kStateDb = "state.db";
inline constexpr std::string_view kLogs = "logs";
inline constexpr std::string_view kRatings = "ratings.json";
inline constexpr std::string_view kSidecarLog = "sidecar.log";
inline constexpr std::string_view kCalibration = "calibration";
inline constexpr std::string_view kClippings = "clippings";
inline constexpr std::string_view kBound = "bound";
// Inside a book folder.
inline constexpr std::string_view kBookMeta = "meta.json";
inline constexpr std::string_view kBookPreview = "preview";
}  // namespace data_layout

// The folder of one book: the book id, unchanged, inside the data folder.
std::filesystem::path book_folder(const std::filesystem::path& data_folder, std::string_view epub_id);

}  // namespace util
