#pragma once
// The engine's tables in state.db: job_state, batch_state, glossary_batch_state.

#include <expected>
#include <string>

namespace util::sqlite {
class Connection;
}

namespace util {

// Creates the tables and their indexes where they are missing; existing ones are kept.
std::expected<void, std::string> create_state_schema(sqlite::Connection& conn);

}  // namespace util
