#pragma once
// The SQL text of every state-database statement of the native core, in one place
// so that the readers and the benchmark of their overhead run the very same text.
// Where a reader takes the newest row, rowid breaks ties: the row written last wins.

#include <string>
#include <string_view>

// In-flight statuses of batch_state and glossary_batch_state.
#define TARNO_BATCH_IN_FLIGHT "('submitted', 'polling', 'ready_to_finalize', 'cancelling')"
#define TARNO_CHAIN_IN_FLIGHT "('submitted', 'polling', 'ready_to_collect')"

namespace db::sql {

inline constexpr std::string_view kJobStatus =
    "SELECT job_id, status, phase, phase_label, epub_id, job_kind, target_language, model, cancelled, "
    "current_chapter, total_chapters, error, output_path, submitted_at, finished_at, updated_at, usage_by_model, "
    "glossary_cost_usd, cost_usd, extra FROM job_state WHERE job_id = ?1";

inline constexpr std::string_view kIsJobRunning = "SELECT 1 FROM job_state WHERE status = 'running' LIMIT 1";

inline constexpr std::string_view kRecentJobId =
    "SELECT job_id FROM job_state ORDER BY updated_at DESC, rowid DESC LIMIT 1";

inline constexpr std::string_view kJobReport =
    "SELECT epub_id, target_language, model, mode, glossary_mode, provider, error, extra, status, phase, "
    "phase_label, provider_batch_id, submitted_at, finished_at, total_chapters, current_chapter, cost_usd "
    "FROM job_state WHERE job_id = ?1";

// Oldest first, so that when one job has several in-flight rows the newest, read
// last, is the one kept.
inline constexpr std::string_view kInFlightBatches =
    "SELECT job_id, total_chapters, extra FROM batch_state "
    "WHERE job_id IS NOT NULL AND status IN " TARNO_BATCH_IN_FLIGHT " ORDER BY updated_at, rowid";

inline constexpr std::string_view kActiveRuns =
    "SELECT job_id, epub_id, job_kind, phase, phase_label, current_chapter, total_chapters, cost_usd, submitted_at, "
    "target_language, model, extra FROM job_state "
    "WHERE status = 'running' AND (job_kind IS NULL OR job_kind <> 'polish_preview') "
    "ORDER BY updated_at DESC, rowid DESC";

inline constexpr std::string_view kBatchProgress =
    "SELECT epub_id, provider, kind, status, last_provider_status, total_chapters, updated_at, next_check_at, extra, "
    "last_check_error, provider_batch_id FROM batch_state WHERE job_id = ?1 "
    "ORDER BY updated_at DESC, rowid DESC LIMIT 1";

inline constexpr std::string_view kActiveBatch =
    "SELECT epub_id, job_id, provider, submitted_at, output_path, kind FROM batch_state "
    "WHERE status IN " TARNO_BATCH_IN_FLIGHT " ORDER BY submitted_at DESC, rowid DESC LIMIT 1";

inline constexpr std::string_view kFinalizedBatches =
    "SELECT epub_id, job_id, output_path, finalized_at, provider FROM batch_state "
    "WHERE status = 'finalized' AND seen_at IS NULL ORDER BY finalized_at DESC, rowid DESC";

// Only finalized rows: a batch of the same book still in flight keeps its banner to come.
inline constexpr std::string_view kMarkBatchSeen =
    "UPDATE batch_state SET seen_at = ?1 WHERE epub_id = ?2 AND status = 'finalized'";

inline constexpr std::string_view kChainProgress =
    "SELECT epub_id, status, stage, stage_index, stage_total, provider, model, request_count, submitted_at, "
    "next_check_at, last_provider_status, last_check_error, updated_at, extra FROM glossary_batch_state "
    "WHERE job_id = ?1 ORDER BY updated_at DESC, rowid DESC LIMIT 1";

inline constexpr std::string_view kActiveChain =
    "SELECT epub_id, job_id, provider, submitted_at, stage FROM glossary_batch_state "
    "WHERE status IN " TARNO_CHAIN_IN_FLIGHT " AND job_id IS NOT NULL ORDER BY updated_at DESC, rowid DESC LIMIT 1";

inline constexpr std::string_view kDismissInterrupted =
    "UPDATE job_state SET status = 'dismissed' WHERE job_id = ?1 AND status = 'interrupted'";

// The library list. Oldest first, rowid breaking ties, so that a book's newest row,
// read last, is the one kept.
inline constexpr std::string_view kBatchTableExists =
    "SELECT 1 FROM sqlite_master WHERE type='table' AND name='batch_state'";
inline constexpr std::string_view kJobTableExists = "SELECT 1 FROM sqlite_master WHERE type='table' AND name='job_state'";
inline constexpr std::string_view kLibraryBatches =
    "SELECT epub_id, status, output_path, last_check_error, updated_at, provider, extra, kind, provider_batch_id "
    "FROM batch_state ORDER BY updated_at, rowid";
inline constexpr std::string_view kLibraryJobs =
    "SELECT epub_id, status, output_path, target_language, error, updated_at, job_kind FROM job_state "
    "WHERE epub_id IS NOT NULL ORDER BY updated_at, rowid";

// " AND not backed by ..." for each batch table that exists; on job_state.
std::string not_backed(bool batch_table, bool chain_table);

// Running, no polish preview, and not backed (for the tables that exist).
std::string orphan_condition(bool batch_table, bool chain_table);

std::string interrupt_orphans(std::string_view orphan_condition);
std::string interrupted_jobs(bool batch_table, bool chain_table);
std::string stale_running_job(bool batch_table);
std::string lost_on_quit(std::string_view orphan_condition);

}  // namespace db::sql
