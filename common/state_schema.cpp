#include "common/state_schema.hpp"

#include "common/sqlite.hpp"

namespace util {

namespace {
// job_id is the conflict target of the cancel upsert, which inserts a row naming only
// job_id, cancelled and updated_at: every other column takes NULL or its default.
// Times are REAL Unix seconds. The other required fields stay nullable: the engine
// always sets them, and the readers' strict reads report a row where it did not.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS job_state (
  job_id TEXT NOT NULL UNIQUE,
  status TEXT,
  phase TEXT,
  phase_label TEXT,
  epub_id TEXT,
  job_kind TEXT,
  target_language TEXT,
  model TEXT,
  mode TEXT,
  glossary_mode TEXT,
  provider TEXT,
  provider_batch_id TEXT,
  cancelled INTEGER DEFAULT 0,
  current_chapter INTEGER,
  total_chapters INTEGER,
  error TEXT,
  output_path TEXT,
  submitted_at REAL,
  finished_at REAL,
  updated_at REAL,
  usage_by_model TEXT,
  glossary_cost_usd REAL,
  cost_usd REAL,
  extra TEXT
);
CREATE TABLE IF NOT EXISTS batch_state (
  epub_id TEXT,
  job_id TEXT,
  status TEXT,
  kind TEXT,
  provider TEXT,
  provider_batch_id TEXT,
  output_path TEXT,
  last_check_error TEXT,
  last_provider_status TEXT,
  total_chapters INTEGER,
  submitted_at REAL,
  finalized_at REAL,
  seen_at REAL,
  updated_at REAL,
  next_check_at REAL,
  extra TEXT
);
CREATE TABLE IF NOT EXISTS glossary_batch_state (
  epub_id TEXT,
  job_id TEXT,
  status TEXT,
  stage TEXT,
  stage_index INTEGER,
  stage_total INTEGER,
  provider TEXT,
  model TEXT,
  request_count INTEGER,
  submitted_at REAL,
  next_check_at REAL,
  last_provider_status TEXT,
  last_check_error TEXT,
  updated_at REAL,
  extra TEXT
);
CREATE INDEX IF NOT EXISTS job_state_status ON job_state (status);
CREATE INDEX IF NOT EXISTS job_state_updated ON job_state (updated_at);
CREATE INDEX IF NOT EXISTS batch_state_job ON batch_state (job_id);
CREATE INDEX IF NOT EXISTS batch_state_status ON batch_state (status);
CREATE INDEX IF NOT EXISTS batch_state_epub ON batch_state (epub_id);
CREATE INDEX IF NOT EXISTS glossary_batch_state_job ON glossary_batch_state (job_id);
CREATE INDEX IF NOT EXISTS glossary_batch_state_status ON glossary_batch_state (status);
)sql";
}  // namespace

std::expected<void, std::string> create_state_schema(sqlite::Connection& conn) {
  // One transaction: all tables or none, and one sync instead of one per statement.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto made = conn.exec(kSchema);
  if (!made) {
    (void)conn.exec("ROLLBACK");
    return made;
  }
  return conn.exec("COMMIT");
}

}  // namespace util
