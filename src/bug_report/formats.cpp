// The two text forms of a report: Markdown for an issue tracker, plain text for an
// e-mail. Both carry the same facts in the same order.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "bug_report/report.hpp"
#include "bug_report/texts.hpp"
#include "redact/redact.hpp"

namespace bug_report {
using json = nlohmann::json;

namespace {

// One line of the job section, with a label for each text form. A row without a value is still
// printed, marked as none, so a reader can tell an unset field from a forgotten one.
struct Row {
  std::string_view markdown_label;
  std::string_view plain_label;
  std::optional<std::string> value;
};

// Drops the fraction: 1700000000.9 becomes "1700000000". Converting NaN or an out-of-range double
// to an integer is undefined behaviour, so NaN becomes 0 and values beyond the 64-bit range are
// clamped before the cast.
std::optional<std::string> whole_seconds(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  const double v = *seconds;
  if (std::isnan(v)) return "0";
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // The largest 64-bit integer has no exact double and rounds up to 2 to the power 63, so the test
  // below must use >= to keep that value away from the cast.
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (v <= lo) return fmt::format("{}", std::numeric_limits<std::int64_t>::min());
  if (v >= hi) return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
  return fmt::format("{}", static_cast<std::int64_t>(v));
}

// With chapter 3 and no total the result is "3 / ?"; only when both are unset is there no value at
// all.
std::optional<std::string> fmt_progress(const std::optional<std::int64_t>& current,
                                        const std::optional<std::int64_t>& total) {
  if (!current && !total) return std::nullopt;
  const auto side = [](const std::optional<std::int64_t>& v) { return v ? fmt::format("{}", *v) : std::string("?"); };
  return fmt::format("{} / {}", side(current), side(total));
}

// The single list behind both forms, which keeps their fields and order the same. The job id,
// error and traceback are not in it: each form prints those itself.
std::vector<Row> rows_of(const JobBlock& job) {
  std::optional<std::string> cost;
  // Four decimals keep small amounts visible: 0.01234 is shown as 0.0123.
  if (job.cost_usd) cost = fmt::format("{:.4f}", *job.cost_usd);
  return {
      {"Title", "Title", job.title},
      {"Author", "Author", job.author},
      {"Filename", "Filename", job.filename},
      {"Target language", "Target language", job.target_language},
      {"Model", "Model", job.model},
      {"Mode", "Mode", job.mode},
      {"Glossary mode", "Glossary mode", job.glossary_mode},
      {"Provider", "Provider", job.provider},
      {"Status", "Status", job.status},
      {"Phase", "Phase", job.phase},
      {"Phase label", "Phase label", job.phase_label},
      {"Provider batch id", "Provider batch id", job.provider_batch_id},
      {"Submitted at (unix)", "Submitted at", whole_seconds(job.submitted_at)},
      {"Finished at (unix)", "Finished at", whole_seconds(job.finished_at)},
      {"Chapters (current/total)", "Chapters", fmt_progress(job.current_chapter, job.total_chapters)},
      {"Cost (USD)", "Cost (USD)", std::move(cost)},
  };
}

// Pretty JSON with sorted keys; nothing when the value cannot be printed (a string
// that is not UTF-8).
std::string pretty(const json& value) {
  try {
    return value.dump(2);
  } catch (const json::exception&) {
    return {};
  }
}

// A fence longer than any run of backticks in the block, so a log line holding one
// cannot end the block early.
std::string fence_for(std::string_view content) {
  // With a run of three backticks in the content, longest is 3 and the fence gets four; content
  // without any gets the minimum of three.
  std::size_t longest = 0, run = 0;
  for (const char c : content) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// The line feed before the closing fence is always added, so the fence starts its own line even if
// the content does not end with one.
void fenced(std::string& out, std::string_view info, std::string_view content) {
  const std::string fence = fence_for(content);
  fmt::format_to(std::back_inserter(out), "{}{}\n{}\n{}\n", fence, info, content, fence);
}

// Fixed wording, not computed from the limits the log was read with: a change to those limits
// needs a change here too.
constexpr std::string_view kLogHeading = "most recent 2000 lines / 500 KB, across rotated logs";

// Everything before the log tail, and the log tail's section: render_redacted
// searches only the first, the tail having been redacted when it was read.
struct Parts {
  std::string head;
  std::string tail;
};

Parts markdown_parts(const BugReport& r) {
  Parts p;
  std::string& out = p.head;
  // The iterator appends to the same string as the += lines, so both ways of writing can be mixed
  // and the text stays in call order.
  auto it = std::back_inserter(out);
  fmt::format_to(it, "# Tarno bug report\n\n");
  fmt::format_to(it, "- **Tarno version:** `{}`\n", r.version);
  fmt::format_to(it, "- **OS:** `{}`\n", r.os);
  fmt::format_to(it, "- **Timestamp (unix):** {}\n\n", r.timestamp);
  out += "## App state\n\n";
  fenced(out, "json", pretty(r.app_state));
  out += '\n';
  // Unlike a row without a value, a report without a job drops this whole section; the batch
  // section below works the same way.
  if (r.job) {
    fmt::format_to(it, "## Job\n\n- **Job ID:** `{}`\n", r.job->job_id);
    for (const auto& row : rows_of(*r.job)) {
      if (row.value) {
        fmt::format_to(it, "- **{}:** `{}`\n", row.markdown_label, *row.value);
      } else {
        fmt::format_to(it, "- **{}:** _(none)_\n", row.markdown_label);
      }
    }
    if (r.job->error) {
      out += "\n### Error\n\n";
      fenced(out, "", *r.job->error);
    }
    if (r.job->error_traceback) {
      out += "\n### Traceback\n\n";
      fenced(out, "", *r.job->error_traceback);
    }
    out += '\n';
  }
  if (r.batch_metadata) {
    out += "## Batch state (`batch_metadata.json`)\n\n";
    fenced(out, "json", pretty(*r.batch_metadata));
    out += '\n';
  }
  // From here on the text goes to the tail, which render_redacted does not search.
  fmt::format_to(std::back_inserter(p.tail), "## Log tail ({})\n\n", kLogHeading);
  fenced(p.tail, "", r.log_tail);
  return p;
}

// Underlines the title with one dash per byte, so "APP STATE" gets nine. The widths agree only for
// ASCII titles.
void heading(std::string& out, std::string_view title) {
  fmt::format_to(std::back_inserter(out), "{}\n{}\n", title, std::string(title.size(), '-'));
}

Parts plaintext_parts(const BugReport& r) {
  Parts p;
  std::string& out = p.head;
  auto it = std::back_inserter(out);
  // The 16 equals signs match the length of the title above them.
  fmt::format_to(it, "TARNO BUG REPORT\n{}\n\n", std::string(16, '='));
  fmt::format_to(it, "Tarno version:    {}\n", r.version);
  fmt::format_to(it, "OS:               {}\n", r.os);
  fmt::format_to(it, "Timestamp (unix): {}\n\n", r.timestamp);
  heading(out, "APP STATE");
  fmt::format_to(it, "{}\n\n", pretty(r.app_state));
  if (r.job) {
    heading(out, "JOB");
    fmt::format_to(it, "Job ID:          {}\n", r.job->job_id);
    for (const auto& row : rows_of(*r.job)) {
      // The colon is joined to the label first, so that the padding follows it: "Model:" takes 6
      // of the 17 columns and 11 spaces come after.
      fmt::format_to(it, "{:<17}{}\n", fmt::format("{}:", row.plain_label), row.value.value_or("(none)"));
    }
    if (r.job->error) {
      out += '\n';
      heading(out, "ERROR");
      fmt::format_to(it, "{}\n", *r.job->error);
    }
    if (r.job->error_traceback) {
      out += '\n';
      heading(out, "TRACEBACK");
      fmt::format_to(it, "{}\n", *r.job->error_traceback);
    }
    out += '\n';
  }
  if (r.batch_metadata) {
    heading(out, "BATCH STATE (batch_metadata.json)");
    fmt::format_to(it, "{}\n\n", pretty(*r.batch_metadata));
  }
  heading(p.tail, fmt::format("LOG TAIL ({})", kLogHeading));
  fmt::format_to(std::back_inserter(p.tail), "{}\n", r.log_tail);
  return p;
}

Parts parts_of(const BugReport& report, Format format) {
  return format == Format::plaintext ? plaintext_parts(report) : markdown_parts(report);
}

}  // namespace

// Any name other than the exact plain text one selects Markdown, so an unknown format is not an
// error.
Format format_named(std::string_view name) { return name == kPlaintext ? Format::plaintext : Format::markdown; }

// Joins the parts as they stand, with no redaction pass; render_redacted is the variant that makes
// one.
std::string format_markdown(const BugReport& report) {
  auto p = markdown_parts(report);
  return p.head + p.tail;
}

std::string format_plaintext(const BugReport& report) {
  auto p = plaintext_parts(report);
  return p.head + p.tail;
}

// Searches the head after formatting, so one pass covers all its fields, the app state included.
// The tail is appended unchanged, which means log_tail must already be redacted on entry;
// build_base_report sees to that.
std::string render_redacted(const BugReport& report, Format format, std::span<const std::string> keys) {
  auto p = parts_of(report, format);
  return redact::redact_with(p.head, keys) + p.tail;
}

}  // namespace bug_report
