/*
 * Builds the run tracker's list by joining running jobs with their in-flight batches and book
 * titles. list_active_runs first reads the batches into a map keyed by job id, then reads the job
 * rows, looking each job up in that map and passing the match to run_percent. Titles are filled in
 * afterwards from the data folder. A missing database or table shortens the answer, whereas a
 * failing statement ends the whole call with its error text.
 */
#include "db/active_runs.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/book_title.hpp"
#include "db/detail.hpp"
#include "db/extra.hpp"
#include "db/statements.hpp"
#include "common/contract/job_extra.hpp"

namespace db {

// ordered_json keeps the members in the order written here, where plain json would sort them by
// key.
void to_json(nlohmann::ordered_json& j, const ActiveRun& r) {
  j = nlohmann::ordered_json{
      {"job_id", r.job_id},
      {"epub_id", or_null(r.epub_id)},
      {"title", or_null(r.title)},
      {"job_kind", or_null(r.job_kind)},
      {"batch", r.batch},
      {"phase", or_null(r.phase)},
      {"phase_label", or_null(r.phase_label)},
      {"phase_label_key", or_null(r.phase_label_key)},
      {"current_chapter", or_null(r.current_chapter)},
      {"total_chapters", or_null(r.total_chapters)},
      {"percent", or_null(r.percent)},
      {"cost_usd", or_null(r.cost_usd)},
      {"started_at", or_null(r.started_at)},
      {"target_language", or_null(r.target_language)},
      {"model", or_null(r.model)},
  };
}

// A batch with 3 of 12 requests completed gives 25. If its total is 0 but it has 20 chapters, 5
// completed also gives 25. Without usable counts, 4 chapters done of 10 gives 40, and with no
// usable total the answer is empty, not 0.
std::optional<double> run_percent(const std::optional<InFlightBatch>& batch,
                                  const std::optional<std::int64_t>& chapters_done,
                                  const std::optional<std::int64_t>& current_chapter,
                                  const std::optional<std::int64_t>& total_chapters) {
  // Holds a fraction until the return line scales it; empty means no source has fitted yet.
  std::optional<double> p;
  if (batch && batch->counts) {
    const double completed = static_cast<double>(batch->counts->completed);
    // Both denominators are tested for at least 1, which rules out dividing by zero and lets an
    // unusable batch fall through to the chapter figures.
    if (batch->counts->total >= 1) p = completed / static_cast<double>(batch->counts->total);
    else if (batch->chapters && *batch->chapters >= 1) p = completed / static_cast<double>(*batch->chapters);
  }
  if (!p && total_chapters && *total_chapters >= 1) {
    // The test is for presence, not value: 0 chapters done of 10 gives 0 percent even when the
    // current chapter is already 1.
    if (const auto done = chapters_done ? chapters_done : current_chapter)
      p = static_cast<double>(*done) / static_cast<double>(*total_chapters);
  }
  if (!p) return std::nullopt;
  // Counts can overshoot their total: 12 of 10 would be 120 and is cut to 100, and a negative
  // count becomes 0.
  return std::min(100.0, std::max(0.0, *p * 100.0));
}

namespace {

using BatchMap = std::unordered_map<std::string, InFlightBatch>;

// Fills `map` (an out-parameter: g++ 12 warns falsely on an expected holding a map).
std::expected<void, std::string> read_in_flight_batches(Connection& conn, BatchMap& map) {
  auto stmt = conn.prepare(sql::kInFlightBatches);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::rows_by_key(*stmt, map, [](RowReader& r) {
    InFlightBatch entry{.counts = std::nullopt, .chapters = r.optional_integer(1)};
    const json ext = read_extra_lenient(r.optional_text(2));
    // Without this member the counts stay empty, yet the entry is still stored, so the job remains
    // marked as a batch.
    if (const json* v = extra::member(ext, contract::batch_extra::kBatchProgress)) entry.counts = read_batch_counts_lenient(*v);
    return std::optional(std::move(entry));
  });
}

}  // namespace

std::expected<std::vector<ActiveRun>, std::string> list_active_runs(const fs::path& state_db,
                                                                    const fs::path& data_folder) {
  auto opened = detail::open_with_table(state_db, "job_state");
  if (!opened) return std::unexpected(opened.error());
  // No error but no connection either: there is nothing to read, so the answer is an empty list.
  if (!*opened) return std::vector<ActiveRun>{};
  Connection& conn = **opened;
  // Preparing a statement that names a missing table fails in SQLite, so the table is looked for
  // first.
  auto batches = util::sqlite::table_exists_literal(conn, "batch_state");
  if (!batches) return std::unexpected(batches.error());
  // Has to be filled before the job rows are read, because the row reader below looks into it by
  // reference.
  BatchMap in_flight;
  if (*batches) {
    if (auto read = read_in_flight_batches(conn, in_flight); !read) return std::unexpected(read.error());
  }

  auto stmt = conn.prepare(sql::kActiveRuns);
  if (!stmt) return std::unexpected(stmt.error());
  auto runs = detail::all_rows(*stmt, [&in_flight](RowReader& r) {
    ActiveRun run;
    // The column numbers here and below follow the select list of kActiveRuns, so a change to
    // either needs the other changed too.
    run.job_id = r.text(0);
    run.epub_id = r.optional_text(1);
    run.job_kind = r.optional_text(2);
    run.phase = r.optional_text(3);
    run.phase_label = r.optional_text(4);
    run.current_chapter = r.optional_integer(5);
    run.total_chapters = r.optional_integer(6);
    run.cost_usd = r.optional_number(7);
    run.started_at = r.optional_number(8);
    run.target_language = r.optional_text(9);
    run.model = r.optional_text(10);
    const json ext = read_extra_lenient(r.optional_text(11));
    run.phase_label_key = extra::string_member(ext, contract::job_extra::kPhaseLabelKey);
    std::optional<InFlightBatch> batch;
    if (auto it = in_flight.find(run.job_id); it != in_flight.end()) batch = it->second;
    // Set by the presence of a batch row alone, even when that row yields no percentage.
    run.batch = batch.has_value();
    run.percent =
        run_percent(batch, extra::integer_member(ext, contract::job_extra::kChaptersDone), run.current_chapter, run.total_chapters);
    return run;
  });
  // An error here returns before any title is read from disk.
  if (!runs) return std::unexpected(runs.error());
  // Titles last, once the rows are read and the connection is no longer needed.
  for (ActiveRun& run : *runs)
    if (run.epub_id) run.title = read_book_title_lenient(data_folder, *run.epub_id);
  return runs;
}

}  // namespace db
