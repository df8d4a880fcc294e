/*
 * Runs the one-shot commands save-glossary, count-occurrences and audit-glossary-names on a
 * temporary data folder and compares their JSON replies, mostly as exact text. Library registers
 * one book by writing its meta.json; its run method passes arguments to the engine and parses what
 * it prints, and save goes through a payload file. Audit adds the name check on top, whose
 * requests go to the fake provider of the shared setup. After a save or a count the tests also
 * look into the book's folder, since a refusal must leave the old file untouched and a success
 * must leave nothing extra. A few tests call the counting, prompt and answer functions directly.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/glossary/glossary_file.hpp"
#include "engine/glossary/occurrences.hpp"
#include "engine/oneshot/glossary_files.hpp"
#include "engine/oneshot/name_audit.hpp"
#include "helpers/engine_setup.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::EngineSetup;
using testsupport::read_file;
using testsupport::write_file;

// Twelve digits and lowercase letters. The refusals further down show that the same kind of id
// with capitals is turned away as invalid.
constexpr const char* kBook = "0123456789ab";

// The body goes in unescaped, so callers pass well-formed markup.
std::string xhtml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">)"
                     "<head><title>t</title></head><body>") +
         std::string(body) + "</body></html>";
}

// A data folder holding one registered book, and the engine's one-shot runs on it.
struct Library : EngineSetup {
  // The base class is built before this member, so data already holds its path when book is
  // derived from it.
  fs::path book = data / kBook;
  Library() { write_file(book / "meta.json", R"({"title":"Book"})"); }

  // Output that is not JSON makes the parse throw, which fails the test. Entries in extra are
  // handed to the setup's environment for this run only.
  json run(const std::vector<std::string>& args, const testsupport::Env& extra = {}) {
    const auto run = testsupport::run_one_shot(args, env(extra));
    return json::parse(run.out);
  }
  json save(std::string_view payload) {
    // The payload lies outside the book's folder, so strays() does not take it for something the
    // save left behind.
    const fs::path file = dir.path() / "payload.json";
    write_file(file, payload);
    return run({"save-glossary", kBook, file.string()});
  }
  // Files the writes left beside the glossary.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(book)) {
      const std::string name = e.path().filename();
      // These are the names a book may hold after a save or a count. Anything else, such as a
      // temporary file that was not renamed or removed, is reported.
      if (name != "meta.json" && name != "glossary.json" && name != "book.lock" && name != "chapters" &&
          name != "glossary_occurrences.json")
        out.push_back(name);
    }
    return out;
  }
};

TEST(SaveGlossary, WritesTheEditedGlossaryWholeKeepingFieldsItDoesNotKnow) {
  Library lib;
  // The sample mixes nulls, an unknown key inside the voice profile, an unknown key inside a term
  // and an unknown field at the top, so a save that rebuilt the glossary from known fields alone
  // would lose something.
  const json glossary = json::parse(R"({
    "schema_version":"2.0","names":["Anna","Élodie"],"terms":[{"term":"mana","description":"","x":1}],
    "voice_profile":{"tone":"dry","house_key":[1]},"formality":null,"name_policy":"preserve",
    "min_term_occurrences":4,"user_authored":{"names":["Anna"]},"extracted_by":null,"future_field":{"kept":true}})");
  EXPECT_EQ(lib.save(glossary.dump()).dump(), R"({"ok":true})");
  // Both sides are parsed and dumped again, so whitespace does not matter, but the order of the
  // fields does, because ordered_json keeps it.
  EXPECT_EQ(json::parse(read_file(lib.book / "glossary.json")).dump(), glossary.dump());
  // What the editor saved is what a translation reads.
  const auto read = engine::glossary::read_glossary(lib.book / "glossary.json");
  ASSERT_TRUE(read && *read) << (read ? "no glossary" : read.error());
  EXPECT_EQ(fs::status(lib.book / "glossary.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second save replaces the first whole.
  EXPECT_EQ(lib.save(R"({"names":[]})").dump(), R"({"ok":true})");
  // The earlier terms and future_field must be gone: a save is a replacement, not a merge with
  // what the file held.
  EXPECT_EQ(json::parse(read_file(lib.book / "glossary.json")).dump(), R"({"names":[]})");
  EXPECT_THAT(lib.strays(), testing::IsEmpty());
}

TEST(SaveGlossary, RefusesWhatIsNoGlossaryAndLeavesTheFileAsItWas) {
  Library lib;
  const std::string before = R"({"names":["Anna"]})";
  struct Case {
    std::string payload;
    std::string error;  // the start of the reply's error
  };
  // The index in the message points at the offending entry: with two terms where only the second
  // lacks its key, the reply names terms[1]. The byte \xe9 on its own is not UTF-8 and gets its
  // own message, apart from text that is not JSON.
  const Case cases[] = {
      {"not json", "the edited glossary is not JSON: "},
      {"", "the edited glossary is not JSON: "},
      {"{\"names\":[\"Ann\xe9\"]}", "the edited glossary is not UTF-8 text"},
      {"[1,2]", "the glossary must be a JSON object"},
      {R"({"names":"Anna"})", "the glossary's names must be a list of texts"},
      {R"({"names":["Anna",3]})", "the glossary's names must be a list of texts"},
      {R"({"terms":[{"term":"  "}]})", "the glossary's terms[0].term must be a text that is not blank"},
      {R"({"terms":[{"term":"a"},{"description":"b"}]})", "the glossary's terms[1].term must be"},
      {R"({"name_renderings":[{"target_rendering":"x"}]})", "the glossary's name_renderings[0].source must be"},
      {R"({"voice_profile":[]})", "the glossary's voice_profile must be an object"},
      {R"({"formality":"loud"})", "the glossary's formality must be null, \"formal\", \"informal\" or \"neutral\""},
      {R"({"name_policy":"keep"})", "the glossary's name_policy must be null, \"domesticate\" or \"preserve\""},
      {R"({"min_term_occurrences":2.5})", "the glossary's min_term_occurrences must be null or a whole number"},
      {R"({"user_authored":{"terms":[1]}})", "the glossary's user_authored.terms must be a list of texts"},
      // What a translation could not read is refused here too.
      {R"({"name_renderings":[{"source":"A","keep_latin":"yes"}]})",
       "the glossary's name_renderings[0].keep_latin must be true or false"},
      {R"({"character_voices":[{"name":"A","signature_phrases":"hey"}]})",
       "the glossary's character_voices[0].signature_phrases must be a list of texts"},
      {R"({"voice_profile":{"tone":1}})", "the glossary's voice_profile.tone must be a text"},
  };
  for (const Case& c : cases) {
    // The old glossary is written anew for each case, so a case that wrongly replaced it cannot
    // spoil the ones after it.
    write_file(lib.book / "glossary.json", before);
    const json reply = lib.save(c.payload);
    EXPECT_EQ(reply["ok"], false) << c.payload;
    // Only the start is compared, because for some cases further detail follows. A reply without
    // an error field reads as an empty text and fails the match.
    EXPECT_THAT(reply.value("error", ""), testing::StartsWith(c.error)) << c.payload;
    EXPECT_EQ(read_file(lib.book / "glossary.json"), before) << c.payload;
  }
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  // The first three replies speak of the book id and not of the payload path, so the id is settled
  // before the payload matters. An id of the right form but without a folder gets a different
  // message from a malformed one.
  const Refusal refusals[] = {
      {{"save-glossary", "0123456789AB", "/x"}, "invalid epub_id: 0123456789AB"},
      {{"save-glossary", "../../etc/pa", "/x"}, "invalid epub_id: ../../etc/pa"},
      {{"save-glossary", "fedcba987654", "/x"}, "no book fedcba987654 in the library"},
      {{"save-glossary", kBook, (lib.dir.path() / "gone.json").string()},
       "cannot read the edited glossary: No such file or directory (os error 2)"},
      {{"save-glossary", kBook}, "usage: save-glossary <epub_id> <payload>"},
  };
  for (const Refusal& r : refusals) {
    const json reply = lib.run(r.args);
    EXPECT_EQ(reply.dump(), json({{"ok", false}, {"error", r.error}}).dump());
  }
  // A refused save must not create the folder of the unknown book.
  EXPECT_FALSE(fs::exists(lib.data / "fedcba987654"));
}

TEST(SaveGlossary, NeverReplacesAGlossaryItCannotRead) {
  Library lib;
  // Not UTF-8: the editor could not have shown it, so what it sends would lose it.
  const std::string latin1 = "{\"names\":[\"Jos\xe9\"]}";
  // The payload itself is valid here; what blocks the save is the state of the file already in
  // place. The bytes must survive exactly, including the one that is not UTF-8.
  write_file(lib.book / "glossary.json", latin1);
  json reply = lib.save(R"({"names":[]})");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "the book's glossary.json cannot be read (not UTF-8 text); it is left as it is");
  EXPECT_EQ(read_file(lib.book / "glossary.json"), latin1);

  fs::remove(lib.book / "glossary.json");
  // With a folder where the file should be, the reply carries the system's own error text, and the
  // folder must still stand afterwards.
  fs::create_directory(lib.book / "glossary.json");
  reply = lib.save(R"({"names":[]})");
  EXPECT_EQ(reply["error"], "the book's glossary.json cannot be read (Is a directory (os error 21)); it is left as it is");
  EXPECT_TRUE(fs::is_directory(lib.book / "glossary.json"));

  // No glossary yet is no obstacle.
  fs::remove(lib.book / "glossary.json");
  EXPECT_EQ(lib.save(R"({"names":[]})").dump(), R"({"ok":true})");
}

TEST(CountOccurrences, CountsEachNameAsAWordAndEachTermInAnyCase) {
  Library lib;
  // " Anna " is trimmed and falls together with "Anna", the empty name is dropped, and the term
  // without a key is passed over, so none of them gets a count of its own.
  write_file(lib.book / "glossary.json", R"({
    "names":["Anna"," Anna ","Bo","Élodie","李明","Nobody",""],
    "terms":[{"term":"mana","description":""},{"term":"Star Gate"},{"description":"no key"}]})");
  // Anna stands here three times: in the heading, before "met" and in "Anna’s". Annabel and
  // Élodies are longer words and do not count.
  write_file(lib.book / "chapters" / "source" / "c1.xhtml",
             xhtml("<h1>Anna</h1><p>Anna met Annabel and Bo. Mana, mana and MANA.</p>"
                   "<p>Anna’s star gate, Élodie and Élodies.</p>"));
  // Bo-Bo counts twice because a hyphen ends a word, while Bob does not count. With the Bo of the
  // first chapter that makes 3. The two spaces in "star  gate" still match the term's single
  // space.
  write_file(lib.book / "chapters" / "source" / "c2.xhtml",
             xhtml("<p>李明说：Bo-Bo saw Anna</p><p>na ... manage the star  gate</p><p>Bob</p>"));
  // This file is not a chapter; if it were read, Anna would come to 7 instead of 4.
  write_file(lib.book / "chapters" / "source" / "notes.txt", "Anna Anna Anna");
  EXPECT_EQ(lib.run({"count-occurrences", kBook}).dump(), R"({"ok":true})");
  // Nobody is listed with 0 rather than left out, so a reader can tell a name that was counted and
  // not found from one that was not counted. Mana, mana and MANA make 3, since terms match in any
  // case, and "manage" adds nothing.
  EXPECT_EQ(json::parse(read_file(lib.book / "glossary_occurrences.json")).dump(),
            R"({"names":{"Anna":4,"Bo":3,"Élodie":1,"李明":1,"Nobody":0},"terms":{"mana":3,"Star Gate":2}})");
  EXPECT_THAT(lib.strays(), testing::IsEmpty());

  struct Case {
    std::string text, needle;
    bool any_case;
    std::size_t count;
  };
  // A match must not touch another letter: "aa" in "aaaa" gives 0, but 3 in "x aa aa aa". The same
  // holds for Greek and Cyrillic endings. 東京 inside 東京都 does count, as that script puts no spaces
  // between words. Without any_case, ANNA and anna are not Anna.
  const Case cases[] = {
      {"Anna Annabel", "Anna", false, 1},       {"Anna-Lise", "Anna", false, 1},
      {"ANNA anna", "Anna", false, 0},          {"aaaa", "aa", false, 0},
      {"x aa aa aa", "aa", false, 3},           {"Ἀθῆναι Ἀθῆναιος", "Ἀθῆναι", false, 1},
      {"Москва, Москвы", "Москва", false, 1},   {"東京都", "東京", false, 1},
      {"Dr. Who, Dr. Whom", "Dr. Who", true, 1}, {"", "x", true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::glossary::count_word(c.text, c.needle, c.any_case), c.count) << c.text << " / " << c.needle;
}

TEST(CountOccurrences, RefusesABookWithoutGlossaryOrChapters) {
  Library lib;
  // The book has neither glossary nor chapters yet, and the glossary is the one complained of.
  // Once it exists, the same command goes on to miss the chapters.
  json reply = lib.run({"count-occurrences", kBook});
  EXPECT_EQ(reply["error"], "the book has no glossary to count: No such file or directory (os error 2)");
  write_file(lib.book / "glossary.json", R"({"names":["Anna"]})");
  reply = lib.run({"count-occurrences", kBook});
  EXPECT_EQ(reply["error"], "the book has no chapters to count in: No such file or directory (os error 2)");
  EXPECT_EQ(lib.run({"count-occurrences", "ABCDEF012345"})["error"], "invalid epub_id: ABCDEF012345");
  EXPECT_FALSE(fs::exists(lib.book / "glossary_occurrences.json"));
}

// The cast of a book: `count` invented names, then `extra`.
std::vector<std::string> cast(std::size_t count, std::vector<std::string> extra = {}) {
  std::vector<std::string> names;
  // Index 0 gives "Person A" and index 4 gives "Person E". Beyond 26 names the characters would no
  // longer be letters; the tests here use 12 at most.
  for (std::size_t i = 0; i < count; ++i) names.push_back("Person " + std::string(1, char('A' + i)));
  names.insert(names.end(), extra.begin(), extra.end());
  return names;
}

struct Audit : Library {
  json audit(const std::vector<std::string>& names, const std::string& model = "gpt-5.4-mini") {
    const fs::path file = dir.path() / "names.json";
    // The list is written as a JSON array of texts, the form the command expects; another test
    // sends other forms and gets an error.
    write_file(file, json(names).dump());
    return run({"audit-glossary-names", file.string(), "--model=" + model, "--book-title=The Long Road"});
  }
};

TEST(NameAudit, ProposesOnlyWhatAllThreeChecksNameWithTheirCounts) {
  Audit a;
  // Ten invented names and four distinct extras make 14 checked: the two spellings of Moby-Dick
  // become one after trimming, and the empty name is dropped. The two Maybe names were checked
  // too, yet they are neither proposed nor counted as flagged.
  const json reply =
      a.audit(cast(10, {"Napoleon Bonaparte", "Maybe Someone", " Moby-Dick ", "Moby-Dick", "Maybe Else", ""}));
  EXPECT_EQ(reply.dump(), R"({"ok":true,"drop":["Napoleon Bonaparte","Moby-Dick"],"flagged":2,"checked":14})");
  const auto requests = a.fake->requests();
  // One request for each of the three checks, and each must carry the book's title and the names.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_THAT(r.body, testing::HasSubstr("Book: The Long Road"));
    EXPECT_THAT(r.body, testing::HasSubstr("Names:"));
  }
}

TEST(NameAudit, SaysWhyNothingIsProposed) {
  struct Case {
    std::vector<std::string> names;
    std::string reply;
  };
  // Eleven distinct names are too few and twelve are enough, which fixes the limit from both
  // sides. Nothing proposed at twelve names carries flagged 0 and no reason, unlike the replies
  // where the result was withheld. In the runaway case there are 13 names and an empty drop list.
  const Case cases[] = {
      {cast(8), R"({"ok":true,"drop":[],"reason":"too_few","checked":8})"},
      // Duplicates and blanks are not names of their own.
      {cast(11, {"Person A", "  "}), R"({"ok":true,"drop":[],"reason":"too_few","checked":11})"},
      {cast(8, {"Real One", "Real Two", "Real Three", "Real Four", "Real Five"}),
       R"({"ok":true,"drop":[],"reason":"runaway","checked":13})"},
      {cast(12), R"({"ok":true,"drop":[],"flagged":0,"checked":12})"},
  };
  for (const Case& c : cases) {
    Audit a;
    EXPECT_EQ(a.audit(c.names).dump(), c.reply);
  }
  // One check that never completes: nothing can be agreed on.
  Audit a;
  // A single fault is queued, so one check fails while the others may still answer. The reply
  // stays ok with the reason "failed", because a proposal needs all the checks.
  a.fake->push_faults({fake_provider::Fault::ModelNotFound});
  EXPECT_EQ(a.audit(cast(12, {"Charles Dickens"})).dump(),
            R"({"ok":true,"drop":[],"reason":"failed","checked":13})");
}

TEST(NameAudit, FailsWhenItCannotAsk) {
  Audit a;
  const fs::path file = a.dir.path() / "names.json";
  struct Case {
    std::string payload;
    std::string model;
    std::string error;
  };
  // Unlike a check that fails on the way, these are errors with ok false: a payload of the wrong
  // shape, no model, or a model the engine does not know.
  const Case cases[] = {
      {R"({"names":[]})", "gpt-5.4-mini", "the names must be a JSON list of texts"},
      {R"(["a",1])", "gpt-5.4-mini", "the names must be a JSON list of texts"},
      {json(cast(12)).dump(), "", "no model given"},
      {json(cast(12)).dump(), "nobody/model", "unknown model: \"nobody/model\""},
  };
  for (const Case& c : cases) {
    write_file(file, c.payload);
    const json reply = a.run({"audit-glossary-names", file.string(), "--model=" + c.model, "--book-title="});
    EXPECT_EQ(reply.dump(), json({{"ok", false}, {"error", c.error}}).dump()) << c.payload << " " << c.model;
  }
  // The refusals all came before any request went to the provider.
  EXPECT_TRUE(a.fake->requests().empty());
}

TEST(NameAudit, ReadsTheNumbersOfTheTurnedList) {
  const std::vector<std::string> names = cast(12);
  // Pass 2 lists the names from the fifth on.
  EXPECT_THAT(engine::oneshot::audit_user_prompt("T", names, 1), testing::HasSubstr("1. Person E\n"));
  // The numbers belong to the turned list, so they are turned back to positions in the original.
  // For pass index 1 the list starts at position 4: number 1 is position 4, number 12 is (4 + 11)
  // mod 12 = 3, and 40 is out of range and dropped. Words around the brackets are ignored.
  EXPECT_EQ(engine::oneshot::read_audit_answer("Sure: [1, 12, 40]", 12, 1), (std::set<std::size_t>{4, 3}));
  EXPECT_EQ(engine::oneshot::read_audit_answer("[]", 12, 0), std::set<std::size_t>{});
  // An empty list is a valid answer that flags nothing, whereas an answer without a list, or with
  // texts in place of numbers, is no answer at all. The two must stay apart, or a garbled reply
  // would count as a clean vote.
  EXPECT_EQ(engine::oneshot::read_audit_answer("none of them", 12, 0), std::nullopt);
  EXPECT_EQ(engine::oneshot::read_audit_answer("[\"Anna\"]", 12, 0), std::nullopt);
}

}  // namespace
