/*
 * Sums the finite costs of jobs whose model maps to the asked provider, in one read-only pass over
 * job_state.
 */
#include "db/spend.hpp"

#include <cmath>

#include "common/sqlite.hpp"
#include "db/library.hpp"

namespace db {

Spend spend_since(const std::filesystem::path& state_db, std::string_view provider, double since) {
  Spend out;
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return out;
  auto stmt = conn->prepare(
      "SELECT model, cost_usd, status FROM job_state WHERE COALESCE(submitted_at, finished_at) >= ?1");
  if (!stmt || !stmt->bind(1, since)) return {};
  for (;;) {
    auto row = stmt->step();
    // A failure midway returns zeros, not the sum gathered so far.
    if (!row) return {};
    if (!*row) break;
    util::sqlite::RowReader r(*stmt);
    const auto model = r.optional_text(0);
    const auto cost = r.optional_number(1);
    const auto status = r.optional_text(2);
    if (r.error()) continue;
    if (model && cost && std::isfinite(*cost)) {
      if (provider_from_model(*model) == provider) {
        out.spent += *cost;
        ++out.counted_jobs;
      }
    } else if (status != "running") {
      ++out.unattributed_jobs;
    }
  }
  return out;
}

}  // namespace db
