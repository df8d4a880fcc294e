#pragma once
// Running jobs that nothing works on any more: the orphan rule and its update, the
// interrupted runs offered at start, and the questions of start-up and quit.
// A job backed by an in-flight batch or glossary chain goes on at the provider,
// and a polish preview has nothing to resume: neither is ever an orphan.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace util::sqlite {
class Connection;
}

namespace db {

struct InterruptedJob {
  std::string job_id;
  std::optional<std::string> epub_id;
  std::optional<std::string> job_kind;
  std::optional<std::string> target_language;
  std::optional<std::string> phase_label;
  std::optional<std::int64_t> current_chapter;
  std::optional<std::int64_t> total_chapters;
  std::optional<double> updated_at;
  std::optional<std::string> title;  // from the book's meta.json
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const InterruptedJob& i);

// The condition, for use after WHERE on job_state, that a job is running, is no
// polish preview and is backed by no in-flight batch or glossary chain. A batch
// table the engine has not created yet drops its clause.
std::string orphaned_running_predicate(util::sqlite::Connection& conn);

// Marks every orphaned running job interrupted, with updated_at now; the number of
// rows changed. Without job_state nothing changes.
std::expected<std::int64_t, std::string> interrupt_orphaned_running_jobs(const std::filesystem::path& state_db);

// Interrupted jobs that are no polish preview and not backed, newest first, with the
// titles of their books. An unopenable database is an empty list; a missing
// job_state an error.
std::expected<std::vector<InterruptedJob>, std::string> get_interrupted_jobs(const std::filesystem::path& state_db,
                                                                             const std::filesystem::path& data_folder);

// Turns one interrupted job "dismissed"; a job that is not interrupted is left alone.
std::expected<void, std::string> dismiss_interrupted_job(const std::filesystem::path& state_db,
                                                         const std::string& job_id);

// At start-up: the book of the newest running job not backed by an in-flight batch.
// A database without batch_state has no batches, so its running jobs count.
std::expected<std::optional<std::string>, std::string> get_stale_running_job(const std::filesystem::path& state_db);

// On a quit request: the book of the newest job that quitting would orphan. An
// unopenable database or a missing job_state is none.
std::expected<std::optional<std::string>, std::string> running_job_lost_on_quit(
    const std::filesystem::path& state_db);

}  // namespace db
