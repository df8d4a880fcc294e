#pragma once
// The engine's writes to state.db. Every operation opens its own connection and keeps
// its transaction short: the native core's readers wait at most 5 s for a lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace util::sqlite {
class Connection;
}

namespace engine::state {

// The columns a job's row starts with; the rest start empty (cost 0).
struct NewJobRow {
  std::string job_id;
  std::string job_kind;
  std::string mode;
  std::optional<std::string> epub_id;
  std::optional<std::string> target_language;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> glossary_mode;
  std::string phase;
  std::string phase_label;
  std::string extra;  // JSON object text
};

enum class BeginOutcome { Running, PreCancelled };

// A running job's tracked columns, written together.
struct RunProgress {
  std::string phase;
  std::string phase_label;
  std::optional<std::int64_t> current_chapter;
  std::optional<std::int64_t> total_chapters;
  double cost_usd = 0;
  std::string usage_by_model;  // JSON object text
  std::string extra;           // JSON object text
};

struct Reconciled {
  std::int64_t interrupted = 0;      // realtime jobs a previous engine left running
  std::int64_t ended_previews = 0;   // previews of a previous engine, now cancelled
  std::int64_t batch_backed = 0;     // running jobs whose batch or chain is still in flight
};

// The most recent batch of a book, for a recovery run.
struct LatestBatch {
  std::optional<std::string> kind;
  std::optional<std::string> model;
};

// Pauses before the second, third and fourth try of a row's end that could not be
// written: a moment of lock or disk trouble passes, a full disk mostly does not.
inline constexpr std::chrono::milliseconds kEndRetryPauses[] = {std::chrono::milliseconds(100),
                                                                 std::chrono::milliseconds(400),
                                                                 std::chrono::milliseconds(1600)};

// Whether a write failed because the disk is full: SQLite's SQLITE_FULL text, or the
// system's ENOSPC text in an error that carries it.
bool disk_full_error(std::string_view error);

class StateStore {
 public:
  explicit StateStore(std::filesystem::path db);
  const std::filesystem::path& path() const { return db_; }

  // Creates the folder, the tables where missing, and switches the file to WAL. A file
  // that cannot be read as a database is moved aside first (util::check_state_db).
  std::expected<void, std::string> prepare() const;

  // Writes the running row, or, when the native core already recorded a cancellation
  // for this job id, the cancelled row instead.
  std::expected<BeginOutcome, std::string> begin_job(const NewJobRow& row) const;
  // What an earlier run under this job id already spent (cost, usage_by_model JSON): a
  // resume goes on counting from there. None for a new job id.
  std::optional<std::pair<double, std::string>> spent(const std::string& job_id) const;

  std::expected<void, std::string> update_progress(const std::string& job_id, const std::string& phase,
                                                   const std::string& phase_label, const std::string& extra) const;
  std::expected<void, std::string> record_cost(const std::string& job_id, double cost_usd,
                                               const std::string& usage_by_model, const std::string& extra) const;
  std::expected<void, std::string> update_extra(const std::string& job_id, const std::string& extra) const;
  std::expected<void, std::string> update_run(const std::string& job_id, const RunProgress& progress) const;
  // Once the book's folder is known (a fresh file gets its id only after reading).
  std::expected<void, std::string> set_epub_id(const std::string& job_id, const std::string& epub_id) const;

  // Terminal rows; each changes a row only while it is "running". One that cannot be
  // written is tried again after kEndRetryPauses, and then kept: every later write of
  // this store (or retry_pending_ends) tries it first, until it is written or a new run
  // of the same job id begins.
  std::expected<void, std::string> finish_complete(const std::string& job_id, const std::optional<std::string>& output_path,
                                                   const RunProgress& progress) const;
  std::expected<void, std::string> finish_failed(const std::string& job_id, const std::string& error,
                                                 const std::string& extra) const;
  std::expected<void, std::string> finish_cancelled(const std::string& job_id, const std::string& extra) const;
  // As the native core marks orphans: status and time only, the rest as last written.
  std::expected<void, std::string> mark_interrupted(const std::string& job_id) const;
  // A batch job that failed because its batch's end went unrecorded is taken up again by
  // the next engine: its row runs again, so that the job's real end reaches it.
  std::expected<void, std::string> reopen_failed(const std::string& job_id) const;
  // A preview ended by a shutdown has nothing to resume.
  std::expected<void, std::string> end_preview(const std::string& job_id) const;

  // At start-up: rows a previous engine left "running" that nothing backs.
  std::expected<Reconciled, std::string> reconcile_stale_rows() const;

  std::expected<LatestBatch, std::string> latest_batch(const std::string& epub_id) const;

  // Why the job's end is still unwritten, or none when nothing of it waits.
  std::optional<std::string> unrecorded_end(const std::string& job_id) const;
  // Tries the ends still waiting; does nothing while another thread tries them.
  void retry_pending_ends() const;

 private:
  using Write = std::function<std::expected<void, std::string>()>;
  struct PendingEnds;
  std::expected<void, std::string> write_end(const std::string& job_id, Write write) const;

  std::filesystem::path db_;
  std::shared_ptr<std::shared_ptr<util::sqlite::Connection>> keeper_;  // set by prepare()
  std::shared_ptr<PendingEnds> pending_;
};

}  // namespace engine::state
