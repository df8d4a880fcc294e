// Proof & Fix's engine runs on a real conversion folder and a library book: the source
// view, every correction the page sends, the book as first imported, the answers to
// review flags, the export, and that saves of one book never lose each other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/proof/commands.hpp"
#include "helpers/block_fixtures.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/lock_wait.hpp"
#include "helpers/epubcheck.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::read_file;
using testsupport::write_file;

// A well-formed book id, used both as the argument and as the folder name. The same digits with
// capital letters are refused further down.
constexpr const char* kBook = "0123456789ab";

// A conversion folder in the data folder's clippings, holding `chapters` as source.epub.
struct ProofBook {
  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  testsupport::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path root = data / "clippings" / "book";
  // Numbers the request files so that a later request never overwrites one that is still to be
  // read.
  int requests = 0;

  explicit ProofBook(const std::vector<testsupport::EpubFixtureChapter>& chapters) {
    fs::create_directories(root);
    testsupport::FixtureEpub book;
    book.chapters = chapters;
    testsupport::write_epub(root / "source.epub", book);
  }

  // Gives the engine a state file and a runtime folder inside the temporary folder, so books in
  // different tests share neither.
  testsupport::Env env() const {
    return testsupport::engine_env(data / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  }
  // Starts a new engine process per call, so whatever a later call sees must have been stored on
  // disk. Output that is not JSON throws here, which means refusals have to be reported as JSON
  // too.
  json run(const std::vector<std::string>& args) const { return json::parse(testsupport::run_one_shot(args, env()).out); }
  // Writes the body to a file and returns its path, since the commands take requests by file. The
  // counter is not synchronised: call this from one thread.
  fs::path request(const json& body) {
    const fs::path file = dir.path() / ("request-" + std::to_string(++requests) + ".json");
    write_file(file, body.dump());
    return file;
  }
  // The empty book id selects the conversion folder given by --root; exactly one of the two may be
  // filled.
  json edit(const json& ops) { return run({"edit-source", "--epub-id", "", "--root", root.string(), request({{"ops", ops}}).string()}); }
  json view() const { return run({"compare-source", root.string()}); }
  // The chapter's block texts as the page numbers them.
  std::vector<std::string> blocks(const json& reply, std::size_t chapter = 0) const {
    std::vector<std::string> out;
    // If the chapter cannot be parsed the list stays empty, so the caller's comparison fails with
    // a readable difference.
    auto parsed = engine::compare::chapter_blocks(reply["chapters"][chapter]["source_html"].get<std::string>());
    if (parsed) {
      for (const auto& b : parsed->blocks) out.push_back(b.was);
    }
    return out;
  }
};

// Builds one operation on chapter c1. A block is named by its present text plus a count from zero
// among blocks with that same text; extra adds members and replaces a default of the same name.
json block(std::string op, std::string was, int occurrence = 0, const json& extra = json::object()) {
  json j{{"op", std::move(op)}, {"chapter_id", "c1"}, {"was", std::move(was)}, {"occurrence", occurrence}};
  for (const auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

std::vector<std::string> texts(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }


TEST(ProofSource, EveryBlockOfTheFixtureTableIsFoundByTheNameThePageGivesIt) {
  const auto table = testsupport::block_fixture_table();
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string chapter = c.at("chapter").get<std::string>();
    // The match holds iterators into chapter, which therefore has to outlive it. The pattern uses
    // [\s\S] because a dot does not match line breaks.
    const std::smatch body = [&] {
      std::smatch m;
      std::regex_search(chapter, m, std::regex("<body[^>]*>([\\s\\S]*)</body>"));
      return m;
    }();
    ASSERT_FALSE(body.empty());
    ProofBook b({{"c1", "text/c1.xhtml", "One", body[1].str(), ""}});
    // The view's chapter holds loose text in runs of its own: blocks the table has not.
    const std::vector<std::string> view = b.blocks(b.view());
    // Starts from the whole view, so blocks the table does not list must come through the edits
    // unchanged.
    std::vector<std::string> expected = view;
    json ops = json::array();
    int n = 0;
    for (const auto& blk : c.at("blocks")) {
      const std::string was = blk.at("was");
      const int occurrence = blk.at("occurrence");
      // A different text per block, so an edit landing on the wrong block shows up in the
      // comparison.
      const std::string html = "edited " + std::to_string(n++);
      ops.push_back(block("set_block", was, occurrence, {{"html", html}}));
      int seen = 0;
      // The count rises only when the text matches, because && stops early. With occurrence 1 the
      // first match is passed over and the second taken.
      const auto at = std::ranges::find_if(view, [&](const std::string& t) { return t == was && seen++ == occurrence; });
      ASSERT_NE(at, view.end()) << was;
      expected[static_cast<std::size_t>(at - view.begin())] = html;
    }
    // All edits travel in one request, while expected was worked out from positions in the view
    // before any of them.
    const json reply = b.edit(ops);
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    EXPECT_EQ(reply["edit_failed"], 0) << reply["edit_detail"].dump();
    EXPECT_EQ(b.blocks(reply), expected);
  }
}

TEST(ProofSource, BlockCorrectionsFollowTheRulesThePageUndoesThemBy) {
  // Holds one paragraph pair for each joining rule: "exam-" and "ple" are a broken word, "The
  // end." and "Start again" are not.
  const std::string body = "<h1>Title</h1><p>It was an exam-</p><p>ple of it.</p><p>The end.</p><p>Start again</p>"
                           "<p>Stray 12</p><p>Last words here</p>";
  struct Case {
    std::string name;
    json ops;
    std::vector<std::string> blocks;
    int failed = 0;
  };
  // Offsets count from zero in the block's text. "The end." has 8 characters, so in "The end.
  // Start again" offset 9 is the S, and the space before it is dropped. Offset 8 in "The end."
  // itself is the end of the text and would leave an empty second block, so it fails.
  const Case cases[] = {
      {"a hyphen before a lower-case letter joins without a space", json::array({block("merge_block", "It was an exam-")}),
       texts({"Title", "It was an example of it.", "The end.", "Start again", "Stray 12", "Last words here"})},
      {"otherwise one space", json::array({block("merge_block", "The end.")}),
       texts({"Title", "It was an exam-", "ple of it.", "The end. Start again", "Stray 12", "Last words here"})},
      {"a split at an offset, and its undo", json::array({block("merge_block", "The end."),
                                                         block("split_block", "The end. Start again", 0, {{"offset", 9}})}),
       texts({"Title", "It was an exam-", "ple of it.", "The end.", "Start again", "Stray 12", "Last words here"})},
      {"a split without offset breaks at a word", json::array({block("split_block", "Last words here")}),
       texts({"Title", "It was an exam-", "ple of it.", "The end.", "Start again", "Stray 12", "Last", "words here"})},
      {"delete, and insert puts it back", json::array({block("delete_block", "Stray 12"),
                                                       block("insert_block", "Last words here", 0,
                                                             {{"where", "before"}, {"tag", "p"}, {"html", "Stray <b>12</b>"}})}),
       texts({"Title", "It was an exam-", "ple of it.", "The end.", "Start again", "Stray 12", "Last words here"})},
      {"an operation naming no block fails alone", json::array({block("delete_block", "Nowhere"), block("delete_block", "Stray 12")}),
       texts({"Title", "It was an exam-", "ple of it.", "The end.", "Start again", "Last words here"}), 1},
      {"a split outside the text fails", json::array({block("split_block", "The end.", 0, {{"offset", 8}})}),
       texts({"Title", "It was an exam-", "ple of it.", "The end.", "Start again", "Stray 12", "Last words here"}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProofBook b({{"c1", "text/c1.xhtml", "One", body, ""}});
    const json reply = b.edit(c.ops);
    // The request as a whole succeeds even when an operation in it fails; failures are only
    // counted and detailed, and the other operations still apply.
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    EXPECT_EQ(reply["edit_failed"], c.failed) << reply["edit_detail"].dump();
    EXPECT_EQ(reply["edit_detail"].size(), static_cast<std::size_t>(c.failed));
    // Compares texts and not markup, which is why the inserted "Stray <b>12</b>" reads as "Stray
    // 12".
    EXPECT_EQ(b.blocks(reply), c.blocks);
  }
}

TEST(ProofSource, LayoutKindsChangeTheMarkupButNeverTheWords) {
  ProofBook b({{"c1", "text/c1.xhtml", "One", "<p>Before.</p><p>Said she.</p><p>After.</p>", ""}});
  // A quote is a wrapper around the paragraph, while verse is a class on the paragraph itself.
  json reply = b.edit(json::array({block("set_kind", "Said she.", 0, {{"kind", "quote"}})}));
  std::string html = reply["chapters"][0]["source_html"];
  EXPECT_NE(html.find("<blockquote><p>Said she.</p></blockquote>"), std::string::npos) << html;
  // Changing from quote to verse has to remove the old wrapper as well as add the class. The block
  // is still found by the same name because its words did not change.
  reply = b.edit(json::array({block("set_kind", "Said she.", 0, {{"kind", "verse"}})}));
  html = reply["chapters"][0]["source_html"];
  EXPECT_EQ(html.find("blockquote"), std::string::npos) << html;
  EXPECT_NE(html.find("<p class=\"tarno-verse\">Said she.</p>"), std::string::npos) << html;
  EXPECT_EQ(b.blocks(reply), texts({"Before.", "Said she.", "After."}));
  // Going back to a plain paragraph drops the class again. "poem" is not a known kind, so that
  // operation fails without holding back the first.
  reply = b.edit(json::array({block("set_kind", "Said she.", 0, {{"kind", "para"}}), block("set_kind", "After.", 0, {{"kind", "poem"}})}));
  EXPECT_EQ(reply["edit_failed"], 1);
  EXPECT_NE(reply["chapters"][0]["source_html"].get<std::string>().find("<p>Said she.</p>"), std::string::npos);
}

TEST(ProofSource, ChaptersAreRenamedStartedAndJoinedInThePackageAndTheContents) {
  ProofBook b({{"c1", "text/c1.xhtml", "One", "<h1>One</h1><p>First.</p><h2>Two</h2><p>Second.</p>", ""},
               {"c2", "text/c2.xhtml", "Three", "<p>Third.</p>", ""}});
  // Kept before any edit, as the baseline for the checker at the end.
  const fs::path imported = b.dir.path() / "imported.epub";
  fs::copy_file(b.root / "source.epub", imported);
  // The split moves the heading "Two" and what follows it into a new chapter directly after c1, so
  // c2 shifts from second to third place.
  json reply = b.edit(json::array({{{"op", "rename_chapter"}, {"chapter_id", "c2"}, {"title", "The Third"}},
                                   block("split_chapter", "Two", 0, {{"title", "Part Two"}})}));
  ASSERT_EQ(reply["edit_failed"], 0) << reply["edit_detail"].dump();
  ASSERT_EQ(reply["chapters"].size(), 3u) << reply.dump();
  EXPECT_EQ(reply["chapters"][1]["name"], "Part Two");
  EXPECT_EQ(reply["chapters"][2]["name"], "The Third");
  EXPECT_EQ(b.blocks(reply, 0), texts({"One", "First."}));
  EXPECT_EQ(b.blocks(reply, 1), texts({"Two", "Second."}));
  // The engine picks the new chapter's id, so it is read from the reply and not assumed.
  const std::string added = reply["chapters"][1]["chapter_id"];

  // Joins c2 onto the chapter before it: the text is appended there, and the count falls from
  // three to two.
  reply = b.edit(json::array({{{"op", "merge_chapter"}, {"chapter_id", "c2"}, {"previous_id", added}}}));
  ASSERT_EQ(reply["chapters"].size(), 2u) << reply.dump();
  EXPECT_EQ(b.blocks(reply, 1), texts({"Two", "Second.", "Third."}));
  const json export_reply = b.run({"export-source", b.root.string(), (b.dir.path() / "out.epub").string()});
  ASSERT_TRUE(export_reply["ok"]) << export_reply.dump();
  // The package and the contents stay valid: no checker error the import did not have.
  const auto import_errors = testsupport::checker_errors(imported, b.dir.path() / "imported.json");
  for (const std::string& e : testsupport::checker_errors(b.dir.path() / "out.epub", b.dir.path() / "out.json"))
    EXPECT_TRUE(import_errors.contains(e)) << e;
}

TEST(ProofSource, PuttingTheBookBackRestoresTheFirstImportByteForByte) {
  ProofBook b({{"c1", "text/c1.xhtml", "One", "<p>Alpha &amp; beta</p><p>Gamma</p>", ""},
               {"c2", "text/c2.xhtml", "Two", "<p>Delta</p>", ""}});
  // Reads an epub into a map from entry name to content. Comparing these maps checks the names and
  // bytes of the entries and leaves aside how the archive itself was packed.
  const auto entries = [&](const fs::path& epub) {
    std::map<std::string, std::string> out;
    auto zip = util::ZipReader::open(epub);
    for (const auto& name : zip->names()) out[name] = *zip->read(name);
    return out;
  };
  const auto imported = entries(b.root / "source.epub");
  EXPECT_TRUE(b.edit(json::array({block("set_block", "Gamma", 0, {{"html", "G"}})}))["edit_failed"] == 0);
  // The edits before the revert cover both a changed text and a removed chapter, so restoring must
  // bring back a whole file and not just words.
  EXPECT_TRUE(b.edit(json::array({{{"op", "merge_chapter"}, {"chapter_id", "c2"}, {"previous_id", "c1"}}}))["chapters"].size() == 1);
  const json reply = b.edit(json::array({{{"op", "revert_all"}}}));
  EXPECT_TRUE(reply["reverted"]);
  EXPECT_EQ(reply["chapters"].size(), 2u);
  EXPECT_EQ(entries(b.root / "source.epub"), imported);
  // An edit taken back by its inverse is the import's text again too.
  b.edit(json::array({block("set_block", "Gamma", 0, {{"html", "G"}})}));
  // No revert was asked for here: "reverted" is also true when ordinary edits lead back to the
  // imported text.
  EXPECT_TRUE(b.edit(json::array({block("set_block", "G", 0, {{"html", "Gamma"}})}))["reverted"]);
}

TEST(ProofSource, ALibraryBookIsEditedInItsFolder) {
  testsupport::TempDir dir;
  // A library book lives in a folder named after its id, beside state.db, and is addressed by that
  // id with an empty --root.
  const fs::path folder = dir.path() / kBook;
  fs::create_directories(folder);
  testsupport::FixtureEpub book;
  book.chapters.push_back({"c1", "text/c1.xhtml", "One", "<p>Broken para-</p><p>graph here.</p>", ""});
  testsupport::write_epub(folder / "source.epub", book);
  const fs::path ops = dir.path() / "ops.json";
  write_file(ops, R"({"ops":[{"op":"merge_block","chapter_id":"c1","was":"Broken para-","occurrence":0}]})");
  const auto env = testsupport::engine_env(dir.path() / "state.db");
  const json reply = json::parse(testsupport::run_one_shot({"edit-source", "--epub-id", kBook, "--root", "", ops.string()}, env).out);
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  EXPECT_NE(reply["chapters"][0]["source_html"].get<std::string>().find("Broken paragraph here."), std::string::npos);
  // The edit leaves the first import beside the changed source.epub, under its own name.
  EXPECT_TRUE(fs::exists(folder / "source_imported.epub"));
  // The ordinary compare command has to show the corrected text too, not only the reply to the
  // edit.
  const json compare = json::parse(testsupport::run_one_shot({"compare", kBook}, env).out);
  EXPECT_NE(compare["chapters"][0]["source_html"].get<std::string>().find("Broken paragraph here."), std::string::npos);
}

TEST(ProofSource, RefusedSourcesAndRequestsChangeNothing) {
  ProofBook b({{"c1", "text/c1.xhtml", "One", "<p>Kept.</p>", ""}});
  // Holds a real copy of the book but lies outside the data folder, so only its location can be
  // the reason for refusal.
  const fs::path elsewhere = b.dir.path() / "home" / "book";
  fs::create_directories(elsewhere);
  fs::copy_file(b.root / "source.epub", elsewhere / "source.epub");
  const std::string before = read_file(b.root / "source.epub");
  // A valid request that would delete the only paragraph: if a refused call went ahead, the file
  // comparison at the end would show it.
  const fs::path ops = b.request({{"ops", json::array({block("delete_block", "Kept.")})}});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"edit-source", "--epub-id", "", "--root", "", ops.string()}, "give either a book or a conversion folder"},
      {{"edit-source", "--epub-id", kBook, "--root", b.root.string(), ops.string()}, "give either a book or a conversion folder"},
      {{"edit-source", "--epub-id", "", "--root", elsewhere.string(), ops.string()}, "not a folder Tarno may edit"},
      {{"edit-source", "--epub-id", "0123456789AB", "--root", "", ops.string()}, "invalid epub_id: 0123456789AB"},
      {{"proof-flags", "--epub-id", "", "--root", elsewhere.string(), ops.string()}, "not a folder Tarno may edit"},
      {{"compare-source", elsewhere.string()}, "not a folder Tarno may read"},
      {{"export-source", elsewhere.string(), (b.dir.path() / "x.epub").string()}, "not a folder Tarno may export from"},
      {{"export-source", b.root.string(), "x.epub"}, "output_path must be absolute: x.epub"},
      {{"edit-source", "--epub-id", "", "--root", b.root.string(), b.request("not json").string()}, ""},
      {{"edit-source", "--epub-id", "", "--root", b.root.string(), b.request({{"ops", 1}}).string()},
       "the request must be an object with a list \"ops\""},
  };
  for (const Case& c : cases) {
    const json reply = b.run(c.args);
    EXPECT_FALSE(reply["ok"]) << c.args[0];
    // An empty error means any message will do. That case's body is written as a quoted JSON
    // string, so it parses but is not an object.
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error) << c.args[0];
    }
  }
  // Checked after all the cases, so a single one that wrote anything is enough to fail.
  EXPECT_EQ(read_file(b.root / "source.epub"), before);
  EXPECT_FALSE(fs::exists(b.dir.path() / "x.epub"));
}

TEST(ProofSource, FlagAnswersAreKeptWithTheBookUnderThePagesKeys) {
  ProofBook b({{"c1", "text/c1.xhtml", "One", "<p>Kept.</p>", ""}});
  // Longer than the part a key keeps, with mixed white space. Runs of white space become one space
  // and the ends are trimmed, leaving 130 letters plus the 12 characters of " end of line".
  const std::string long_upper = std::string(130, 'u') + "  end\n of\tline ";
  const json ref{{"chapter_id", " c1 "}, {"upper", long_upper}, {"lower", "  Next   line "}};
  // The upper text keeps its last 120 characters: 108 letters and those 12. The parts are joined
  // by the control character 0x1f.
  const std::string key = "c1\x1f" + std::string(108, 'u') + " end of line" + "\x1f" + "Next line";
  EXPECT_EQ(engine::proof::flag_key(" c1 ", long_upper, "  Next   line "), key);
  // Sends the same flag twice in one request; the replies must still list it once.
  const auto answer = [&](const char* member) {
    return b.run({"proof-flags", "--epub-id", "", "--root", b.root.string(),
                  b.request({{member, json::array({ref, ref})}}).string()});
  };
  EXPECT_EQ(answer("dismiss")["dismissed"], json::array({key}));
  // A separate process reads the answer back, so it was stored with the book and not just echoed.
  EXPECT_EQ(b.view()["dismissed"], json::array({key}));
  EXPECT_EQ(answer("restore")["dismissed"], json::array());
  EXPECT_EQ(b.view()["dismissed"], json::array());
}

TEST(ProofSource, SavesRunningAtOnceAllLandAndOneKilledLeavesTheBookAsItWas) {
  std::string body;
  for (int i = 0; i < 8; ++i) body += "<p>Line " + std::to_string(i) + "</p>";
  ProofBook b({{"c1", "text/c1.xhtml", "One", body, ""}});
  // The request files are all written before the first save starts, because the counter behind
  // their names is not guarded against threads.
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(b.request({{"ops", json::array({block("set_block", "Line " + std::to_string(i), 0, {{"html", "Done " + std::to_string(i)}})})}}));
  std::vector<std::future<json>> runs;
  for (const auto& f : files)
    runs.push_back(std::async(std::launch::async, [&b, f] { return b.run({"edit-source", "--epub-id", "", "--root", b.root.string(), f.string()}); }));
  // Each save changes a different line of one file. Without a lock around reading and writing, two
  // saves could start from the same text and the later would undo the earlier, leaving a "Line"
  // where "Done" is expected.
  for (auto& r : runs) EXPECT_EQ(r.get()["edit_failed"], 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("Done " + std::to_string(i));
  EXPECT_EQ(b.blocks(b.view()), expected);

  const std::string before = read_file(b.root / "source.epub");
  // Takes the book's lock in the test itself. A flock belongs to the open file, so the engine's
  // own open of the same path has to wait; O_CLOEXEC keeps started programs from inheriting this
  // descriptor and with it the lock.
  const int lock = ::open((b.root / "book.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const fs::path late = b.request({{"ops", json::array({block("delete_block", "Done 0")})}});
  // Starts a save that cannot get the lock and kills it there; the result says whether it was
  // really seen waiting.
  const bool waiting = testsupport::kill_while_waiting_for_lock(
      {"edit-source", "--epub-id", "", "--root", b.root.string(), late.string()}, b.env(), testsupport::kCeiling);
  ::close(lock);
  // Asserted only after the lock is let go. Had the save never waited, an unchanged book would
  // prove nothing about being killed.
  ASSERT_TRUE(waiting) << "the save never waited for the book's lock";
  EXPECT_EQ(read_file(b.root / "source.epub"), before);
  // The view still opens the book and finds all eight corrections, including the block the killed
  // save was to delete.
  EXPECT_EQ(b.blocks(b.view()), expected);
}

}  // namespace
