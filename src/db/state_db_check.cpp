/*
 * Turns the outcome of util::check_state_db into a message for the caller, or a stderr line when
 * the file was moved aside, which still counts as success.
 */
#include <fmt/format.h>

#include "common/state_schema.hpp"
#include "db/state_db.hpp"

namespace db {
namespace fs = std::filesystem;

std::optional<std::string> settle_state_db(const fs::path& state_db) {
  auto checked = util::check_state_db(state_db);
  if (!checked) return fmt::format(kStateDbUnusable, state_db.string(), checked.error());
  if (checked->moved_to)
    fmt::print(stderr, fmt::runtime(kStateDbMovedAside), state_db.string(), checked->why, checked->moved_to->string());
  return std::nullopt;
}

}  // namespace db
