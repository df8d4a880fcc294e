#pragma once
// The long-lived engine's one kind of line on its standard output: a job it no longer
// runs whose end it could not write to state.db (a full disk, a failing file), so that
// its row may still say "running" with nothing behind it. The native core's progress
// poll ends the job's channel on it instead of waiting on the row for ever.

#include <optional>
#include <string>
#include <string_view>

namespace contract {

inline constexpr std::string_view kUnrecordedEndPrefix = "TARNO-UNRECORDED ";

struct UnrecordedEnd {
  std::string job_id;
  std::string error;  // why the row could not be written
  bool disk_full = false;
};

// The prefix and one compact JSON object {"job_id","error","disk_full"}; no line feed.
std::string unrecorded_end_line(const UnrecordedEnd& end);
// None for any other line, or one whose object lacks a member or has the wrong type.
std::optional<UnrecordedEnd> parse_unrecorded_end_line(std::string_view line);

}  // namespace contract
