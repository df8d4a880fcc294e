/*
 * Tests how a bug report is gathered, cleared of private data, formatted and saved. The parts come
 * first: the log tail across rotated files and the line about the operating system. Then whole
 * reports are built from a temporary data folder holding a database, book records and logs, and
 * searched for keys and names that must not appear. The last tests go through the get_bug_report
 * and save_bug_report commands, with a scripted shell answering the save dialog.
 */
#include "bug_report/report.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "keychain/keychain.hpp"
#include "platform/scripted_shell.hpp"
#include "support/command_calls.hpp"
#include "support/secret_samples.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using testsupport::read_file;
using testsupport::write_file;

// DataFolder names its book folder after this id, so a job added with it finds the records written
// there.
constexpr const char* kBook = "0123456789ab";

// A data folder named by TARNO_STATE_DB, with the key store beside it.
struct DataFolder {
  TempDir dir;
  ScopedEnv home{"XDG_DATA_HOME", (dir.path() / "xdg").string()};
  // A member only so that it runs at this point: the data folder has to exist before the next
  // member is given it for the database. Moved below db, it would come too late.
  bool made = fs::create_directories(dir.path() / "data");
  StateDbFixture db{dir.path() / "data"};
  ScopedEnv db_env{"TARNO_STATE_DB", db.path().string()};
  fs::path data = db.folder();
  fs::path book = data / kBook;

  // Adds a failed job with fixed numbers, which the tests expect to see again: cost 0.5, chapter 3
  // of 9, submitted at 1.5. An empty error or extra is stored as NULL, not as empty text.
  void add_job(std::string_view job_id, std::string_view epub_id, std::string_view error = "",
               std::string_view extra = "") const {
    // Makes an SQL literal by doubling each single quote, so it's becomes 'it''s'. Error texts and
    // JSON could otherwise end the literal early.
    const auto quoted = [](std::string_view text) {
      std::string out = "'";
      for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    db.exec(fmt::format(
        "INSERT INTO job_state (job_id, epub_id, status, error, extra, model, cost_usd, current_chapter, "
        "total_chapters, submitted_at, updated_at) VALUES ({}, {}, 'failed', {}, {}, 'gpt-5.4', 0.5, 3, 9, 1.5, 2)",
        quoted(job_id), quoted(epub_id), error.empty() ? "NULL" : quoted(error),
        extra.empty() ? "NULL" : quoted(extra)));
  }
};

// Both ends are included and each line ends with a line feed. The log tail has none at its end,
// which is why the expected texts drop their last character.
std::string numbered_lines(std::string_view prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{}{}\n", prefix, i);
  return out;
}

// --- the log tail -----------------------------------------------------------------

TEST(BugReportLogTail, ReadsTheNewestLinesAcrossRotations) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    std::size_t line_budget, byte_budget;
    std::string expected;
  };
  // 2.1 MB of 100-byte lines: the last 512000 bytes hold 5120 of them, of which the
  // last 2000 fill the line budget.
  const auto line_of = [](int i) { return fmt::format("{:06}{}\n", i, std::string(93, 'x')); };
  // Each line is 6 digits, 93 letters and a line feed, 100 bytes in all, so 21000 of them make 2.1
  // MB.
  std::string two_mb;
  for (int i = 0; i < 21000; ++i) two_mb += line_of(i);
  std::string kept_of_two_mb;
  for (int i = 21000 - 2000; i < 21000; ++i) kept_of_two_mb += line_of(i);
  kept_of_two_mb.pop_back();
  const std::string rotation_lines = numbered_lines("r", 1, 3000);
  // The newest log uses 1500 of the 2000 lines, so the rotation may add its last 500, which are
  // r2501 to r3000.
  std::string expected_rotations = numbered_lines("r", 2501, 3000) + numbered_lines("s", 1, 1500);
  expected_rotations.pop_back();

  // The byte budget works on bytes first and then drops a line cut in two. With 12 bytes the
  // newest log takes 6, the remaining 6 reach back to the middle of bbbb, and only cc is left
  // whole. Text dropped in this way is not charged: the last 10 bytes of the long line give
  // nothing, yet kept still fits. Files are visited from the newest to sidecar.log.3, but the
  // result reads from the oldest on.
  const std::vector<Case> cases = {
      {"1500 lines and a rotation of 3000",
       {{"sidecar.log", numbered_lines("s", 1, 1500)}, {"sidecar.log.1", rotation_lines}},
       2000, 512000, expected_rotations},
      {"a large log: the last lines of its tail, no older file",
       {{"sidecar.log", two_mb}, {"sidecar.log.1", "older\n"}}, 2000, 512000, kept_of_two_mb},
      {"an empty log gives the rotation the whole budgets",
       {{"sidecar.log", ""}, {"sidecar.log.1", "a\nb\n"}}, 2000, 512000, "a\nb"},
      {"all three rotations, oldest first",
       {{"sidecar.log", "n\n"}, {"sidecar.log.1", "o1\n"}, {"sidecar.log.2", "o2\n"}, {"sidecar.log.3", "o3\n"},
        {"sidecar.log.4", "never\n"}},
       2000, 512000, "o3\no2\no1\nn"},
      {"carriage returns before line feeds go, a last line without one stays",
       {{"sidecar.log", "a\r\nb\r\nc"}}, 2000, 512000, "a\nb\nc"},
      {"the byte budget cuts the older file's first line",
       {{"sidecar.log", "12345\n"}, {"sidecar.log.1", "aaaa\nbbbb\ncc\n"}}, 2000, 12, "cc\n12345"},
      {"a spent line budget stops the visit", {{"sidecar.log", "a\nb\nc\n"}, {"sidecar.log.1", "z\n"}}, 2, 512000,
       "b\nc"},
      {"a long last line with no line feed before it leaves nothing",
       {{"sidecar.log", std::string(40, 'y')}, {"sidecar.log.1", "kept\n"}}, 2000, 10, "kept"},
      {"invalid bytes are replaced", {{"sidecar.log", "ok \xff\n"}}, 2000, 512000, "ok \xEF\xBF\xBD"},
      {"no log at all", {}, 2000, 512000, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no rotation from an earlier case is read.
    TempDir dir;
    for (const auto& [name, contents] : c.files) write_file(dir.path() / name, contents);
    EXPECT_EQ(bug_report::read_log_tail(dir.path(), c.line_budget, c.byte_budget), c.expected) << c.what;
  }
}

// --- the operating system line ----------------------------------------------------

TEST(BugReportOsLine, ComesFromOsRelease) {
  const std::string arch(bug_report::build_arch());
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string expected;
  };
  // PRETTY_NAME comes first, then NAME with VERSION_ID if there is one. An empty PRETTY_NAME
  // counts as missing. Single quotes, double quotes with escapes and bare values are all read.
  // When no name is found, the line is linux and the architecture without brackets.
  const Case cases[] = {
      {"pretty name", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm) (" + arch + ")"},
      {"name and version", "# comment\nNAME='Fedora Linux'\nVERSION_ID=40\n", "Fedora Linux 40 (" + arch + ")"},
      {"escapes in double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" OS\"\n", "Say \"hi\" OS (" + arch + ")"},
      {"empty pretty name falls back", "PRETTY_NAME=\"\"\nNAME=Arch\n", "Arch (" + arch + ")"},
      {"nothing known", "ID=x\n", "linux " + arch},
      {"no file", std::nullopt, "linux " + arch},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_file(dir.path() / "os-release", *c.file);
    EXPECT_EQ(bug_report::os_line_from(dir.path() / "os-release"), c.expected) << c.what;
  }
  EXPECT_FALSE(bug_report::build_arch().empty());
  // The machine that runs the test may or may not have an os-release file, so both endings are
  // accepted.
  EXPECT_TRUE(bug_report::os_line().ends_with(arch) || bug_report::os_line().ends_with("(" + arch + ")"));
}

// --- assembly -----------------------------------------------------------------------

TEST(BugReportAssembly, WithoutAJobThereIsNoJobBlockAndNoBatchRecord) {
  DataFolder d;
  write_file(d.data / "sidecar.log", "engine started\n");
  const json state{{"zoom_scale", 1.15}};
  const auto report = bug_report::build_base_report(std::nullopt, state);
  ASSERT_TRUE(report) << report.error();
  // The version is written out here, so this line has to change along with the program's version.
  EXPECT_EQ(report->version, "0.4.5");
  EXPECT_EQ(report->os, bug_report::os_line());
  // The time comes from the clock, so only a lower bound can be tested.
  EXPECT_GT(report->timestamp, 1700000000u);
  EXPECT_EQ(report->app_state, state);
  EXPECT_FALSE(report->job);
  EXPECT_FALSE(report->batch_metadata);
  EXPECT_EQ(report->log_tail, "engine started");
}

TEST(BugReportAssembly, TheJobsFactsWithoutTheBooksOwn) {
  DataFolder d;
  d.add_job("j1", kBook, "boom at /home/alice/Books/x.epub", R"({"error_traceback": "in /home/alice/t.py"})");
  // A null title stays absent, while author and filename are replaced by a marker. The report thus
  // still tells whether a value was there, without showing it.
  write_file(d.book / "meta.json", R"({"title": null, "author": "Ann Writer", "filename": "Secret Title.epub"})");
  // The member custom_id_map and the chapter targets are dropped and the user's name in the output
  // path is replaced. The error that is a number passes through unchanged.
  write_file(d.book / "batch_metadata.json", R"({"output_path": "/home/alice/Out/b.epub", "custom_id_map": {"a": 1},
    "chapter_targets": [1], "last_check_error": 7, "state": "in_progress"})");
  const auto report = bug_report::build_base_report("j1", json::object());
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->job);
  const auto& job = *report->job;
  EXPECT_EQ(job.job_id, "j1");
  EXPECT_FALSE(job.title);
  EXPECT_EQ(job.author, "<REDACTED>");
  EXPECT_EQ(job.filename, "<REDACTED>");
  EXPECT_EQ(job.model, "gpt-5.4");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.cost_usd, 0.5);
  EXPECT_EQ(job.current_chapter, 3);
  EXPECT_EQ(job.total_chapters, 9);
  EXPECT_EQ(job.submitted_at, 1.5);
  EXPECT_EQ(job.error, "boom at /home/<USER>/Books/x.epub");
  EXPECT_EQ(job.error_traceback, "in /home/<USER>/t.py");
  EXPECT_EQ(report->batch_metadata,
            json::parse(R"({"output_path": "/home/<USER>/Out/b.epub", "last_check_error": 7, "state": "in_progress"})"));
  const std::string text = bug_report::render_redacted(*report, bug_report::Format::markdown, {});
  for (const char* never : {"Ann Writer", "Secret Title", "alice", "custom_id_map"}) {
    EXPECT_EQ(text.find(never), std::string::npos) << never;
  }
}

TEST(BugReportAssembly, BookFilesThatSayLittle) {
  struct Case {
    const char* what;
    std::string epub_id;
    std::optional<std::string> meta, batch;
    bool title;
    std::optional<json> expected_batch;
  };
  // Members are removed only from a batch record that is an object, so the array keeps its
  // custom_id_map. The last id would lead back to the very folder where the files are written if
  // it were joined to the data folder, so a missing title shows that the id was checked first.
  const Case cases[] = {
      {"a batch record that is an array is kept whole", kBook, R"({"title": "T"})", R"([{"custom_id_map": 1}])", true,
       json::parse(R"([{"custom_id_map": 1}])")},
      {"unparsable files give nothing", kBook, "{title", "{", false, std::nullopt},
      {"meta.json that is no object", kBook, "[\"title\"]", std::nullopt, false, std::nullopt},
      {"a book id that is no book id names no folder", "../data/0123456789ab", R"({"title": "T"})", "{}", false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    DataFolder d;
    d.add_job("j", c.epub_id);
    if (c.meta) write_file(d.book / "meta.json", *c.meta);
    if (c.batch) write_file(d.book / "batch_metadata.json", *c.batch);
    const auto report = bug_report::build_base_report("j", nullptr);
    // Unusable book files never cost the report its job block, because that comes from the
    // database.
    ASSERT_TRUE(report && report->job) << c.what;
    EXPECT_EQ(report->job->title.has_value(), c.title) << c.what;
    EXPECT_EQ(report->batch_metadata, c.expected_batch) << c.what;
  }
}

TEST(BugReportAssembly, UnknownJobsAndDatabaseErrorsEndTheBuild) {
  DataFolder d;
  EXPECT_EQ(bug_report::build_base_report("nobody", nullptr).error(), "job not found: nobody");
  // Without the table the query itself fails, and SQLite's message is passed on as it is.
  d.db.exec("DROP TABLE job_state");
  EXPECT_EQ(bug_report::build_base_report("j", nullptr).error(), "no such table: job_state");
  // Without a job the database is not asked.
  EXPECT_TRUE(bug_report::build_base_report(std::nullopt, nullptr));
}

// A failed run's report holds no key, token or home-folder name, wherever they were:
// the engine's log, the job's error and traceback, the batch record (also in members
// that are not redacted one by one) and the page's snapshot.
TEST(BugReportAssembly, NoSecretSurvivesInEitherForm) {
  DataFolder d;
  const auto& formats = testsupport::key_formats();
  // DataFolder must be built before this, since its environment decides where the key is stored.
  ASSERT_TRUE(keychain::save_key("mistral", formats.back().key));
  std::string log, error, traceback;
  json batch = json::object();
  json state = json::object();
  for (const auto& f : formats) {
    // A key without a shape of its own cannot be told from other text, so it is written after a
    // name that gives it away.
    const std::string where = f.shaped ? f.key : "api_key=" + f.key;
    log += fmt::format("[engine] {} request failed: Authorization: Bearer {} in /home/alice/.cache\n", f.provider, f.key);
    error += fmt::format("{} said: {}; ", f.provider, where);
    traceback += fmt::format("File \"/home/alice/tarno/{}.py\": {}\n", f.provider, where);
    batch["notes"][f.provider] = fmt::format("https://host/v1?key={} /home/alice/x", f.key);
    state[f.provider] = where;
  }
  batch["output_path"] = "/home/alice/Books/out.epub";
  // The keys go into the older log, so they reach the report only if the rotation is read. The
  // newest log holds the Windows and macOS forms of a home folder.
  write_file(d.data / "sidecar.log.1", log);
  write_file(d.data / "sidecar.log", "C:\\Users\\alice\\x and /Users/alice/y\n");
  d.add_job("failed-run", kBook, error, json{{"error_traceback", traceback}}.dump());
  write_file(d.book / "batch_metadata.json", batch.dump());
  write_file(d.book / "meta.json", R"({"title": "Alice in Wonderland"})");

  testsupport::CommandCalls calls;
  for (const char* format : {"markdown", "plaintext"}) {
    const auto answer = calls.call("get_bug_report", {{"jobId", "failed-run"}, {"appState", state}, {"format", format}});
    ASSERT_TRUE(answer.ok()) << answer.text;
    // The answer is a JSON string and must be decoded first: in its escaped form, searches over
    // the text could miss a match.
    const std::string text = json::parse(answer.text).get<std::string>();
    // The markers are looked for first. They prove that the private text got into the report and
    // was replaced there; an empty report would pass all the checks below.
    ASSERT_NE(text.find("<API-KEY>"), std::string::npos) << format;
    ASSERT_NE(text.find("/home/<USER>/"), std::string::npos) << format;
    for (const auto& f : formats) {
      // The last ten characters are enough to find a key that was only masked at its front. Each
      // sample key must have at least that many, or substr would throw.
      EXPECT_EQ(text.find(f.key.substr(f.key.size() - 10)), std::string::npos) << f.provider << " in " << format;
    }
    EXPECT_EQ(text.find("alice"), std::string::npos) << format << "\n" << text;
    EXPECT_EQ(text.find("Alice"), std::string::npos) << format;
  }
}

// --- the two commands ---------------------------------------------------------------

TEST(BugReportCommands, GetBugReportPicksTheFormat) {
  DataFolder d;
  testsupport::CommandCalls calls;
  struct Case {
    json body;
    std::string starts;
  };
  // A missing jobId and a null one both mean a report without a job. The app state may be any JSON
  // value, and an unknown format gives Markdown.
  const Case cases[] = {
      {{{"appState", nullptr}, {"format", "plaintext"}}, "TARNO BUG REPORT\n"},
      {{{"jobId", nullptr}, {"appState", 1}, {"format", "markdown"}}, "# Tarno bug report\n"},
      {{{"appState", json::array()}, {"format", "email"}}, "# Tarno bug report\n"},
  };
  for (const auto& c : cases) {
    const auto answer = calls.call("get_bug_report", c.body);
    ASSERT_TRUE(answer.ok()) << answer.text;
    EXPECT_TRUE(json::parse(answer.text).get<std::string>().starts_with(c.starts)) << c.body.dump();
  }
  const auto missing = calls.call("get_bug_report", {{"jobId", "x"}, {"appState", nullptr}, {"format", "markdown"}});
  EXPECT_EQ(missing.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(missing.text, "job not found: x");
}

TEST(BugReportCommands, SaveBugReportWritesWhereTheDialogSays) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string format;
    std::optional<std::string> chosen;  // none: cancelled
    std::string answer;
    bool failed = false;
    std::string filter = "Markdown", extension = "md";
  };
  const fs::path existing = dir.path() / "old.md";
  // This text is longer than the new report, so a write that did not cut the file first would
  // leave the old ending behind.
  write_file(existing, "an older and much longer report");
  const Case cases[] = {
      {"markdown", "markdown", (dir.path() / "a.md").string(), "true"},
      {"plain text", "plaintext", (dir.path() / "a.txt").string(), "true", false, "Text", "txt"},
      {"any other format is markdown", "html", (dir.path() / "b.md").string(), "true"},
      {"replaces a file whole", "markdown", existing.string(), "true"},
      {"cancelled", "markdown", std::nullopt, "false"},
      {"no local path", "markdown", "relative/a.md", "that destination cannot be written to: not a local file path",
       true},
      {"a folder that does not exist", "markdown", (dir.path() / "gone" / "a.md").string(),
       "could not write the bug report: No such file or directory (os error 2)", true},
  };
  for (const auto& c : cases) {
    // New for each case, so that the record below holds only the dialog of this call.
    testsupport::CommandCalls calls;
    // A cancelled dialog has no answer to push. The command then answers false, which is a value
    // and not a failure.
    if (c.chosen) calls.shell->push_dialog_answer({{*c.chosen}});
    const auto answer = calls.call("save_bug_report", {{"contents", "# report\n"}, {"format", c.format}});
    EXPECT_EQ(answer.kind, c.failed ? lib::Answer::Kind::failed : lib::Answer::Kind::value) << c.what;
    EXPECT_EQ(answer.text, c.answer) << c.what;
    const auto record = calls.shell->record();
    ASSERT_EQ(record.save_dialogs.size(), 1u) << c.what;
    const auto& options = record.save_dialogs[0];
    // The dialog is shown before anything can go wrong with the path, so its options are checked
    // in the failing cases too.
    EXPECT_EQ(options.default_path, "tarno-bug-report." + c.extension) << c.what;
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_EQ(options.filters[0].name, c.filter) << c.what;
    EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{c.extension}) << c.what;
    if (c.answer == "true") EXPECT_EQ(read_file(*c.chosen), "# report\n") << c.what;
  }
}

}  // namespace
