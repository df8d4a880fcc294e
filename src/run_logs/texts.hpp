#pragma once
// The exact error texts of the run-log readers.

#include <string_view>

namespace run_logs {

inline constexpr std::string_view kNoParent = "state_db_path has no parent";
// The model log's id rule is looser than a book id's: any id of letters, digits, - and _.
inline constexpr std::string_view kInvalidBookId = "invalid book id";
inline constexpr std::string_view kUnreadableLog = "could not read the model log: {}";

}  // namespace run_logs
