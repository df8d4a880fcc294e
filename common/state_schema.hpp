#pragma once
// The engine's tables in state.db: job_state, batch_state, glossary_batch_state, and
// what both programs do to a file that holds none yet or cannot be read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace util::sqlite {
class Connection;
}

namespace util {

// Creates the tables and their indexes where they are missing; existing ones are kept.
std::expected<void, std::string> create_state_schema(sqlite::Connection& conn);

// Opens the state database for writing. One with no pages yet (just created, or emptied
// while a program had it in use) gets WAL and the tables first, so that no write meets
// "no such table".
std::expected<sqlite::Connection, std::string> open_state_db(const std::filesystem::path& db);

struct StateDbCheck {
  std::optional<std::filesystem::path> moved_to;  // where an unreadable file went
  std::string why;                                // SQLite's reason, when it was moved
  bool schema_created = false;
};

// Before a program relies on the file: one that SQLite cannot read as a database (not
// one at all, or cut short) is moved aside to "<name>.bad-<UTC time>" with its -wal and
// -shm, never over an earlier copy, since every read would fail on it while its bytes
// may still matter to the user. An existing file with no pages gets WAL and the tables;
// an absent one is left absent. Fails on what it cannot tell: no access, a folder.
std::expected<StateDbCheck, std::string> check_state_db(const std::filesystem::path& db);

}  // namespace util
