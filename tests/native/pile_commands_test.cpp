// The Collect tab's commands: the engine arguments of each pile action, the payloads
// staged for the run and gone after it, and the refusals that run nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collect/pile.hpp"
#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using collect::PileRequest;
using dispatcher_calls::Answers;
using dispatcher_calls::make_call;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The run's arguments with the staged file's path as STAGED.
std::vector<std::string> shown(const sidecar::OneshotRun& run) {
  std::vector<std::string> args{run.subcommand};
  // The emptiness test must come first, as front() on an empty list is undefined. Staged paths
  // differ from run to run, hence the fixed word in their place.
  for (const std::string& a : run.args)
    args.push_back(!run.staged.empty() && a == run.staged.front().path().string() ? "STAGED" : a);
  return args;
}

// Member order matters: `runtime` reads `dir` while it is being built, and it is destroyed before
// `dir`.
struct PrivateTemp {
  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST(PileArgs, EachActionGetsItsArgumentsInOrder) {
  PrivateTemp temp;
  struct Case {
    PileRequest request;
    std::vector<std::string> args;
  };
  // Fields an action has no use for are dropped without an error: bind ignores fetch_pictures, and
  // add ignores the author and source address as well, while compose and add-text turn a false
  // fetch_pictures into --no-pictures. A blank title or language adds no option, but a title with
  // text keeps its outer spaces, as " x " shows.
  const Case cases[] = {
      {{.action = "rename", .args = {"ID"}, .title = "NEWNAME"}, {"pile", "rename", "ID", "--title", "NEWNAME"}},
      {{.action = "keep", .args = {"on", "ID1", "ID2"}}, {"pile", "keep", "on", "ID1", "ID2"}},
      {{.action = "bind", .args = {"ID1", "ID2"}, .title = "BOOKTITLE", .language = "de", .fetch_pictures = false},
       {"pile", "bind", "ID1", "ID2", "--title", "BOOKTITLE", "--language", "de"}},
      {{.action = "compose", .title = "TITLE", .html = "<p>x</p>", .author = "AUTHOR", .source_url = "ADDRESS",
        .fetch_pictures = false},
       {"pile", "compose", "STAGED", "--title", "TITLE", "--author", "AUTHOR", "--source-url", "ADDRESS",
        "--no-pictures"}},
      {{.action = "cover", .cover_data_url = "data:image/jpeg;base64,/9j/4A=="}, {"pile", "cover", "STAGED"}},
      {{.action = "list", .title = "  ", .language = ""}, {"pile", "list"}},
      {{.action = "rename", .args = {"ID"}, .title = " x "}, {"pile", "rename", "ID", "--title", " x "}},
      {{.action = "add", .args = {"/b.epub"}, .author = "A", .source_url = "U", .fetch_pictures = false},
       {"pile", "add", "/b.epub"}},
      {{.action = "add-text", .args = {"/n.md"}, .fetch_pictures = false}, {"pile", "add-text", "/n.md", "--no-pictures"}},
      {{.action = "compose", .html = "<p>x</p>", .fetch_pictures = true}, {"pile", "compose", "STAGED"}},
      {{.action = "render", .html = "# T"}, {"pile", "render", "STAGED"}},
  };
  for (const Case& c : cases) {
    const auto run = collect::pile_run(c.request);
    // Stops here on a refusal, because the lines below dereference the run.
    ASSERT_TRUE(run) << c.request.action << ": " << run.error();
    EXPECT_EQ(shown(*run), c.args) << c.request.action;
    EXPECT_TRUE(run->with_keys == false);
  }
}

TEST(PileArgs, StagedFilesHoldThePayloadPrivatelyAndGoWithTheRun) {
  PrivateTemp temp;
  // Declared outside the block so that the paths outlive the runs that own the files.
  fs::path paste, cover;
  {
    // The two escaped bytes are one accented letter in UTF-8. The file must hold the same bytes,
    // with the final line break kept.
    auto composed = collect::pile_run({.action = "compose", .html = "<p>caf\xC3\xA9</p>\n"});
    ASSERT_TRUE(composed);
    paste = composed->staged.front().path();
    EXPECT_TRUE(paste.filename().string().starts_with("tarno-paste-"));
    EXPECT_EQ(paste.extension(), ".html");
    EXPECT_EQ(testsupport::read_file(paste), "<p>caf\xC3\xA9</p>\n");
    // Mode 0600: only the owner can read or write the pasted text.
    EXPECT_EQ(fs::status(paste).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto rendered = collect::pile_run({.action = "render", .html = "# T"});
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->staged.front().path().extension(), ".md");
    // Spaces and line breaks around the Base64 text are skipped, so QUJD decodes to ABC. The file
    // is named .jpg even though the data URL says png.
    auto covered = collect::pile_run({.action = "cover", .cover_data_url = "data:image/png;base64, QUJD \n"});
    ASSERT_TRUE(covered);
    cover = covered->staged.front().path();
    EXPECT_EQ(cover.extension(), ".jpg");
    EXPECT_EQ(testsupport::read_file(cover), "ABC");
  }
  // The runs went out of scope with the block above, and their staged files went with them.
  EXPECT_FALSE(fs::exists(paste));
  EXPECT_FALSE(fs::exists(cover));
}

TEST(PileArgs, RefusalsRunNothingAndStageNothing) {
  PrivateTemp temp;
  struct Case {
    PileRequest request;
    std::string error;
  };
  // Action names are matched exactly, case included, and a line break in an unknown one is escaped
  // in the message. For a cover, an empty payload and a text that is no data URL are told apart.
  // The Base64 position is counted from the start of the payload, not of the URL, so a bad first
  // character is byte 0.
  const Case cases[] = {
      {{.action = "Bind"}, "unknown pile action \"Bind\""},
      {{.action = "bind\n"}, "unknown pile action \"bind\\n\""},
      {{.action = "compose", .html = " \n\t "}, "there was nothing to paste"},
      {{.action = "compose"}, "there was nothing to paste"},
      {{.action = "render", .html = "   "}, "there was nothing to paste"},
      {{.action = "cover", .cover_data_url = "data:image/jpeg;base64,"}, "there was no picture to use"},
      {{.action = "cover", .cover_data_url = "not a data url"}, "that picture did not arrive as a data URL"},
      {{.action = "cover"}, "that picture did not arrive as a data URL"},
      {{.action = "cover", .cover_data_url = "data:image/jpeg;base64,@@not base64"},
       "that picture could not be read: invalid Base64 at byte 0"},
  };
  for (const Case& c : cases) {
    const auto run = collect::pile_run(c.request);
    ASSERT_FALSE(run) << c.request.action;
    EXPECT_EQ(run.error(), c.error);
  }
  // A refusal may come before or after the staging folder is made, so a missing folder and an
  // empty one both pass.
  const fs::path staging = temp.dir.path() / "tarno";
  EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
}

// The page's side: the command reaches a stand-in engine that tells what it got.
struct Page {
  // First, because the script path and the environment values below are built from it.
  TempDir dir;
  fs::path script = dir.path() / "engine.sh";
  ScopedEnv program{"TARNO_SIDECAR", script.string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Runtime run_time{2, 2};
  lib::ManagedStates states;
  // Declared last because it is given pointers to `states` and `run_time`: they are built before
  // it and destroyed after it.
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{shell, &states, &run_time}};

  // The environment already names the script by now, but the file only has to exist and be
  // executable by the time a command starts it.
  explicit Page(const std::string& body) {
    testsupport::write_file(script, "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(dir.path() / "data");
  }
  lib::Answer call(const std::string& name, const nlohmann::json& body) {
    Answers answers;
    auto c = make_call(name, body.dump(), answers.respond());
    EXPECT_TRUE(dispatcher.invoke_handler(c));
    // The answer comes through a callback, so it is waited for. If none arrives, a failed answer
    // is made up, and the caller's own checks then report it.
    auto arrived = answers.wait(1);
    return arrived.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : arrived.front().answer;
  }
};

TEST(PileCommand, TheEngineReadsTheStagedTextAndItsReplyComesBackUnchanged) {
  // The engine prints the staged file's text into its reply: it existed while it ran.
  Page page("printf '{\"ok\":true,\"seen\":\"%s\",\"args\":\"%s\"}' \"$(cat \"$3\")\" \"$*\"\n");
  // The engine is started as `pile compose <path> --title T`, which makes the staged path the
  // script's third argument, the one it prints with cat.
  const auto answer = page.call("pile", {{"action", "compose"}, {"html", "<p>hi</p>"}, {"title", "T"}});
  ASSERT_EQ(answer.kind, lib::Answer::Kind::value) << answer.text;
  const auto reply = nlohmann::json::parse(answer.text);
  EXPECT_EQ(reply["seen"], "<p>hi</p>");
  const std::string args = reply["args"];
  EXPECT_TRUE(args.starts_with("pile compose ")) << args;
  EXPECT_TRUE(args.ends_with(".html --title T")) << args;
  // is_empty throws if the folder is missing, so this also shows that the paste was staged there.
  EXPECT_TRUE(fs::is_empty(page.dir.path() / "tarno")) << "the paste is removed after the run";
}

TEST(PileCommand, AnEngineThatPrintsNothingStillLeavesNoPaste) {
  Page page("exit 3\n");
  const auto answer = page.call("pile", {{"action", "compose"}, {"html", "<p>hi</p>"}});
  EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
  // The complaint is about the empty output, not the exit status of 3.
  EXPECT_TRUE(answer.text.starts_with("pile returned invalid JSON: ")) << answer.text;
  EXPECT_TRUE(fs::is_empty(page.dir.path() / "tarno"));

  // This script prints nothing, so the exact refusal text can only have come from the command
  // itself.
  const auto unknown = page.call("pile", {{"action", "Bind"}});
  EXPECT_EQ(unknown.text, "unknown pile action \"Bind\"");
}

TEST(FetchArticleCommand, TheAddressGoesAsTypedAndABlankOneRunsNothing) {
  Page page("printf '{\"ok\":false,\"error\":\"%s\"}' \"$*\"\n");
  const auto answer = page.call("fetch_article", {{"url", " example.org/a?b=1 "}});
  ASSERT_EQ(answer.kind, lib::Answer::Kind::value) << answer.text;
  // The two spaces are the one that joins the arguments and the one typed before the address. The
  // reply says ok is false yet counts as a value: the engine's own verdict is passed on, not
  // turned into a failed command.
  EXPECT_EQ(answer.text, R"({"ok":false,"error":"fetch-article  example.org/a?b=1 "})");
  // This script always prints a reply, so a failed answer here means that it was not run.
  const auto blank = page.call("fetch_article", {{"url", "   "}});
  EXPECT_EQ(blank.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(blank.text, "there was no address to open");
}

}  // namespace
