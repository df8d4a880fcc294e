#pragma once
// The exact texts of bug reports: error texts and the report's fixed words.

#include <string_view>

namespace bug_report {

inline constexpr std::string_view kJobNotFound = "job not found: {}";
// A save dialog answer that is no path on this computer.
inline constexpr std::string_view kCannotWriteDestination = "that destination cannot be written to: {}";
inline constexpr std::string_view kWriteFailed = "could not write the bug report: {}";
// What stands for the book's title, author and file name: a report never carries them.
inline constexpr std::string_view kRedacted = "<REDACTED>";

// The save dialog: file type and extension by format, and the proposed name.
inline constexpr std::string_view kPlaintext = "plaintext";
inline constexpr std::string_view kDefaultName = "tarno-bug-report.";

}  // namespace bug_report
