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

}  // namespace util
