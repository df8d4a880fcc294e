// The Kobo conversion's native side: where the converted file goes, when the engine
// runs and how its reply reads. The engine is the scripted stand-in.
#include "ereader/kepub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/zip.hpp"
#include "support/engine_script.hpp"
#include "support/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::file_lines;
using testsupport::ScopedEnv;
using testsupport::write_file;

struct KepubEngine : testsupport::EngineScript {
  ScopedEnv any{"TARNO_TEST_ANY_SUBCOMMAND", "1"};
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", dir.path().string()};
  ScopedEnv args_env{"TARNO_TEST_ARGS", (dir.path() / "args").string()};
  // A test overrides this reply with a ScopedEnv of its own for the same variable.
  ScopedEnv reply{"TARNO_TEST_STDOUT", R"({"ok":true})"};
  fs::path args() const { return dir.path() / "args"; }
  fs::path books() const { return dir.path() / "books"; }
};

TEST(KepubConvert, ConvertsIntoTheCacheFolderUnderTheKoboName) {
  KepubEngine engine;
  struct Case {
    std::string source, converted;
  };
  // Only .epub and .EPUB are taken off before the Kobo ending is added. The mixed form .Epub stays
  // in the name, giving Novel.Epub.kepub.epub.
  const Case cases[] = {{"Novel.epub", "Novel.kepub.epub"},
                        {"Novel.EPUB", "Novel.kepub.epub"},
                        {"Novel.Epub", "Novel.Epub.kepub.epub"},
                        {"Title (Polished).epub", "Title (Polished).kepub.epub"}};
  // Novel.epub and Novel.EPUB convert to the same file name, so only separate folders keep one
  // from replacing the other.
  std::set<fs::path> folders;
  for (const Case& c : cases) {
    const fs::path source = engine.books() / c.source;
    write_file(source, "EPUB");
    auto target = ereader::kepub_convert(source.string());
    ASSERT_TRUE(target) << target.error();
    const fs::path path(*target);
    EXPECT_EQ(path.filename(), c.converted);
    EXPECT_EQ(path.parent_path().parent_path(), engine.db.folder() / "kepub") << "never beside a book";
    folders.insert(path.parent_path());
    EXPECT_EQ(ereader::kepub_target_for(source), path);
  }
  EXPECT_EQ(folders.size(), 4u) << "each source file has a cache folder of its own";
  const auto lines = file_lines(engine.args());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "kepub missing");
  EXPECT_EQ(lines[1], (engine.books() / "Novel.epub").string() + " exists");
  EXPECT_EQ(lines[2], ereader::kepub_target_for(engine.books() / "Novel.epub")->string() + " missing");
}

TEST(KepubConvert, AKoboFileAndACurrentConversionRunNothing) {
  KepubEngine engine;
  // The name alone decides: the path comes back unchanged although no such file exists, and the
  // absent log shows that the engine was not started.
  EXPECT_EQ(ereader::kepub_convert("/nowhere/Book.kepub.epub"), "/nowhere/Book.kepub.epub");
  EXPECT_FALSE(fs::exists(engine.args()));

  const fs::path source = engine.books() / "Novel.epub";
  write_file(source, "EPUB");
  auto first = ereader::kepub_convert(source.string());
  ASSERT_TRUE(first) << first.error();
  write_file(*first, "KOBO");  // what the engine writes
  // The converted file was written after the source; setting both to the same time tests the exact
  // boundary.
  fs::last_write_time(*first, fs::last_write_time(source));
  EXPECT_EQ(ereader::kepub_convert(source.string()), *first) << "equal times count as current";
  EXPECT_EQ(file_lines(engine.args()).size(), 3u);

  fs::last_write_time(source, fs::last_write_time(*first) + std::chrono::seconds(5));
  EXPECT_EQ(ereader::kepub_convert(source.string()), *first);
  // Three more lines in the log stand for one more run.
  EXPECT_EQ(file_lines(engine.args()).size(), 6u) << "a changed source is converted again";
}

TEST(KepubConvert, ReadsTheEnginesReply) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // Success needs the boolean true, so the string "true" fails. An error that is a string is
  // passed on as it is, even when empty; a missing error or one of another type gives the general
  // message.
  const Case cases[] = {
      {R"({"ok":false})", "kepub conversion failed"},
      {R"({"ok":false,"error":""})", ""},
      {R"({"ok":false,"error":"entry x is missing"})", "entry x is missing"},
      {R"({"ok":"true"})", "kepub conversion failed"},
      {R"([true])", "kepub conversion failed"},
      {R"({"ok":false,"error":7})", "kepub conversion failed"},
  };
  for (const Case& c : cases) {
    KepubEngine engine;
    ScopedEnv reply("TARNO_TEST_STDOUT", c.reply);
    const fs::path source = engine.books() / "Novel.epub";
    write_file(source, "EPUB");
    EXPECT_EQ(ereader::kepub_convert(source.string()).error(), c.error) << c.reply;
  }
  KepubEngine engine;
  const fs::path source = engine.books() / "Novel.epub";
  write_file(source, "EPUB");
  {
    ScopedEnv reply("TARNO_TEST_STDOUT", "");
    EXPECT_THAT(ereader::kepub_convert(source.string()).error(), testing::StartsWith("kepub returned invalid JSON: "));
  }
  // Points at a file that does not exist, so starting the engine itself fails.
  ScopedEnv missing("TARNO_SIDECAR", (engine.dir.path() / "no-engine").string());
  EXPECT_EQ(ereader::kepub_convert(source.string()).error(), "kepub spawn failed: No such file or directory (os error 2)");
  // Names are checked before the engine is started: with the engine still missing, these two
  // report the name and not the failed start. A name that is not UTF-8 counts as no name.
  EXPECT_EQ(ereader::kepub_convert("/").error(), "book has no filename");
  EXPECT_EQ(ereader::kepub_convert(std::string("/x/\xff.epub")).error(), "book has no filename");
}

TEST(KepubConvert, TheRealEngineWritesTheKoboBookIntoTheCache) {
  KepubEngine engine;
  ScopedEnv real("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  const fs::path source = engine.books() / "Novel.epub";
  testsupport::FixtureEpub book;
  book.chapters = {{"c1", "c1.xhtml", "One", "<h1>One</h1><p>It rained. The river rose.</p>", ""}};
  // The books folder does not exist yet in this test, so it is created before the archive is
  // written.
  fs::create_directories(source.parent_path());
  testsupport::write_epub(source, book);
  auto target = ereader::kepub_convert(source.string());
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(fs::path(*target).filename(), "Novel.kepub.epub");
  auto zip = util::ZipReader::open(*target);
  ASSERT_TRUE(zip) << zip.error();
  // A missing entry reads as empty text and fails the comparison. The id fits the sentence's
  // place: the second one in the second block, the paragraph after the heading.
  EXPECT_NE(zip->read("OEBPS/c1.xhtml").value_or("").find(R"(<span class="koboSpan" id="kobo.2.2">The river rose.</span>)"),
            std::string::npos);
}

}  // namespace
