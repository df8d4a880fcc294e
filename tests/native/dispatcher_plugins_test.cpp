// Page permissions, the plugin commands the page uses, and who may call at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_router.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "platform/page_gate.hpp"
#include "platform/permissions.hpp"
#include "platform/scripted_shell.hpp"

namespace {

using dispatcher_calls::route;
using lib::Answer;
using testing::ElementsAre;

// A router over both command sets and a scripted shell. The router stays last because it uses the
// shell and points to the runtime, which has to outlive it.
struct Plugins {
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Runtime runtime{2, 2};
  lib::Router router{
      std::make_shared<lib::Dispatcher>(lib::application_command_set(), lib::Services{shell, nullptr, &runtime}),
      std::make_shared<lib::Dispatcher>(lib::plugin_command_set(), lib::Services{shell, nullptr, &runtime})};

  // By default the caller is the main window showing the app's page. A test passes another source
  // to play a caller that must be turned away.
  Answer call(std::string name, std::string body = "{}", platform::CallSource source = {"main", true}) {
    return route(router, std::move(name), std::move(body), source);
  }
};

TEST(PluginPermissions, OnlyThePluginCommandsThePageUsesAreServed) {
  Plugins p;
  // Besides commands that are not served, the list has a bare prefix and a name with a trailing
  // space: names are matched exactly and not trimmed.
  for (const char* name : {"plugin:window|set_title", "plugin:shell|spawn", "plugin:process|exit",
                           "plugin:notification|notify", "plugin:menu|new", "plugin:window|title", "plugin:",
                           "plugin:dialog|open "}) {
    const Answer answer = p.call(name);
    EXPECT_EQ(answer.kind, Answer::Kind::refused) << name;
    EXPECT_EQ(answer.text, fmt::format("Command {} not allowed by ACL", name));
  }
  // Pins the size of the permission list, so that adding or dropping an entry shows up here.
  EXPECT_EQ(platform::allowed_plugin_commands().size(), 104u);
  // The list allows more than is served: this command has permission, yet the call above was
  // refused. Being on the list is needed but not enough.
  EXPECT_TRUE(platform::plugin_allowed("plugin:shell|spawn", "main", true));
  // The window and the page are checked separately. An allowed command fails when either one is
  // wrong, as these two lines show.
  EXPECT_FALSE(platform::plugin_allowed("plugin:dialog|open", "other", true));
  EXPECT_FALSE(platform::plugin_allowed("plugin:dialog|open", "main", false));
}

TEST(PluginPermissions, NoCommandAnswersACallerOtherThanTheMainAppPage) {
  Plugins p;
  // The right window on the wrong page, another window on the app's page, and neither.
  const platform::CallSource others[] = {{"main", false}, {"second", true}, {"", false}};
  for (const auto& source : others) {
    // A known command, a plugin command, one that deletes and one that does not exist all get the
    // same wording, so such a caller cannot learn from the answer which names exist. The main page
    // is told "not found" for an unknown name.
    for (const char* name : {"ui_flag_get", "plugin:app|version", "delete_book", "no_such_command"}) {
      const Answer answer = p.call(name, R"({"name":"x"})", source);
      EXPECT_EQ(answer.kind, Answer::Kind::refused) << name;
      EXPECT_EQ(answer.text, fmt::format("Command {} not allowed by ACL", name));
    }
  }
  // The same command works for the main page, so the refusals above come from the caller and not
  // from the command. The answer is JSON text, hence the inner quotes.
  EXPECT_EQ(p.call("plugin:app|version").text, R"("0.4.5")");
}

TEST(PluginCommands, OpenUrlHandsOnlyWebMailAndPhoneLinksToTheSystem) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The scheme is compared as written: capitals or a leading space are enough for a refusal. The
  // app's own scheme is refused too, since it is not a link for the system to open.
  const Case cases[] = {
      {"https://example.com/a?b=c#d", true}, {"http://127.0.0.1:8123/", true}, {"mailto:a@b.c", true},
      {"tel:+3312345", true},                {"file:///etc/passwd", false},   {"ftp://example.com/", false},
      {"javascript:alert(1)", false},        {"HTTPS://example.com", false},  {" https://example.com", false},
      {"tarno://localhost/index.html", false},
  };
  for (const Case& c : cases) {
    // A new shell for each row, so that the record holds at most this row's link.
    Plugins p;
    const Answer answer = p.call("plugin:opener|open_url", nlohmann::json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_EQ(answer.text, "null") << c.url;
      // The link must reach the system unchanged, with its query and fragment.
      EXPECT_THAT(p.shell->record().opened_urls, ElementsAre(c.url));
    } else {
      EXPECT_EQ(answer.text, "Not allowed to open url " + c.url);
      EXPECT_TRUE(p.shell->record().opened_urls.empty()) << c.url;
    }
  }
  Plugins failing;
  // When the system cannot open an allowed link, its error text becomes the answer as it stands.
  failing.shell->set_open_url_error("no handler");
  EXPECT_EQ(failing.call("plugin:opener|open_url", R"({"url":"https://x.y/"})").text, "no handler");
}

TEST(PluginCommands, PathsFollowThePlatformRules) {
  Plugins p;
  // The folder is scripted, so the result does not depend on the machine's real user folders.
  p.shell->set_user_folder(platform::UserFolder::download, "/home/ana/Downloads");
  struct Case {
    std::string name, body;
    Answer::Kind kind;
    std::string text;
  };
  // Folder names are matched by case, so "Desktop" is unknown. In a join, an absolute part
  // discards what came before it: "/a", "/b", "c" gives "/b/c". A trailing slash does not count as
  // a level, so the parent of "/books/In/" is "/books". The root and a bare file name have no
  // parent, and the answer is an error instead of an empty path or a dot.
  const Case cases[] = {
      {"plugin:path|resolve_directory", R"({"directory":"download"})", Answer::Kind::value,
       R"("/home/ana/Downloads")"},
      {"plugin:path|resolve_directory", R"({"directory":"Desktop"})", Answer::Kind::failed,
       "unknown directory: Desktop"},
      {"plugin:path|join", R"({"paths":["/home/ana/Downloads","Book (fr).epub"]})", Answer::Kind::value,
       R"("/home/ana/Downloads/Book (fr).epub")"},
      {"plugin:path|join", R"({"paths":["/a","/b","c"]})", Answer::Kind::value, R"("/b/c")"},
      {"plugin:path|dirname", R"({"path":"/books/In/a.epub"})", Answer::Kind::value, R"("/books/In")"},
      {"plugin:path|dirname", R"({"path":"/books/In/"})", Answer::Kind::value, R"("/books")"},
      {"plugin:path|dirname", R"({"path":"/a"})", Answer::Kind::value, R"("/")"},
      {"plugin:path|dirname", R"({"path":"/"})", Answer::Kind::failed, "path has no parent: /"},
      {"plugin:path|dirname", R"({"path":"a.epub"})", Answer::Kind::failed, "path has no parent: a.epub"},
      {"plugin:path|join", R"({"paths":"/a"})", Answer::Kind::failed,
       "invalid args `paths` for command `plugin:path|join`: invalid type: string \"/a\", expected a list of "
       "strings"},
  };
  for (const Case& c : cases) {
    const Answer answer = p.call(c.name, c.body);
    EXPECT_EQ(answer.kind, c.kind) << c.body;
    EXPECT_EQ(answer.text, c.text) << c.body;
  }
}

TEST(PluginCommands, DialogsAnswerWhatTheUserChose) {
  Plugins p;
  // Answers are used up in the order they are pushed, one for each dialog shown, so the first four
  // rows below depend on their order. The same two files are pushed twice on purpose: with
  // "multiple" the answer is a list of both, without it only the first path, as a plain string.
  p.shell->push_dialog_answer({{"/in/a.epub", "/in/b.epub"}, false});
  p.shell->push_dialog_answer({{"/in/a.epub", "/in/b.epub"}, false});
  p.shell->push_dialog_answer({{"/out/x.epub"}, false});
  p.shell->push_dialog_answer({{}, true});
  struct Case {
    std::string name, body, text;
  };
  const Case cases[] = {
      {"plugin:dialog|open", R"({"title":"Pick","multiple":true,"filters":[{"name":"EPUB","extensions":["epub"]}]})",
       R"(["/in/a.epub","/in/b.epub"])"},
      {"plugin:dialog|open", R"({"title":"Pick one"})", R"("/in/a.epub")"},
      {"plugin:dialog|save", R"({"title":"Save","defaultPath":"/out/x.epub"})", R"("/out/x.epub")"},
      {"plugin:dialog|message", R"({"message":"Sure?","buttons":"okCancel","kind":"warning"})", "true"},
      // Nothing scripted: the user cancelled.
      {"plugin:dialog|open", "{}", "null"},
      {"plugin:dialog|save", "{}", "null"},
      {"plugin:dialog|message", R"({"message":"Gone"})", "false"},
      {"plugin:dialog|message", R"({"message":"m","kind":"fatal"})", "unknown message kind: fatal"},
      {"plugin:dialog|message", R"({"message":"m","buttons":"yesNo"})", "unknown buttons: yesNo"},
      {"plugin:dialog|open", R"({"filters":[{"name":"EPUB"}]})",
       "invalid args `filters` for command `plugin:dialog|open`: invalid type: map, expected a file filter"},
  };
  // The rows share one shell and must run in order. From the fifth row on nothing is left to
  // answer with, so open and save give null and a message gives false.
  for (const Case& c : cases) EXPECT_EQ(p.call(c.name, c.body).text, c.text) << c.body;
  // Ten calls but seven dialogs: an unknown kind, unknown buttons and an incomplete filter are
  // refused before anything is shown. A dialog without a title is recorded with an empty one.
  EXPECT_THAT(p.shell->record().dialogs,
              ElementsAre("open: Pick", "open: Pick one", "save: Save", "message: Sure?", "open: ", "save: ",
                          "message: Gone"));
}

TEST(PluginCommands, ZoomAndWindowEventsReachTheShell) {
  Plugins p;
  std::vector<platform::ChannelEvent> events;
  std::mutex mutex;
  // The sink and the checks below take the same lock, so the list stays whole whichever thread
  // delivers an event.
  p.shell->set_channel_sink([&](platform::ChannelEvent e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  });
  EXPECT_EQ(p.call("plugin:webview|set_webview_zoom", R"({"value":1.15})").text, "null");
  // The refused factor must not reach the shell either, so the record below holds 1.15 alone.
  EXPECT_EQ(p.call("plugin:webview|set_webview_zoom", R"({"value":0})").text, "invalid zoom factor: 0");
  EXPECT_THAT(p.shell->record().zooms, ElementsAre(1.15));

  // The page passes its channel as an object with a number in it, and the answer repeats that
  // number. Events for this listener then arrive on channel 4.
  EXPECT_EQ(p.call("plugin:event|listen", R"({"event":"drag-drop","handler":{"__TARNO_CHANNEL__":4}})").text, "4");
  EXPECT_EQ(p.call("plugin:event|listen", R"({"event":"resize","handler":{"__TARNO_CHANNEL__":5}})").text,
            "unknown event: resize");
  p.shell->emit("drag-drop", R"({"type":"drop","paths":["/a.epub"]})");
  std::lock_guard lock(mutex);
  // Nothing waits here, so emit has to deliver the event before it returns. The size is asserted
  // because the next lines read the first element.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].channel, 4u);
  // The payload is passed on as the same text, not parsed and written again.
  EXPECT_EQ(events[0].json, R"({"type":"drop","paths":["/a.epub"]})");
}

TEST(CallList, EachCallIsAnsweredInOrderAsIfItHadComeAlone) {
  Plugins p;
  // An entry is a name with optional arguments, so the first and the last entry ask for the same
  // thing. The two failures in between must not stop the last call from being answered.
  const Answer answer = p.call(
      "call_list", R"([["plugin:app|version"], ["no_such_command", {}], ["plugin:shell|spawn", {"program": "sh"}],
                       ["plugin:app|version", {}]])");
  ASSERT_EQ(answer.kind, Answer::Kind::value);
  // Both sides are parsed, so spacing and the order of members do not matter. Results sit in the
  // list as JSON values, and the version is a plain string there, not a string holding JSON.
  EXPECT_EQ(nlohmann::json::parse(answer.text), nlohmann::json::parse(R"([
    {"ok": true, "value": "0.4.5"},
    {"ok": false, "error": "Command no_such_command not found"},
    {"ok": false, "error": "Command plugin:shell|spawn not allowed by ACL"},
    {"ok": true, "value": "0.4.5"}])"));
  // An empty list is valid and gives an empty list, not the error for a malformed one.
  EXPECT_EQ(p.call("call_list", "[]").text, "[]");
}

TEST(CallList, OnlyTheMainAppPageMayCallAList) {
  Plugins p;
  // The entry is one the main page may call, and the window is the right one. Only the page is
  // wrong, and the list is refused as a whole instead of entry by entry.
  const Answer answer = p.call("call_list", R"([["plugin:app|version"]])", {"main", false});
  EXPECT_EQ(answer.kind, Answer::Kind::refused);
  EXPECT_EQ(answer.text, "Command call_list not allowed by ACL");
}

TEST(CallList, ABodyThatIsNotAListOfPairsIsRefusedWhole) {
  Plugins p;
  // No text, an object, an entry that is not a list, an empty entry, arguments that are not an
  // object, a third member, a name that is not a string, and a list cut off before its last
  // bracket.
  for (const char* body : {"", "{}", "[1]", "[[]]", R"([["a", 1]])", R"([["a", {}, 3]])", R"([[1, {}]])",
                           "[[\"plugin:app|version\"]"}) {
    const Answer answer = p.call("call_list", body);
    EXPECT_EQ(answer.kind, Answer::Kind::failed) << body;
    EXPECT_EQ(answer.text, "a call list is a JSON list of [name, arguments] pairs") << body;
  }
  // A list inside a list is refused in its place; the others are answered.
  const Answer nested = p.call("call_list", R"([["call_list", {}], ["plugin:app|version"]])");
  EXPECT_EQ(nlohmann::json::parse(nested.text), nlohmann::json::parse(R"([
    {"ok": false, "error": "a call list is a JSON list of [name, arguments] pairs"},
    {"ok": true, "value": "0.4.5"}])"));
}

TEST(PageGate, OnlyTheMainViewOnTheAppOriginIsTheAppPage) {
  struct Case {
    bool main_view;
    std::string uri;
    // Empty when no origin is given, and then the address alone decides. When there is one, it has
    // to match as well: the app's address with a foreign origin is not the app's page.
    std::optional<std::string> origin;
    bool app_page;
  };
  const Case cases[] = {
      {true, "tarno://localhost/index.html", "tarno://localhost", true},
      {true, "tarno://localhost/", std::nullopt, true},
      {true, "tarno://localhost", std::nullopt, true},
      {false, "tarno://localhost/index.html", "tarno://localhost", false},
      {true, "tarno://localhostile/index.html", std::nullopt, false},
      {true, "tarno://other/index.html", std::nullopt, false},
      {true, "https://example.com/", "https://example.com", false},
      {true, "tarno://localhost/index.html", "https://example.com", false},
      {true, "about:blank", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The view points into the string held by `cases`, which outlives the call.
    const auto source = platform::call_source(
        c.main_view, c.uri, c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt);
    // The flag alone is not enough for a caller to count as the main page; the window name has to
    // fit too.
    EXPECT_EQ(source.app_page && source.window == "main", c.app_page) << c.uri;
  }
}

TEST(PageGate, TheViewStaysOnItsOwnPages) {
  using platform::Navigation;
  struct Case {
    std::string uri;
    Navigation decision;
  };
  // Three outcomes: the app's own pages load, with any query or fragment; web, mail and phone
  // links leave the view and go to the system; the rest is refused. That includes the ipc scheme
  // and the app's scheme with another host.
  const Case cases[] = {
      {"tarno://localhost/index.html", Navigation::allow}, {"tarno://localhost/library?x#y", Navigation::allow},
      {"https://example.com/", Navigation::hand_to_system}, {"http://example.com/", Navigation::hand_to_system},
      {"mailto:a@b.c", Navigation::hand_to_system},          {"tel:123", Navigation::hand_to_system},
      {"file:///etc/passwd", Navigation::refuse},           {"about:blank", Navigation::refuse},
      {"data:text/html,<p>x", Navigation::refuse},          {"ipc://localhost/ui_flag_get", Navigation::refuse},
      {"tarno://evil/index.html", Navigation::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::decide_navigation(c.uri), c.decision) << c.uri;
}

TEST(PageGate, CommandNamesAreDecodedFromTheRequestPath) {
  struct Case {
    std::string path, name;
  };
  // The leading slash is dropped and escapes are decoded: %3A becomes ":" and %7C becomes "|". A
  // decoded trailing space and capitals are kept, so such a name stays different from the plain
  // one. An escape that is cut short or not hexadecimal is left as it is, and a lone slash gives
  // an empty name.
  const Case cases[] = {
      {"/ui_flag_get", "ui_flag_get"},      {"/plugin%3Adialog%7Copen", "plugin:dialog|open"},
      {"/pile%20", "pile "},                {"/Pile", "Pile"},
      {"/bad%2", "bad%2"},                  {"/bad%zz", "bad%zz"},
      {"/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::command_from_path(c.path), c.name) << c.path;
}

}  // namespace
