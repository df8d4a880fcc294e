/*
 * Pins the text of a bug report in its two forms, Markdown and plain text. The reports are filled
 * in by hand, without a database or log files, so only the formatting is tested. Two builders
 * supply the data: base has no job, and with_job adds one along with a batch record. The larger
 * tests compare the whole text, and the smaller ones change a single field and look for the row or
 * block it produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "bug_report/report.hpp"

namespace {
using bug_report::BugReport;
using bug_report::JobBlock;
using json = nlohmann::json;

// The app state lists zoom_scale first, but nlohmann::json sorts its keys, so the printed form
// starts with target_language.
BugReport base() {
  BugReport r;
  r.version = "0.4.5";
  r.os = "Debian GNU/Linux 12 (bookworm) (x86_64)";
  r.timestamp = 1700000000;
  r.app_state = json{{"zoom_scale", 1}, {"target_language", "German"}};
  r.log_tail = "l1\nl2";
  return r;
}

// Author, glossary mode, provider batch id and the total of chapters stay unset on purpose, to
// show how a gap is printed: a lone chapter 3 becomes 3 / ?, the others become (none). Both times
// carry fractions, which the report drops.
BugReport with_job() {
  BugReport r = base();
  JobBlock j;
  j.job_id = "job-1";
  j.title = "<REDACTED>";
  j.filename = "<REDACTED>";
  j.target_language = "German";
  j.model = "gpt-5.4";
  j.mode = "standard";
  j.provider = "openai";
  j.status = "failed";
  j.phase = "translating";
  j.phase_label = "Translating";
  j.submitted_at = 1700000000.75;
  j.finished_at = 1700000100.9;
  j.current_chapter = 3;
  j.cost_usd = 0.5;
  j.error = "boom";
  j.error_traceback = "tb line";
  r.job = j;
  r.batch_metadata = json{{"a", json::array({1})}};
  return r;
}

// The app state as both forms print it: indented by two spaces, with sorted keys.
constexpr const char* kAppStateJson = "{\n  \"target_language\": \"German\",\n  \"zoom_scale\": 1\n}";

TEST(BugReportFormats, MarkdownWithAJob) {
  const std::string expected = std::string(R"(# Tarno bug report

- **Tarno version:** `0.4.5`
- **OS:** `Debian GNU/Linux 12 (bookworm) (x86_64)`
- **Timestamp (unix):** 1700000000

## App state

```json
)") + kAppStateJson + R"(
```

## Job

- **Job ID:** `job-1`
- **Title:** `<REDACTED>`
- **Author:** _(none)_
- **Filename:** `<REDACTED>`
- **Target language:** `German`
- **Model:** `gpt-5.4`
- **Mode:** `standard`
- **Glossary mode:** _(none)_
- **Provider:** `openai`
- **Status:** `failed`
- **Phase:** `translating`
- **Phase label:** `Translating`
- **Provider batch id:** _(none)_
- **Submitted at (unix):** `1700000000`
- **Finished at (unix):** `1700000100`
- **Chapters (current/total):** `3 / ?`
- **Cost (USD):** `0.5000`

### Error

```
boom
```

### Traceback

```
tb line
```

## Batch state (`batch_metadata.json`)

```json
{
  "a": [
    1
  ]
}
```

## Log tail (most recent 2000 lines / 500 KB, across rotated logs)

```
l1
l2
```
)";
  EXPECT_EQ(bug_report::format_markdown(with_job()), expected);
}

// Values in the job block start at column 18, after a label padded to 17 characters. The label for
// the provider batch id has 18 characters itself, so its value follows with no space. The dashes
// are as long as the heading above them: 33 for the batch state and 63 for the log tail.
TEST(BugReportFormats, PlaintextWithAJobAlignsItsColumns) {
  const std::string expected = std::string(R"(TARNO BUG REPORT
================

Tarno version:    0.4.5
OS:               Debian GNU/Linux 12 (bookworm) (x86_64)
Timestamp (unix): 1700000000

APP STATE
---------
)") + kAppStateJson + R"(

JOB
---
Job ID:          job-1
Title:           <REDACTED>
Author:          (none)
Filename:        <REDACTED>
Target language: German
Model:           gpt-5.4
Mode:            standard
Glossary mode:   (none)
Provider:        openai
Status:          failed
Phase:           translating
Phase label:     Translating
Provider batch id:(none)
Submitted at:    1700000000
Finished at:     1700000100
Chapters:        3 / ?
Cost (USD):      0.5000

ERROR
-----
boom

TRACEBACK
---------
tb line

BATCH STATE (batch_metadata.json)
)" + std::string(33, '-') + R"(
{
  "a": [
    1
  ]
}

LOG TAIL (most recent 2000 lines / 500 KB, across rotated logs)
)" + std::string(63, '-') + "\nl1\nl2\n";
  EXPECT_EQ(bug_report::format_plaintext(with_job()), expected);
}

TEST(BugReportFormats, WithoutAJobTheSnapshotLeadsStraightToTheLogTail) {
  BugReport r = base();
  // An empty log keeps its heading and its block, which then holds one blank line.
  r.log_tail.clear();
  EXPECT_EQ(bug_report::format_markdown(r),
            std::string("# Tarno bug report\n\n- **Tarno version:** `0.4.5`\n- **OS:** `Debian GNU/Linux 12 (bookworm) "
                        "(x86_64)`\n- **Timestamp (unix):** 1700000000\n\n## App state\n\n```json\n") +
                kAppStateJson +
                "\n```\n\n## Log tail (most recent 2000 lines / 500 KB, across rotated logs)\n\n```\n\n```\n");
  EXPECT_EQ(bug_report::format_plaintext(r),
            std::string("TARNO BUG REPORT\n================\n\nTarno version:    0.4.5\nOS:               Debian GNU/Linux "
                        "12 (bookworm) (x86_64)\nTimestamp (unix): 1700000000\n\nAPP STATE\n---------\n") +
                kAppStateJson + "\n\nLOG TAIL (most recent 2000 lines / 500 KB, across rotated logs)\n" +
                std::string(63, '-') + "\n\n");
}

TEST(BugReportFormats, RowValues) {
  struct Case {
    const char* what;
    std::optional<double> finished;
    std::optional<std::int64_t> current, total;
    std::optional<double> cost;
    std::string finished_row, chapters_row, cost_row;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Times are cut towards zero, so 12.99 gives 12 and -2.5 gives -2. A double outside the range of
  // a 64-bit integer has no defined conversion, so 1e30 is clamped to the largest value and NaN
  // becomes 0. The chapters row is (none) only when both numbers are missing; with one of them the
  // other shows as a question mark. Zero is a value like any other: a cost of 0 is printed as
  // 0.0000.
  const Case cases[] = {
      {"fractions dropped", 12.99, 3, 10, 0.12345, "`12`", "`3 / 10`", "`0.1235`"},
      {"negative towards zero", -2.5, std::nullopt, 4, 0, "`-2`", "`? / 4`", "`0.0000`"},
      {"not a number is 0", nan, std::nullopt, std::nullopt, std::nullopt, "`0`", "_(none)_", "_(none)_"},
      {"clamped above", 1e30, 1, 1, 2.5, "`9223372036854775807`", "`1 / 1`", "`2.5000`"},
      {"clamped below", -1e30, 0, 0, 0.5, "`-9223372036854775808`", "`0 / 0`", "`0.5000`"},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "_(none)_", "_(none)_", "_(none)_"},
  };
  for (const auto& c : cases) {
    BugReport r = base();
    r.job = JobBlock{};
    r.job->job_id = "j";
    r.job->finished_at = c.finished;
    r.job->current_chapter = c.current;
    r.job->total_chapters = c.total;
    r.job->cost_usd = c.cost;
    const std::string md = bug_report::format_markdown(r);
    // The label and the line feed are part of the search, so the row must match from end to end.
    EXPECT_NE(md.find("- **Finished at (unix):** " + c.finished_row + "\n"), std::string::npos) << c.what << md;
    EXPECT_NE(md.find("- **Chapters (current/total):** " + c.chapters_row + "\n"), std::string::npos) << c.what;
    EXPECT_NE(md.find("- **Cost (USD):** " + c.cost_row + "\n"), std::string::npos) << c.what;
  }
}

TEST(BugReportFormats, BackticksInABlockGetALongerFence) {
  struct Case {
    std::string tail;
    std::string fence;
  };
  // The fence is one backtick longer than the longest run in the text, but never shorter than
  // three. Two in a row still get three, three get four and six get seven. With a shorter fence, a
  // line of the log could close the block early.
  const Case cases[] = {
      {"plain", "```"},
      {"one ` and two ``", "```"},
      {"a line with ``` inside", "````"},
      {"```\n`````` six", "```````"},
  };
  for (const auto& c : cases) {
    BugReport r = base();
    r.log_tail = c.tail;
    const std::string md = bug_report::format_markdown(r);
    const std::string block = "\n\n" + c.fence + "\n" + c.tail + "\n" + c.fence + "\n";
    // The log tail is the last block of the report, so the text must end with it.
    EXPECT_TRUE(md.ends_with(block)) << md;
  }
  BugReport r = with_job();
  // Each block measures its own text: the error gets four backticks here because of the three
  // inside it.
  r.job->error = "see ```code```";
  EXPECT_NE(bug_report::format_markdown(r).find("### Error\n\n````\nsee ```code```\n````\n"), std::string::npos);
}

TEST(BugReportFormats, AValueThatCannotBePrintedLeavesItsPlaceEmpty) {
  BugReport r = base();
  // These bytes are not UTF-8, and nlohmann::json throws by default when it has to print them. The
  // report must still be made, with an empty block in that place.
  r.app_state = json{{"bad", std::string("\xff\xfe")}};
  EXPECT_NE(bug_report::format_markdown(r).find("## App state\n\n```json\n\n```\n\n"), std::string::npos);
  EXPECT_NE(bug_report::format_plaintext(r).find("APP STATE\n---------\n\n\n"), std::string::npos);
}

TEST(BugReportFormats, FormatNames) {
  EXPECT_EQ(bug_report::format_named("plaintext"), bug_report::Format::plaintext);
  // Only the exact word plaintext selects plain text. Capitals, a trailing space or an unknown
  // name fall back to Markdown without an error.
  for (const char* other : {"markdown", "", "Plaintext", "plaintext ", "txt"}) {
    EXPECT_EQ(bug_report::format_named(other), bug_report::Format::markdown) << other;
  }
}

}  // namespace
