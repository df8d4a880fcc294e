#pragma once
// The progress watchdog's one write: a job the engine never reported is marked
// cancelled, so that nothing later takes it for a running job.

#include <expected>
#include <filesystem>
#include <string>

namespace db {

// Upserts (job_id, cancelled 1, updated_at now); a database without job_state is left
// unchanged. Errors are the database's text.
std::expected<void, std::string> cancel_job(const std::filesystem::path& state_db, const std::string& job_id);

}  // namespace db
