#pragma once
// A bug report: the application's and the system's facts, the page's settings
// snapshot, the last job's facts, its book's provider-batch record and the tail of the
// engine's log. Everything that may carry a user name or a key is redacted; the book's
// title, author and file name only say whether they exist.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bug_report {

inline constexpr std::size_t kLogLineBudget = 2000;
inline constexpr std::size_t kLogByteBudget = 512000;
inline constexpr int kLogRotations = 3;

struct JobBlock {
  std::string job_id;
  std::optional<std::string> title, author, filename;
  std::optional<std::string> target_language, model, mode, glossary_mode, provider, status, phase, phase_label,
      provider_batch_id;
  std::optional<double> submitted_at, finished_at;
  std::optional<std::int64_t> current_chapter, total_chapters;
  std::optional<double> cost_usd;
  std::optional<std::string> error, error_traceback;
};

struct BugReport {
  std::string version;
  std::string os;
  std::uint64_t timestamp = 0;
  nlohmann::json app_state;
  std::optional<JobBlock> job;
  std::optional<nlohmann::json> batch_metadata;
  std::string log_tail;
};

// The report's facts; fails with the database's error text or "job not found: {}".
// Blocking: file, database and log reads.
std::expected<BugReport, std::string> build_base_report(const std::optional<std::string>& job_id,
                                                        nlohmann::json app_state);

// The newest lines of sidecar.log and its rotations in `data_root`, oldest first,
// within the line and byte budgets; each file is read from its tail only. Not redacted.
std::string read_log_tail(const std::filesystem::path& data_root, std::size_t line_budget = kLogLineBudget,
                          std::size_t byte_budget = kLogByteBudget);

// The batch record as a report carries it: an object loses its id maps, and its
// free-text members are redacted with `keys`.
nlohmann::json clean_batch_record(nlohmann::json record, std::span<const std::string> keys);

// "{PRETTY_NAME} ({arch})" from an os-release file (else NAME and VERSION_ID), or
// "linux {arch}" when it says nothing.
std::string os_line_from(const std::filesystem::path& os_release);
// The same for this system (/etc/os-release, else /usr/lib/os-release).
std::string os_line();
// The processor architecture this build is for ("x86_64", "aarch64", ...).
std::string_view build_arch();

enum class Format { markdown, plaintext };
// "plaintext" exactly is plain text; anything else Markdown.
Format format_named(std::string_view name);

std::string format_markdown(const BugReport& report);
std::string format_plaintext(const BugReport& report);

// The report text the page receives: formatted, and every part of it redacted (the
// settings snapshot and the batch record included, whose other members may hold a
// path or a key).
std::string render_redacted(const BugReport& report, Format format, std::span<const std::string> keys);

// `get_bug_report`: the built report, formatted and redacted.
std::expected<std::string, std::string> get_bug_report(const std::optional<std::string>& job_id,
                                                       nlohmann::json app_state, std::string_view format);

// Writes a saved report to the path the save dialog chose, replacing the file whole.
std::expected<void, std::string> write_report(const std::string& destination, std::string_view contents);

}  // namespace bug_report
