/*
 * Turns a failed lookup of the state database path into a panic with its error text.
 */
#include "lib/state_db_path.hpp"

#include "common/state_db_path.hpp"
#include "lib/panic_log.hpp"

namespace lib {

std::filesystem::path state_db_path() {
  auto path = util::state_db_path();
  if (!path) panic(path.error());
  return *path;
}

}  // namespace lib
