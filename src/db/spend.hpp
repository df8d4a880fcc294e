#pragma once
// What this application's own jobs have cost on one provider since a moment: the
// spending that ages a manually entered balance.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace db {

struct Spend {
  double spent = 0;
  std::uint32_t counted_jobs = 0;       // jobs whose cost is in `spent`
  std::uint32_t unattributed_jobs = 0;  // ended jobs without a model or a cost
};

// Jobs that started at or after `since` (their own start time, or their finish time
// when no start was recorded; never updated_at, which the core bumps on old rows when
// it marks or cancels them). Never fails: an unreadable database is no spending.
Spend spend_since(const std::filesystem::path& state_db, std::string_view provider, double since);

}  // namespace db
