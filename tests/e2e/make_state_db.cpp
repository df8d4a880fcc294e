// Makes a state database with the engine's schema and runs the SQL given as
// arguments on it: make_state_db <path> [sql ...]
#include <cstdio>

#include "common/sqlite.hpp"
#include "common/state_schema.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_state_db <path> [sql ...]\n");
    return 2;
  }
  auto conn = util::sqlite::Connection::open_readwrite(argv[1]);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  if (auto made = util::create_state_schema(*conn); !made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (auto done = conn->exec(argv[i]); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
  }
  return 0;
}
