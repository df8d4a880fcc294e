/*
 * Runs the Calibre commands against a shell script standing in for the engine, and against a small
 * library of files on disk. The listing test sets the script's reply through the environment,
 * calls calibre_books and reads back the words the script received. The cover tests first register
 * a library with remember_libraries, because calibre_cover answers only for a library the last
 * listing named, and then ask for paths inside and outside it.
 */
#include "calibre/calibre.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// A stand-in engine that records its arguments and prints $TARNO_TEST_REPLY.
struct ScriptEngine {
  // Declared first because the members below build their paths from it, in declaration order; it
  // is also destroyed last.
  TempDir dir;
  fs::path script = dir.path() / "engine.sh";
  fs::path args = dir.path() / "args";
  ScopedEnv program{"TARNO_SIDECAR", script.string()};
  ScopedEnv args_env{"TARNO_TEST_ARGS", args.string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};

  ScriptEngine() {
    // Brackets round each argument keep blanks at its ends visible, and the closing echo ends one
    // run with a newline. Exit status 3 makes every run look failed, so a test that gets its reply
    // shows the status is not consulted.
    write_file(script,
               "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$TARNO_TEST_ARGS\"; done\n"
               "echo >> \"$TARNO_TEST_ARGS\"\nprintf '%s' \"$TARNO_TEST_REPLY\"\nexit 3\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // The script appends, so the file is removed after reading; otherwise the next case would also
  // see the words of this run.
  std::string last_args() {
    const auto all = testsupport::read_file(args);
    fs::remove(args);
    return all;
  }
};

TEST(CalibreBooks, PassesTheLibraryOnlyWhenOneIsNamed) {
  ScriptEngine engine;
  ScopedEnv reply{"TARNO_TEST_REPLY", R"({"ok": false, "reason": "no_calibre", "libraries": []})"};
  struct Case {
    std::optional<std::string> library;
    std::string argv;
  };
  // A missing or blank name adds no option. Other names go through untrimmed, as the third case
  // shows by keeping the blanks at both ends.
  const Case cases[] = {
      {std::nullopt, "[calibre-list]\n"},
      {" \t ", "[calibre-list]\n"},
      {" /books/My Library ", "[calibre-list][--library][ /books/My Library ]\n"},
      {"-x", "[calibre-list][--library][-x]\n"},
  };
  for (const auto& c : cases) {
    const auto answer = calibre::calibre_books(c.library);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::parse(R"({"ok": false, "reason": "no_calibre", "libraries": []})"))
        << "the reply unchanged, whatever the exit status";
    EXPECT_EQ(engine.last_args(), c.argv);
  }
  // Replaces the reply for the calls that follow. The last line alone would parse, but the output
  // is taken as a whole and so is refused.
  ScopedEnv chatter{"TARNO_TEST_REPLY", "reading...\n{}"};
  EXPECT_TRUE(calibre::calibre_books(std::nullopt).error().starts_with("calibre-list returned invalid JSON: "));
}

// A listed library with covers of each kind, and a folder outside it.
struct Library {
  TempDir dir;
  fs::path root = dir.path() / "Calibre Library";
  fs::path outside = dir.path() / "private" / "secret.png";
  Library() {
    write_file(root / "A" / "cover.png", "png!");
    write_file(root / "B" / "cover.JPG", "jpg");
    write_file(root / "C" / "cover.webp", "w");
    // This folder and the next pin the size limit as inclusive: exactly kMaxCoverBytes is
    // answered, one byte more gives null.
    write_file(root / "D" / "cover.jpg", std::string(calibre::kMaxCoverBytes, 'x'));
    write_file(root / "E" / "cover.jpg", std::string(calibre::kMaxCoverBytes + 1, 'x'));
    fs::create_directories(root / "F" / "cover.jpg");
    write_file(outside, "secret");
    // The root is given under "library" while "libraries" is empty, so the first key alone must be
    // enough to list it.
    calibre::remember_libraries(json{{"library", root.string()}, {"libraries", json::array()}});
  }
};

TEST(CalibreCover, AnswersPicturesInsideTheLibraryOnly) {
  Library lib;
  fs::create_directories(lib.root / "G");
  // The link lies inside the library and its target outside, so a check on the path's text alone
  // would let it through.
  fs::create_symlink(lib.outside, lib.root / "G" / "cover.png");
  struct Case {
    std::string cover;
    std::optional<std::string> data_url_start;  // none: null
  };
  // The files hold no real pictures, so the type can come only from the extension, in either
  // letter case. Three bytes "xxx" encode to "eHh4", which is enough to recognise the large cover
  // by its start.
  const Case cases[] = {
      {"A/cover.png", "data:image/png;base64,cG5nIQ=="},
      {"B/cover.JPG", "data:image/jpeg;base64,anBn"},
      {"C/cover.webp", "data:image/webp;base64,dw=="},
      {"D/cover.jpg", "data:image/jpeg;base64,eHh4"},
      {"E/cover.jpg", std::nullopt},
      {"F/cover.jpg", std::nullopt},
      {"missing/cover.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = calibre::calibre_cover(lib.root.string(), (lib.root / c.cover).string());
    ASSERT_TRUE(answer) << c.cover << ": " << answer.error();
    if (c.data_url_start) {
      EXPECT_TRUE(answer->get<std::string>().starts_with(*c.data_url_start)) << c.cover;
    } else {
      EXPECT_EQ(*answer, nullptr) << c.cover;
    }
  }
  // Leaving the library is an error, unlike a missing or oversized cover inside it, which is a
  // null answer.
  EXPECT_EQ(calibre::calibre_cover(lib.root.string(), (lib.root / "G/cover.png").string()).error(),
            "that cover is not inside the library");
  EXPECT_EQ(calibre::calibre_cover(lib.root.string(), (lib.root / "A/../../private/secret.png").string()).error(),
            "that cover is not inside the library");
}

TEST(CalibreCover, OnlyALibraryTheListingNamedIsRead) {
  Library lib;
  // Each of these folders does contain the secret file, so only the check on the library itself
  // can refuse it.
  for (const fs::path& library : {fs::path("/"), lib.dir.path(), lib.outside.parent_path()}) {
    EXPECT_EQ(calibre::calibre_cover(library.string(), lib.outside.string()).error(),
              "that library was not listed by Calibre")
        << library;
  }
  // An entry of "libraries" counts by its path even with "exists" and "ok" false. The new listing
  // replaces the one from the fixture, so the former root is refused afterwards.
  calibre::remember_libraries(json{{"ok", false}, {"libraries", {{{"path", lib.dir.path() / "private"}, {"exists", false}}}}});
  EXPECT_TRUE(calibre::calibre_cover((lib.dir.path() / "private").string(), lib.outside.string()));
  EXPECT_EQ(calibre::calibre_cover(lib.root.string(), (lib.root / "A/cover.png").string()).error(),
            "that library was not listed by Calibre")
      << "only the last listing counts";
}

}  // namespace
