/*
 * Checks where a translated book may be written. A requested path is either answered as its
 * resolved folder joined with the file name or refused with an error that quotes the caller's
 * text. The folders that are allowed or barred come from the environment, so each test that
 * depends on them first builds a Homes tree, which sets those variables, and changes single ones
 * on top. The last tests cover the folder suggested for a save dialog and the containment
 * comparison.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "translate/output_policy.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// A home folder with Downloads and Documents, a Desktop that links to Downloads, the
// default data folder inside it and a sibling "home2" that only shares a prefix.
struct Homes {
  TempDir root;
  // Resolved up front because answers come back with links resolved; if the temporary folder were
  // itself reached through a link, the expected paths would not match. It must follow root and
  // precede home_env, which use one another in that order.
  fs::path home = fs::canonical(root.path()) / "home";
  ScopedEnv home_env{"HOME", home.string()};
  // Unset, as is TARNO_STATE_DB below, so that the default data folder under home applies and
  // values from the developer's own session do not leak in.
  ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  // This folder is not created here, so no user-dirs.dirs exists until a test writes one.
  ScopedEnv config_env{"XDG_CONFIG_HOME", (root.path() / "config").string()};
  ScopedEnv db_env{"TARNO_STATE_DB", std::nullopt};

  Homes() {
    for (const char* dir : {"Downloads", "Documents", ".local/share/Tarno/0123456789ab", "Documents/books"})
      fs::create_directories(home / dir);
    fs::create_directory_symlink(home / "Downloads", home / "Desktop");
    fs::create_directories(root.path() / "home2");
  }
  // Joins without normalising, so "Documents/.." or a trailing slash reaches the code under test
  // unchanged.
  std::string at(const std::string& rel) const { return (home / rel).string(); }
};

TEST(OutputPolicy, RulesInOrderWithTheCallersPathInTheMessage) {
  Homes h;
  const std::string home2 = (h.root.path() / "home2" / "x.epub").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // Each row gets past the rules before its own: "/book.epub" has an accessible parent, "/", and
  // fails only on the allowed folders. The accessibility error names the parent as well, not the
  // whole path. "Documents/books/" has no file name, while "Documents/books" has one that belongs
  // to an existing folder. A file directly in .local/share is refused like one inside Tarno,
  // although it lies beside that folder.
  const Case cases[] = {
      {"relative/book.epub", "output_path must be absolute: relative/book.epub"},
      {"/", "output_path has no parent dir: /"},
      {"/book.epub",
       "output_path must live under Downloads, Documents, Desktop, or the home directory: /book.epub"},
      {h.at("missing/x.epub"), "output_path parent dir not accessible (" + h.at("missing") +
                                   "): No such file or directory (os error 2)"},
      {h.at("Documents/.."), "output_path has no filename: " + h.at("Documents/..")},
      {h.at("Documents/."), "output_path has no filename: " + h.at("Documents/.")},
      {h.at("Documents/books/"), "output_path has no filename: " + h.at("Documents/books/")},
      {h.at("Documents/books/./"), "output_path has no filename: " + h.at("Documents/books/./")},
      {h.at("Documents/" + std::string(256, 'x')),
       "output_path file name is longer than the file system allows (255 bytes): " + h.at("Documents/" + std::string(256, 'x'))},
      {h.at("Documents/books"), "output_path names a folder, not a file: " + h.at("Documents/books")},
      {h.at(".local/share/Tarno/0123456789ab/x.epub"),
       "output_path must not be inside the app data directory (that's internal state, not user output): " +
           h.at(".local/share/Tarno/0123456789ab/x.epub")},
      {h.at(".local/share/x.epub"),
       "output_path must not be inside the app data directory (that's internal state, not user output): " +
           h.at(".local/share/x.epub")},
      {home2, "output_path must live under Downloads, Documents, Desktop, or the home directory: " + home2},
  };
  for (const auto& c : cases) {
    const auto answer = translate::validate_output_path(c.path);
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
  // A NUL would cut the path short: what the engine wrote would not be the recorded file.
  const std::string nul = h.at("Documents/a") + std::string(1, '\0') + "b.epub";
  EXPECT_EQ(translate::validate_output_path(nul).error(),
            "output_path contains a NUL byte: \"" + h.at("Documents/a") + "\\0b.epub\"");
  // 255 bytes is the longest name accepted, one less than the refused row above. The file does not
  // exist, so only its folder has to.
  EXPECT_EQ(translate::validate_output_path(h.at("Documents/" + std::string(255, 'x'))).value(),
            h.home / "Documents" / std::string(255, 'x'));
}

TEST(OutputPolicy, AnswersTheCanonicalFolderJoinedWithTheFileName) {
  Homes h;
  struct Case {
    std::string path;
    fs::path expected;
  };
  // None of these files exist; the folder part alone is resolved. "Documents/./books/../x.epub"
  // therefore becomes "Documents/x.epub".
  const Case cases[] = {
      {h.at("Documents/books/My Book.epub"), h.home / "Documents/books/My Book.epub"},
      // Desktop links to Downloads: the engine gets the link resolved.
      {h.at("Desktop/x.epub"), h.home / "Downloads/x.epub"},
      {h.at("Documents/./books/../x.epub"), h.home / "Documents/x.epub"},
      {h.at("x.epub"), h.home / "x.epub"},
  };
  for (const auto& c : cases) {
    const auto answer = translate::validate_output_path(c.path);
    ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(OutputPolicy, AMovedDataFolderIsRefusedToo) {
  Homes h;
  fs::create_directories(h.home / "Documents/tarno-data/0123456789ab");
  // The folder holding this database file becomes the data folder. It lies under Documents, which
  // is otherwise allowed, so the refusal has to win over the allowed base. Neither file in the
  // loop exists, so the location alone decides.
  ScopedEnv moved("TARNO_STATE_DB", h.at("Documents/tarno-data/state.db"));
  for (const std::string rel : {"Documents/tarno-data/state.db", "Documents/tarno-data/0123456789ab/out.epub"}) {
    const auto answer = translate::validate_output_path(h.at(rel));
    ASSERT_FALSE(answer.has_value()) << rel;
    EXPECT_EQ(answer.error(),
              "output_path must not be inside the app data directory (that's internal state, not user output): " +
                  h.at(rel));
  }
  // A neighbouring folder under Documents stays usable; only the data folder itself is barred.
  EXPECT_TRUE(translate::validate_output_path(h.at("Documents/books/fine.epub")).has_value());
}

TEST(OutputPolicy, UserFolderConfiguredOutsideHomeIsAnAllowedBase) {
  Homes h;
  // Lies beside home, not in it, so the path can be accepted only because of the entry written
  // below.
  const fs::path elsewhere = fs::canonical(h.root.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  // Covers both ways of writing an entry: an absolute path and one that starts with $HOME.
  testsupport::write_file(h.root.path() / "config/user-dirs.dirs",
                          "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"" + elsewhere.string() +
                              "\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const auto answer = translate::validate_output_path((elsewhere / "b.epub").string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, elsewhere / "b.epub");
}

TEST(OutputPolicy, OptionalPathSkipsOnlyWhenAbsent) {
  Homes h;
  const auto absent = translate::validate_optional_output_path(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // An empty string is a given path, not an absent one, so it goes through the rules and fails the
  // first.
  const auto empty = translate::validate_optional_output_path(std::string());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "output_path must be absolute: ");
  const auto given = translate::validate_optional_output_path(h.at("Desktop/y.epub"));
  ASSERT_TRUE(given.has_value());
  // The first dereference opens the result and the second the optional inside it, which holds a
  // string with the Desktop link already resolved.
  EXPECT_EQ(**given, (h.home / "Downloads/y.epub").string());
}

TEST(OutputPolicy, ASaveDialogOffersTheUsualFolderInsteadOfTheApplicationsOwn) {
  Homes h;
  fs::create_directories(h.root.path() / "run");
  ScopedEnv runtime("XDG_RUNTIME_DIR", (h.root.path() / "run").string());
  const fs::path conversion = h.root.path() / "run" / "tarno" / "tarno-pdf-abc123";
  fs::create_directories(conversion);
  struct Case {
    std::string offered, expected;
  };
  // Only paths inside the application's own folders are moved to Downloads, and they keep their
  // file name. Everything else comes back unchanged, even home2 or a missing folder, which
  // validate_output_path would refuse: this function suggests and does not validate.
  const Case cases[] = {
      // A converted PDF sits in the private temp folder, where no book may be saved.
      {(conversion / "small book (French).epub").string(), h.at("Downloads/small book (French).epub")},
      {h.at(".local/share/Tarno/0123456789ab/x.epub"), h.at("Downloads/x.epub")},
      {h.at("Documents/books/x.epub"), h.at("Documents/books/x.epub")},
      {(h.root.path() / "home2" / "x.epub").string(), (h.root.path() / "home2" / "x.epub").string()},
      {h.at("missing/x.epub"), h.at("missing/x.epub")},
      {"x.epub", "x.epub"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(translate::usual_save_path(c.offered), c.expected) << c.offered;
  // Without a Downloads folder the home folder is offered.
  fs::remove(h.home / "Desktop");
  // Desktop is a link to Downloads, so it is removed first and not left pointing at nothing.
  fs::remove_all(h.home / "Downloads");
  EXPECT_EQ(translate::usual_save_path((conversion / "b.epub").string()), h.at("b.epub"));
}

TEST(OutputPolicy, LyingInsideComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  // "/home/ann2" starts with the text "/home/ann" but differs in its last component, so it is not
  // inside. A folder counts as inside itself, a parent is not inside its child, and a trailing
  // slash on the outer path changes nothing.
  const Case cases[] = {{"/home/ann", "/home/ann", true},   {"/home/ann/b", "/home/ann", true},
                        {"/home/ann2", "/home/ann", false}, {"/home", "/home/ann", false},
                        {"/anything", "/", true},           {"/home/ann/b", "/home/ann/", true}};
  for (const auto& c : cases) EXPECT_EQ(translate::lies_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

}  // namespace
