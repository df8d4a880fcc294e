#pragma once
// The native core's access to the engine's state database: where it lies, the
// texts of its failures, and (through the headers below) every read and write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/state_db_path.hpp"

// The start-up resume and the engine bridge reach their queries through this header.
#include "db/batches.hpp"
#include "db/glossary_chain.hpp"
#include "db/interrupted_jobs.hpp"

namespace db {

inline constexpr std::string_view kNoParentDirectory = "state_db_path has no parent directory";
// The shorter form that the book-file commands use.
inline constexpr std::string_view kNoParent = "state_db_path has no parent";
inline constexpr std::string_view kMorvStateDbWarning = util::kMorvStateDbWarning;

// A job whose row cannot be written never runs: launches refuse a state database that
// exists but still cannot be used once settle_state_db has done what it can. The file is
// left as it is.
inline constexpr std::string_view kStateDbUnusable =
    "The job database {} cannot be used ({}), so nothing was started. Tarno leaves the file as it is; move it "
    "aside and start again to begin a new one.";
// The stderr line of a file that was moved aside.
inline constexpr std::string_view kStateDbMovedAside = "[state] {} could not be read as a database ({}); moved it aside to {}\n";

// Before the state database is relied on: a file SQLite cannot read as a database is
// moved aside and an empty one gets its tables (util::check_state_db). Answers
// kStateDbUnusable when it still cannot be used (a folder, no access); none when it can,
// or is not there yet (the engine creates it).
std::optional<std::string> settle_state_db(const std::filesystem::path& state_db);

// The parent of the state database path (util::data_folder).
inline std::optional<std::filesystem::path> data_folder(const std::filesystem::path& state_db) {
  return util::data_folder(state_db);
}

}  // namespace db
