#pragma once
// The one-shot "calibre-list": finds the reader's Calibre libraries and reads one of
// them whole (books, authors, series, tags, formats, covers, custom columns) from its
// metadata.db, opened read-only. Nothing is ever written to a library.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine::calibre {

inline constexpr std::string_view kMetadataDb = "metadata.db";
inline constexpr std::string_view kDefaultLibraryName = "Calibre Library";

// Why a reply is not ok.
inline constexpr std::string_view kNoCalibre = "no_calibre";
inline constexpr std::string_view kNoLibrary = "no_library";
inline constexpr std::string_view kNotADatabase = "not_a_database";
inline constexpr std::string_view kSchemaTooNew = "schema_too_new";

struct KnownLibrary {
  std::filesystem::path path;
  bool exists = false;  // the folder holds a metadata.db
};

// Where Calibre keeps its settings: $CALIBRE_CONFIG_DIRECTORY, else
// $XDG_CONFIG_HOME/calibre, else ~/.config/calibre.
std::optional<std::filesystem::path> config_folder();

// The libraries Calibre's settings name (the current one first, then the others by
// use), and the default ~/Calibre Library; each once.
std::vector<KnownLibrary> known_libraries(const std::optional<std::filesystem::path>& config,
                                          const std::optional<std::filesystem::path>& home);

// Reads one library and appends its reply to `out` as JSON text: {"ok": true, "books":
// [...], "custom_columns": [...]}, or a not-ok reply with its reason and error.
// `data_folder` (may be empty) is the application's, whose books are matched to count
// translations. A caller that lists again can hand the same buffer back.
void read_library(const std::filesystem::path& library, const std::filesystem::path& data_folder, std::string& out);

// The subcommand: "calibre-list" and optionally "--library <path>"; its reply as JSON text.
std::string run(const std::vector<std::string>& args);

}  // namespace engine::calibre
