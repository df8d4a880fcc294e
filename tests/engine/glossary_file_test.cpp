// glossary.json as the engine reads and writes it: a missing file is no glossary, any
// other failure is an error that names the file; what is written keeps the editor's
// field order and every field the engine does not know.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "engine/glossary/glossary_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace g = engine::glossary;
namespace fs = std::filesystem;

// The file is read as raw bytes, so the comparisons below are byte for byte. A file that cannot be
// opened comes back as an empty string, which then fails the comparison instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GlossaryFile, AMissingFileIsNoGlossaryAndEveryOtherFailureIsAnError) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error_part;  // empty: no glossary, no error
  };
  // Two cases look alike but fail differently: bytes that are not UTF-8 count as invalid JSON,
  // while "[]" parses and is refused for its shape. The blank term "  " counts as no term. The
  // pipe has no writer, so a plain blocking open for reading would hang the test.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, ""},
      {"malformed", [](const fs::path& p) { std::ofstream(p) << R"({"names": [)"; }, "is not valid JSON"},
      {"not utf-8", [](const fs::path& p) { std::ofstream(p) << "{\"names\": [\"Al\xff\xfe\"]}"; }, "is not valid JSON"},
      {"not an object", [](const fs::path& p) { std::ofstream(p) << "[]"; }, "the top level is not an object"},
      {"names of numbers", [](const fs::path& p) { std::ofstream(p) << R"({"names": [1]})"; }, "names is not an array of strings"},
      {"term without key", [](const fs::path& p) { std::ofstream(p) << R"({"terms": [{"term": "  "}]})"; }, "terms[0] has no term"},
      {"rendering flag as text",
       [](const fs::path& p) { std::ofstream(p) << R"({"name_renderings": [{"source": "A", "keep_latin": "yes"}]})"; },
       "name_renderings[0].keep_latin is not true or false"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"a pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file name of its own, so the folder or pipe one case makes cannot disturb
    // the next.
    const fs::path file = dir.path() / (std::string(c.name) + ".json");
    c.make(file);
    // The result has two layers: the outer one holds a value or an error text, the inner one says
    // whether there was a glossary. The missing file is a success on the outside and empty on the
    // inside.
    const auto got = g::read_glossary(file);
    if (std::string_view(c.error_part).empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(file.string()), std::string::npos) << got.error();
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
  }
}

TEST(GlossaryFile, WritesTheEditorsOrderWithDefaultsAndKeepsUnknownFields) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "glossary.json";
  // The fields stand out of order on purpose. The empty suggested_translation and notes vanish
  // from the output, while an empty description is added. Unknown fields follow the known ones at
  // their own level: x in the term, mood in the voice profile, house_note at the end.
  const g::Json in = g::Json::parse(R"({
    "house_note": {"kept": true},
    "user_authored": {"terms": ["ichor"]},
    "terms": [{"suggested_translation": "", "term": "ichor", "x": 1}],
    "name_renderings": [{"notes": "", "target_rendering": "Елена", "source": "Elena"}],
    "voice_profile": {"mood": "dry", "tone": "wry"},
    "style_examples": [{"source_passage": "Hi."}],
    "names": ["Elena"]
  })");
  ASSERT_TRUE(g::write_glossary(file, in));
  EXPECT_EQ(read(file), R"({
  "schema_version": "2.0",
  "names": [
    "Elena"
  ],
  "terms": [
    {
      "term": "ichor",
      "description": "",
      "x": 1
    }
  ],
  "name_renderings": [
    {
      "source": "Elena",
      "target_rendering": "Елена",
      "keep_latin": false,
      "translate_meaning": false
    }
  ],
  "voice_profile": {
    "tone": "wry",
    "register": "",
    "narrator_pov": "",
    "sentence_rhythm": "",
    "humor_type": "",
    "pacing": "",
    "signature_devices": [],
    "period_markers": [],
    "mood": "dry"
  },
  "style_examples": [
    {
      "source_passage": "Hi.",
      "exemplary_translation": "",
      "why_this_works": "",
      "category": "narration"
    }
  ],
  "user_authored": {
    "terms": [
      "ichor"
    ]
  },
  "house_note": {
    "kept": true
  }
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto back = g::read_glossary(file);
  ASSERT_TRUE(back && back->has_value());
  // Reading the written file and serializing it again must give the same bytes, so a second save
  // changes nothing, added defaults included.
  EXPECT_EQ(g::serialize(**back), read(file));
}

TEST(GlossaryFile, ANonGlossaryIsNeverWrittenOverTheFile) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "glossary.json";
  std::ofstream(file) << R"({"names": ["Kept"]})";
  const auto written = g::write_glossary(file, g::Json::parse(R"({"terms": "ichor"})"));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("terms is not an array"), std::string::npos) << written.error();
  EXPECT_EQ(read(file), R"({"names": ["Kept"]})");
  // One entry in the folder means the refused write left no second file beside the glossary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
