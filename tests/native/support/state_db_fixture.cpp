#include "support/state_db_fixture.hpp"

#include <stdexcept>
#include <string>

#include "util/sqlite.hpp"
#include "util/state_schema.hpp"

namespace testsupport {

StateDbFixture::StateDbFixture(const std::filesystem::path& dir) : path_(dir / "state.db") {
  auto conn = util::sqlite::Connection::open_readwrite(path_);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto made = util::create_state_schema(*conn); !made) throw std::runtime_error(made.error());
}

void StateDbFixture::exec(std::string_view sql) const {
  auto conn = util::sqlite::Connection::open_readwrite(path_);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto done = conn->exec(sql); !done) throw std::runtime_error(done.error() + " in: " + std::string(sql));
}

}  // namespace testsupport
