#pragma once
// Where the engine's state database lies, and the start-up questions the native
// core asks of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace util::sqlite {
class Connection;
}

namespace db {

inline constexpr std::string_view kNoParentDirectory = "state_db_path has no parent directory";
inline constexpr std::string_view kMorvStateDbWarning =
    "warning: MORV_STATE_DB is deprecated; use TARNO_STATE_DB instead. Will be removed in a future release.\n";

// TARNO_STATE_DB, else MORV_STATE_DB (with the deprecation line on stderr), else
// state.db in the application folder. Panics "cannot resolve base dirs".
std::filesystem::path state_db_path();

// The parent of the state database path, by path arithmetic; none for a path
// without a parent ("" gives none; a bare file name gives "", the working folder).
std::optional<std::filesystem::path> data_folder(const std::filesystem::path& state_db);

struct ActiveBatch {
  std::string epub_id;
  std::optional<std::string> job_id;
  std::optional<std::string> provider;
  std::optional<double> submitted_at;
  std::optional<std::string> output_path;
  std::optional<std::string> kind;
};
void to_json(nlohmann::ordered_json& j, const ActiveBatch& b);

struct ActiveGlossaryChain {
  std::string epub_id;
  std::optional<std::string> job_id;
  std::optional<std::string> provider;
  std::optional<double> submitted_at;
  std::optional<std::string> stage;
};
void to_json(nlohmann::ordered_json& j, const ActiveGlossaryChain& c);

// The newest in-flight batch by submitted_at; an unopenable database or a missing
// table gives none.
std::expected<std::optional<ActiveBatch>, std::string> get_active_batch(const std::filesystem::path& state_db);

// The newest in-flight glossary chain with a job id, by updated_at.
std::expected<std::optional<ActiveGlossaryChain>, std::string> get_active_glossary_chain(
    const std::filesystem::path& state_db);

// The book id of the newest running job not backed by an in-flight batch.
std::expected<std::optional<std::string>, std::string> get_stale_running_job(const std::filesystem::path& state_db);

// The condition, for use after WHERE on job_state, that a job is running, is no
// polish preview and is backed by no in-flight batch or glossary chain. A batch
// table the engine has not created yet drops its clause.
std::string orphaned_running_predicate(util::sqlite::Connection& conn);

// Marks every orphaned running job interrupted; the number of rows changed.
std::expected<std::int64_t, std::string> interrupt_orphaned_running_jobs(const std::filesystem::path& state_db);

}  // namespace db
