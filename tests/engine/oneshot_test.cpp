/*
 * Checks what the engine answers when it is run once for a single subcommand, and the progress
 * lines that such runs report. The table of subcommands and the text of a progress line are
 * checked by calling the engine's functions directly, while odd arguments go to a real process
 * whose output and exit code are examined. Two small helpers play the receiving side: one insists
 * on a single JSON document, the other takes a progress line apart. The expected texts are exact,
 * so a change in wording, table order or escaping shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/oneshot/oneshot.hpp"
#include "engine/oneshot/progress.hpp"
#include "helpers/engine_process.hpp"
#include "support/test_support.hpp"

namespace {

using json = nlohmann::json;
using testsupport::TempDir;

// Subcommands whose work comes with later features; each answers that it is not there yet.
const std::vector<std::string> kNotYetAvailable = {};

// Exactly one JSON value: the native core's parse fails on none or two.
json the_one_document(const std::string& out) { return json::parse(out); }

// The native core's reading of a progress line: the prefix, then one object with
// "phase" text and "done"/"total" integers.
bool well_formed_progress(const std::string& line) {
  // Leading blanks are allowed, but the prefix must follow them at once. Its 15 characters include
  // the space before the object.
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line.compare(start, 15, "TARNO-PROGRESS ") != 0) return false;
  // Exceptions are off, so broken JSON gives a value that is no object and the answer is false.
  // Each contains() comes before the lookup it guards, as a const lookup needs the key to exist.
  const json tick = json::parse(line.substr(start + 15), nullptr, false);
  return tick.is_object() && tick.contains("phase") && tick["phase"].is_string() && tick.contains("done") &&
         tick["done"].is_number_integer() && tick.contains("total") && tick["total"].is_number_integer();
}

TEST(OneShot, EverySubcommandIsKnownAndTheUnlandedOnesSaySo) {
  // The landed ones in their places in the table.
  std::vector<std::string> all = kNotYetAvailable;
  // Order counts in the comparison. These seven take places 0 to 6, the next three 7 to 9,
  // assess-polish 10, the eight after it 11 to 18 and the last five 19 to 23, with kepub at the
  // end. A name added to one group shifts the offsets of the groups after it.
  all.insert(all.begin(), {"assess", "calibre-list", "convert-pdf", "detect-chapters", "fetch-article", "pile", "resplit"});
  all.insert(all.begin() + 7, {"audit-glossary-names", "count-occurrences", "save-glossary"});
  all.insert(all.begin() + 10, "assess-polish");
  all.insert(all.begin() + 11, {"compare", "export-bilingual", "save-chapter-edits", "save-book-edits",
                                "clear-book-edits", "count-edits", "paragraph-action", "rebuild-epub"});
  all.insert(all.begin() + 19, {"compare-source", "edit-source", "export-source", "proof-flags", "structure-pass"});
  all.push_back("kepub");
  EXPECT_EQ(std::vector<std::string>(engine::oneshot::subcommands().begin(), engine::oneshot::subcommands().end()),
            all);
  const auto unavailable = engine::oneshot::unavailable_subcommands();
  EXPECT_EQ(std::vector<std::string>(unavailable.begin(), unavailable.end()), kNotYetAvailable);
  TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db");
  for (const std::string& sub : kNotYetAvailable) {
    const auto run = testsupport::run_one_shot({sub, "/some/book.epub", "--flag"}, env);
    EXPECT_EQ(run.out, fmt::format("{{\"ok\":false,\"error\":\"{} is not available yet\"}}", sub)) << sub;
    for (const auto& line : run.err) {
      if (line.find("TARNO-PROGRESS") != std::string::npos) {
        EXPECT_TRUE(well_formed_progress(line)) << line;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.db")) << "a one-shot run leaves the database alone";
}

TEST(OneShot, OddArgumentsStillGetExactlyOneDocument) {
  TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Names must match exactly, so another case or a leading space is unknown. The echoed argument
  // is escaped: a line break comes back as \n and the byte FF as \xFF, so an argument that holds
  // JSON cannot add a second document. With 500 times assess, the first is the subcommand and the
  // second is refused as an option.
  const Case cases[] = {
      {{""}, "unknown subcommand: \"\""},
      {{"\xFF\xFE"}, "unknown subcommand: \"\\xFF\\xFE\""},
      {{"--help"}, "unknown subcommand: \"--help\""},
      {{"ASSESS"}, "unknown subcommand: \"ASSESS\""},
      {{" assess"}, "unknown subcommand: \" assess\""},
      {{"assess\n{\"ok\":true}"}, "unknown subcommand: \"assess\\n{\\\"ok\\\":true}\""},
      {{"{\"ok\":true}"}, "unknown subcommand: \"{\\\"ok\\\":true}\""},
      {{std::string(100000, 'a')}, "unknown subcommand: \"" + std::string(100000, 'a') + "\""},
      {{"kepub", "\xC3", "\n", "", std::string("\x01")}, "usage: kepub <source> <target>"},
      {std::vector<std::string>(500, "assess"), "unknown assess option: assess"},
  };
  for (const Case& c : cases) {
    const auto run = testsupport::run_one_shot(c.args, env);
    json reply;
    // The message is cut to 200 characters because one case echoes an argument of 100,000.
    ASSERT_NO_THROW(reply = the_one_document(run.out)) << run.out.substr(0, 200);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
    // A refusal is told by ok being false in the reply, not by the exit code.
    EXPECT_EQ(run.code, 0);
  }
}

TEST(OneShot, ProgressLinesAreWholeAndWhatTheNativeCoreReads) {
  struct Case {
    std::string phase;
    std::int64_t done, total;
    std::string line;
  };
  // Counts pass through as they are, even -1 or a total of 0. The largest is 2^53 + 1, which a
  // double would round to 9007199254740992, so it must stay an integer throughout.
  const Case cases[] = {
      {"ocr", 3, 10, "TARNO-PROGRESS {\"phase\":\"ocr\",\"done\":3,\"total\":10}\n"},
      {"Seite \"1\"\n", 0, 0, "TARNO-PROGRESS {\"phase\":\"Seite \\\"1\\\"\\n\",\"done\":0,\"total\":0}\n"},
      {"big", -1, 9007199254740993, "TARNO-PROGRESS {\"phase\":\"big\",\"done\":-1,\"total\":9007199254740993}\n"},
  };
  for (const Case& c : cases) {
    const std::string line = engine::oneshot::progress_line(c.phase, c.done, c.total);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(std::ranges::count(line, '\n'), 1) << "one line, whatever the phase holds";
    EXPECT_TRUE(well_formed_progress(line.substr(0, line.size() - 1)));
  }
}

}  // namespace
