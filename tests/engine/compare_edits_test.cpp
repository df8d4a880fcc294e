// The comparison and the saved edits, through the real engine on a library book: what
// `compare` answers, how saves are matched to blocks, counted and cleared, and that
// saves running at once all land.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/engine_setup.hpp"
#include "helpers/lock_wait.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::write_file;

// Saves, counts, compares and clears edits through the engine's commands on a generated book, and
// checks the replies against what compare then reports. A save passes its entries in a JSON
// payload file; the engine matches them to the chapter's present text and keeps the matching ones
// in one file per book and pass. That shared file is why the last tests run saves side by side and
// kill one that waits for the lock. Each test generates a fresh book, with as many chapters as it
// needs.
constexpr const char* kBook = "0123456789ab";

// Wraps a fragment into a whole chapter document. The fragment is inserted unescaped, so it must
// already be well-formed.
std::string xhtml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">)"
                     "<head><title>t</title></head><body>") +
         std::string(body) + "</body></html>";
}

// A library book of `chapters` chapters; all but the last translated. Chapter c1 holds
// three identical paragraphs.
struct ComparedBook : testsupport::EngineSetup {
  // The directory name is the id passed to the commands. Ids are checked strictly: the same
  // characters with capital letters are refused in a test below.
  fs::path book = data / kBook;
  int chapters;

  // With the default of 3, c1 and c2 get a translation and c3 has none.
  explicit ComparedBook(int count = 3) : chapters(count) {
    testsupport::FixtureEpub source;
    for (int i = 1; i <= count; ++i) {
      const std::string id = "c" + std::to_string(i);
      // Chapter c1 has five blocks. The others have a heading and one paragraph that name their
      // own chapter, so a text delivered under the wrong chapter shows.
      const std::string body = i == 1 ? "<h1 id=\"h\">One</h1><p id=\"a\">Same.</p><p id=\"b\">Same.</p><p>Same.</p><p id=\"o\">Other.</p>"
                                      : "<h1>Part " + id + "</h1><p>Text of " + id + ".</p>";
      source.chapters.push_back({id, "text/" + id + ".xhtml", "Chapter " + id, body, ""});
    }
    fs::create_directories(book);
    testsupport::write_epub(book / "source.epub", source);
    write_file(book / "meta.json", R"({"title":"Book","language":"English","target_language":"German"})");
    // Stops one short of count, which leaves the last chapter untranslated. A test that edits
    // chapter cN therefore needs a book of at least N + 1 chapters.
    for (int i = 1; i < count; ++i) {
      const std::string id = "c" + std::to_string(i);
      const std::string body = i == 1 ? "<h1 id=\"h\">Eins</h1><p id=\"a\">Gleich.</p><p id=\"b\">Gleich.</p><p>Gleich.</p><p id=\"o\">Anders.</p>"
                                      : "<h1>Teil " + id + "</h1><p>Text von " + id + ".</p>";
      write_file(book / "chapters" / (id + ".xhtml"), xhtml(body));
    }
  }

  // Parses the command's output as the reply; output that is not JSON throws and fails the test.
  json run(std::vector<std::string> args) {
    const auto r = testsupport::run_one_shot(args, env());
    return json::parse(r.out);
  }
  // The payload file is named by the caller so that saves running at the same time do not
  // overwrite each other's input. One after another, they can share the default name.
  json save(const std::string& pass, const std::string& chapter, const json& blocks, const std::string& name = "p.json") {
    const fs::path file = dir.path() / name;
    write_file(file, json{{"blocks", blocks}}.dump());
    return run({"save-chapter-edits", kBook, pass, chapter, file.string()});
  }
};

TEST(CompareEdits, ComparisonListsChaptersInReadingOrderWithStatesAndBlocks) {
  ComparedBook b;
  const json reply = b.run({"compare", kBook});
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  // One translated chapter is enough for this flag: it is true although c3 has no translation.
  EXPECT_TRUE(reply["translated"]);
  EXPECT_FALSE(reply["polished"]);
  EXPECT_EQ(reply["source_language"], "English");
  EXPECT_EQ(reply["target_language"], "German");
  // Both passes are listed even when neither has an edit, so a reader of the reply finds an empty
  // object and not a missing key.
  EXPECT_EQ(reply["edits"], json::parse(R"({"translate":{},"polish":{}})"));
  const json& chapters = reply["chapters"];
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[0]["chapter_id"], "c1");
  EXPECT_EQ(chapters[0]["state"], "translated");
  // The heading counts as a block: one h1 and four paragraphs make 5.
  EXPECT_EQ(chapters[0]["source_blocks"], 5);
  EXPECT_NE(chapters[0]["translated_html"].get<std::string>().find("Gleich."), std::string::npos);
  EXPECT_FALSE(chapters[0].contains("polished_html"));
  EXPECT_EQ(chapters[2]["chapter_id"], "c3");
  // A chapter without a translation is still listed, in its place. Its text field is left out and
  // not sent empty.
  EXPECT_EQ(chapters[2]["state"], "missing");
  EXPECT_FALSE(chapters[2].contains("translated_html"));
}

TEST(CompareEdits, ALongComparisonGivesEveryChapterItsOwnTextsInReadingOrder) {
  // More chapters than the engine has threads; every third one polished.
  constexpr int kChapters = 40;
  // Chapters c1 to c39 are translated and c40 is not. Every third one up to c39 gets a polished
  // text, 13 in all; 40 is not divisible by 3, so the last chapter has neither.
  ComparedBook b(kChapters);
  for (int i = 3; i <= kChapters; i += 3)
    write_file(b.book / "polish_chapters" / fmt::format("c{}.xhtml", i), xhtml(fmt::format("<h1>Teil</h1><p>Poliert c{}.</p>", i)));
  const json reply = b.run({"compare", kBook});
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump().substr(0, 500);
  EXPECT_TRUE(reply["translated"]);
  EXPECT_TRUE(reply["polished"]);
  const json& chapters = reply["chapters"];
  ASSERT_EQ(chapters.size(), static_cast<std::size_t>(kChapters));
  // Starts at 2 because c1 has other texts and five blocks. Chapter numbers count from 1 and the
  // array from 0, hence the i - 1 below.
  for (int i = 2; i <= kChapters; ++i) {
    SCOPED_TRACE(i);
    const json& c = chapters[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(c["chapter_id"], fmt::format("c{}", i));
    EXPECT_EQ(c["source_blocks"], 2);
    // A polished text does not change the state: c3 has one and still reads "translated".
    EXPECT_EQ(c["state"], i < kChapters ? "translated" : "missing");
    // The full stop is part of the search, so "Text of c4." is not found in the text of c40.
    EXPECT_NE(c["source_html"].get<std::string>().find(fmt::format("Text of c{}.", i)), std::string::npos);
    if (i < kChapters) EXPECT_NE(c.value("translated_html", "").find(fmt::format("Text von c{}.", i)), std::string::npos);
    else EXPECT_FALSE(c.contains("translated_html"));
    if (i % 3 == 0) EXPECT_NE(c.value("polished_html", "").find(fmt::format("Poliert c{}.", i)), std::string::npos);
    else EXPECT_FALSE(c.contains("polished_html"));
  }
}

TEST(CompareEdits, TheSecondOfThreeIdenticalParagraphsIsSavedCountedAndCleared) {
  ComparedBook b;
  const json saved = b.save("translate", "c1", json::parse(R"([{"was":"Gleich.","html":"<b>Neu</b>","occurrence":1}])"));
  // "accepted" holds positions in the list that was sent, so the single entry is 0. It is not the
  // occurrence, which is 1 here.
  EXPECT_EQ(saved, json::parse(R"({"ok":true,"accepted":[0],"unmatched":[]})"));

  const json reply = b.run({"compare", kBook});
  // The edit comes back under the key "0" although it was saved for occurrence 1, so that key must
  // not be read as an occurrence.
  EXPECT_EQ(reply["edits"]["translate"], json::parse(R"({"c1":{"0":{"was":"Gleich.","html":"<b>Neu</b>"}}})"));
  EXPECT_EQ(b.run({"count-edits", kBook}),
            json::parse(R"({"ok":true,"translate":{"blocks":1,"chapters":1},"polish":{"blocks":0,"chapters":0}})"));
  // Clearing answers with the number of edits it removed, and the count afterwards is back to
  // zero.
  EXPECT_EQ(b.run({"clear-book-edits", kBook, "translate"}), json::parse(R"({"ok":true,"blocks":1})"));
  EXPECT_EQ(b.run({"count-edits", kBook})["translate"], json::parse(R"({"blocks":0,"chapters":0})"));

  // An empty list removes the chapter's entries.
  b.save("translate", "c1", json::parse(R"([{"was":"Anders.","html":"x","occurrence":0}])"));
  // A save replaces the chapter's whole list and does not add to it, which is why sending nothing
  // deletes what was there. The chapter's key then disappears from the comparison as well.
  EXPECT_EQ(b.save("translate", "c1", json::array())["accepted"], json::array());
  EXPECT_EQ(b.run({"compare", kBook})["edits"]["translate"], json::object());
}

TEST(CompareEdits, EntriesThatNameNoBlockAreReportedAndNotKept) {
  ComparedBook b;
  // "Gleich." stands three times, so its occurrences are 0 to 2 and 3 is out of range. The third
  // entry's text is not in the chapter, and the last entry lacks its occurrence and is refused
  // although the text exists.
  const json reply = b.save("translate", "c1", json::parse(R"([
      {"was":"Gleich.","html":"a","occurrence":3},
      {"was":"Anders.","html":"b","occurrence":0},
      {"was":"Nirgends.","html":"c","occurrence":0},
      {"was":"Anders.","html":"d"}])"));
  // Entries that match nothing do not fail the save: the reply is still ok and the matching entry
  // is kept.
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  // Position 1 in the sent list is the only match, and the edit is then stored under "0", so the
  // stored key is not the sent position either.
  EXPECT_EQ(reply["accepted"], json::parse("[1]"));
  EXPECT_EQ(reply["unmatched"].size(), 3u);
  EXPECT_EQ(b.run({"compare", kBook})["edits"]["translate"]["c1"],
            json::parse(R"({"0":{"was":"Anders.","html":"b"}})"));
}

TEST(CompareEdits, RefusedArgumentsAndPayloadsChangeNothing) {
  ComparedBook b;
  // The edit that has to survive every refusal below.
  b.save("translate", "c1", json::parse(R"([{"was":"Anders.","html":"kept","occurrence":0}])"));
  const fs::path bad = b.dir.path() / "bad.json";
  write_file(bad, "{not json");
  const fs::path good = b.dir.path() / "good.json";
  // Well-formed and matching, so a case that uses it can fail only through its other arguments.
  // Its "lost" would show at the end if a refused save had written anything.
  write_file(good, R"({"blocks":[{"was":"Anders.","html":"lost","occurrence":0}]})");
  struct Case {
    std::vector<std::string> args;
    std::string error_starts;
  };
  // Covers ids that could leave the book's directory, names with the wrong case, payloads that do
  // not parse, and chapters that exist but have no text for the pass: c3 is untranslated and c1 is
  // not polished.
  const Case cases[] = {
      {{"save-chapter-edits", kBook, "translate", "", good.string()}, "invalid chapter_id"},
      {{"save-chapter-edits", kBook, "translate", "../c1", good.string()}, "invalid chapter_id"},
      {{"save-chapter-edits", kBook, "translate", "c1/x", good.string()}, "invalid chapter_id"},
      {{"save-chapter-edits", kBook, "Translate", "c1", good.string()}, "invalid pass: Translate"},
      {{"save-chapter-edits", "0123456789AB", "translate", "c1", good.string()}, "invalid epub_id"},
      {{"save-chapter-edits", kBook, "translate", "c1", bad.string()}, "the edits are not JSON"},
      {{"save-chapter-edits", kBook, "translate", "c3", good.string()}, "chapter c3 has no translate text"},
      {{"save-chapter-edits", kBook, "polish", "c1", good.string()}, "chapter c1 has no polish text"},
      {{"save-book-edits", kBook, "translate", bad.string()}, "the edits are not JSON"},
      {{"clear-book-edits", kBook, "source"}, "invalid pass: source"},
      {{"count-edits", "../../etc"}, "invalid epub_id"},
  };
  for (const auto& c : cases) {
    const json reply = b.run(c.args);
    EXPECT_FALSE(reply["ok"]) << c.args[3];
    EXPECT_TRUE(reply.value("error", "").starts_with(c.error_starts)) << reply.dump();
  }
  EXPECT_EQ(b.run({"compare", kBook})["edits"]["translate"]["c1"]["0"]["html"], "kept");
}

TEST(CompareEdits, ABookSaveReplacesListedChaptersAndKeepsTheOthers) {
  // Four chapters, so that c3 is translated and can take an edit.
  ComparedBook b(4);
  b.save("translate", "c1", json::parse(R"([{"was":"Anders.","html":"one","occurrence":0}])"));
  b.save("translate", "c2", json::parse(R"([{"was":"Text von c2.","html":"two","occurrence":0}])"));
  const fs::path file = b.dir.path() / "book.json";
  // The payload names c2 with an empty list and c3 with one edit. The empty list removes c2's
  // edit, c3 gains one, and c1 keeps its own because it is not named.
  write_file(file, R"({"chapters":[{"chapter_id":"c2","blocks":[]},
      {"chapter_id":"c3","blocks":[{"was":"Text von c3.","html":"three","occurrence":0}]}]})");
  EXPECT_TRUE(b.run({"save-book-edits", kBook, "translate", file.string()})["ok"]);
  const json edits = b.run({"compare", kBook})["edits"]["translate"];
  EXPECT_EQ(edits, json::parse(R"({"c1":{"0":{"was":"Anders.","html":"one"}},"c3":{"0":{"was":"Text von c3.","html":"three"}}})"));
}

TEST(CompareEdits, SavesOfOneBookRunningAtOnceAllLand) {
  // Nine chapters give c1 to c8 a translation; the loop saves to c2 to c8, seven in all.
  ComparedBook b(9);
  std::vector<std::future<json>> runs;
  for (int i = 2; i <= 8; ++i) {
    const std::string id = "c" + std::to_string(i);
    const json blocks = json::array({{{"was", "Text von " + id + "."}, {"html", "edited " + id}, {"occurrence", 0}}});
    // std::launch::async is needed: a deferred task would run only inside get(), one after
    // another, and nothing would overlap. The id and blocks are captured by value because they end
    // with the loop round. The book can be held by reference, since the futures are destroyed
    // before it and wait for their tasks.
    runs.push_back(std::async(std::launch::async, [&b, id, blocks] { return b.save("translate", id, blocks, id + ".json"); }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get()["ok"]);
  // The saves go to different chapters but share one edits file. If two of them read it before
  // either wrote, one edit would vanish and the count would be below 7.
  EXPECT_EQ(b.run({"count-edits", kBook})["translate"], json::parse(R"({"blocks":7,"chapters":7})"));
}

TEST(CompareEdits, ASaveKilledWhileItWaitsForTheBookLeavesThePreviousEditsWhole) {
  ComparedBook b;
  b.save("translate", "c1", json::parse(R"([{"was":"Anders.","html":"before","occurrence":0}])"));
  const fs::path store = b.book / "edits_translate.json";
  // Compared byte for byte later, so a half-written or merely reformatted file would show too.
  const std::string before = testsupport::read_file(store);

  // The test holds the book's lock, as another save would.
  const int lock = ::open((b.book / "book.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // The lock belongs to this open file, so another process that locks the same file has to wait
  // until it is closed. O_CLOEXEC keeps the descriptor out of a started program, which could
  // otherwise hold the lock on after the close.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const fs::path payload = b.dir.path() / "late.json";
  write_file(payload, R"({"blocks":[{"was":"Anders.","html":"after","occurrence":0}]})");
  // The result says whether the save was seen waiting. It is checked only after the close, so the
  // lock is released even when that check ends the test.
  const bool waiting = testsupport::kill_while_waiting_for_lock({"save-chapter-edits", kBook, "translate", "c1", payload.string()},
                                                                b.env(), testsupport::kCeiling);
  ::close(lock);
  ASSERT_TRUE(waiting) << "the save never waited for the book's lock";
  EXPECT_EQ(testsupport::read_file(store), before);
  // The lock file may stay, but a temporary file or any other remnant of the killed save may not.
  const std::set<std::string> kept = {"meta.json", "source.epub", "chapters", "book.lock", "edits_translate.json"};
  for (const auto& e : fs::directory_iterator(b.book))
    EXPECT_TRUE(kept.contains(e.path().filename().string())) << "left behind: " << e.path();
  // The next save goes through.
  EXPECT_TRUE(b.save("translate", "c1", json::parse(R"([{"was":"Anders.","html":"after","occurrence":0}])"))["ok"]);
}

}  // namespace
