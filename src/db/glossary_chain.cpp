/*
 * Reads glossary chain rows from the state database and writes them as JSON. Both readers open the
 * database through the same table check, prepare their statement and map the first row by column
 * position; errors pass up as strings, and no row gives an empty optional. The progress reader
 * also parses a JSON column, from which it takes the stage plan, the batch counts and the chain
 * cost.
 */
#include "db/glossary_chain.hpp"

#include "db/detail.hpp"
#include "db/extra.hpp"
#include "db/statements.hpp"
#include "common/contract/job_extra.hpp"

namespace db {

// `ordered_json` keeps insertion order, so this listing is the key order of the output. Each key
// is written on every call, whether or not its field has a value.
void to_json(nlohmann::ordered_json& j, const GlossaryChainProgress& p) {
  j = nlohmann::ordered_json{
      {"epub_id", p.epub_id},
      {"status", or_null(p.status)},
      {"stage", or_null(p.stage)},
      {"stage_index", or_null(p.stage_index)},
      {"stage_total", or_null(p.stage_total)},
      {"stage_plan", or_null(p.stage_plan)},
      {"provider", or_null(p.provider)},
      {"model", or_null(p.model)},
      {"request_count", or_null(p.request_count)},
      {"submitted_at", or_null(p.submitted_at)},
      {"next_check_at", or_null(p.next_check_at)},
      {"last_provider_status", or_null(p.last_provider_status)},
      {"last_check_error", or_null(p.last_check_error)},
      {"updated_at", or_null(p.updated_at)},
      {"counts", or_null(p.counts)},
      {"chain_cost_usd", or_null(p.chain_cost_usd)},
  };
}

void to_json(nlohmann::ordered_json& j, const ActiveGlossaryChain& c) {
  j = nlohmann::ordered_json{{"epub_id", c.epub_id},
                             {"job_id", or_null(c.job_id)},
                             {"provider", or_null(c.provider)},
                             {"submitted_at", or_null(c.submitted_at)},
                             {"stage", or_null(c.stage)}};
}

namespace {
// Checked on opening, because SQLite refuses to prepare a statement that names a missing table.
constexpr std::string_view kChainTable = "glossary_batch_state";
}  // namespace

std::expected<std::optional<GlossaryChainProgress>, std::string> read_glossary_chain_progress(
    const fs::path& state_db, const std::string& job_id) {
  auto conn = detail::open_with_table(state_db, kChainTable);
  if (!conn) return std::unexpected(conn.error());
  // The outer result carries an error, the inner one whether there is a connection to read.
  // `**conn` is valid only after both tests.
  if (!*conn) return std::nullopt;
  auto stmt = detail::prepare_with(**conn, sql::kChainProgress, job_id);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) {
    GlossaryChainProgress p;
    // The numbers are column positions in `kChainProgress`; a change to its column list must be
    // made here too.
    p.epub_id = r.text(0);
    p.status = r.optional_text(1);
    p.stage = r.optional_text(2);
    p.stage_index = r.optional_integer(3);
    p.stage_total = r.optional_integer(4);
    p.provider = r.optional_text(5);
    p.model = r.optional_text(6);
    p.request_count = r.optional_integer(7);
    p.submitted_at = r.optional_number(8);
    p.next_check_at = r.optional_number(9);
    p.last_provider_status = r.optional_text(10);
    p.last_check_error = r.optional_text(11);
    p.updated_at = r.optional_number(12);
    // A NULL or malformed column 13 becomes an empty object, so the three fields below stay absent
    // while the rest of the row is still returned.
    const json ext = read_extra_lenient(r.optional_text(13));
    p.stage_plan = extra::string_elements_member(ext, contract::chain_extra::kStagePlan);
    if (const json* v = extra::member(ext, contract::chain_extra::kBatchProgress)) p.counts = read_batch_counts_lenient(*v);
    p.chain_cost_usd = extra::number_member(ext, contract::chain_extra::kChainCostUsd);
    return p;
  });
}

std::expected<std::optional<ActiveGlossaryChain>, std::string> get_active_glossary_chain(const fs::path& state_db) {
  auto conn = detail::open_with_table(state_db, kChainTable);
  if (!conn) return std::unexpected(conn.error());
  if (!*conn) return std::nullopt;
  auto stmt = (*conn)->prepare(sql::kActiveChain);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) {
    // Filled by position: the values must follow the field order of `ActiveGlossaryChain` as well
    // as the column order of `kActiveChain`.
    return ActiveGlossaryChain{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_number(3),
                               r.optional_text(4)};
  });
}

}  // namespace db
