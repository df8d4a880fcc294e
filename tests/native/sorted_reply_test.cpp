// An engine reply as the page receives it: whatever part of the text is already in key
// order passes as it is, and the answer always equals the whole reply re-encoded
// through a key-ordered document.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "sidecar/sorted_reply.hpp"

namespace {

// The long way: the whole reply decoded, trimmed and read into a map-backed document.
std::string through_document(const std::string& out) {
  const std::string text = util::utf8_lossy(out);
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  const std::string trimmed =
      first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  return nlohmann::json::parse(trimmed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(SortedReply, EqualsTheReplyReencodedInKeyOrder) {
  const std::string big(200000, 'x');
  const std::string cases[] = {
      // Already in the encoder's form.
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      R"({"chapters":[{"chapter_id":"c1","source_html":")" + big + R"("}],"ok":true})",
      R"({"":0,"A":1,"a":2,"\u00e9":3})",
      R"(["\"\\\b\f\n\r\t\u0001\u001f","é€😀",-5,0,123456789012345678,1.5,-0.25])",
      R"({"ok":true})"
      "\n\n",
      "  [1,2]  ",
      // Out of order, near the top and deep inside.
      R"({"ok":true,"chapters":[{"safe_id":"c1","chapter_id":"c1"}],"edits":{"translate":{},"polish":{}}})",
      R"({"chapters":[{"name":")" + big + R"("}],"edits":{"translate":{"c1":{"0":{"was":"a","html":"b"}}},"polish":{}},"ok":true})",
      R"({"b":{"z":1,"y":2},"a":[{"q":1,"p":2},{"p":1}]})",
      // A repeated key keeps its last value.
      R"({"ok":true,"z":{"b":1,"a":2},"edits":{},"ok":false})",
      R"({"a":1,"a":2})",
      // Spellings the encoder writes otherwise.
      R"({"a":"\/\u0041\u00E9","b":"\u0008\u000a"})",
      R"({"k\u0062":1,"ka":2})",
      R"([1e2,1.50,-0,1E-7,0.1,12345678901234567890123])",
      R"({"a" : [ 1 , 2 ] , "b":{ "c":3}})",
      "[\n  {\"b\": 1, \"a\": 2}\n]",
      R"("just a string")",
      "42",
      // Not UTF-8: replaced, then ordered.
      "{\"b\":\"\xff\",\"a\":1}",
      "[\"\xc3\"]",
  };
  for (const std::string& out : cases) {
    const auto answer = sidecar::sorted_reply("compare", out);
    ASSERT_TRUE(answer.has_value()) << out.substr(0, 200) << ": " << answer.error();
    EXPECT_EQ(*answer, through_document(out)) << out.substr(0, 200);
  }
}

// The reply is refused with the words the document parser gives for the same text.
void expect_parsers_words(const std::string& out) {
  const auto answer = sidecar::sorted_reply("compare", out);
  ASSERT_FALSE(answer.has_value()) << out;
  std::string words;
  try {
    (void)through_document(out);
  } catch (const nlohmann::json::exception& e) {
    words = e.what();
  }
  EXPECT_EQ(answer.error(), "compare returned invalid JSON: " + words) << out;
}

TEST(SortedReply, AnythingButOneJsonValueIsInvalidJsonWithTheParsersWords) {
  const std::string cases[] = {"", "   ", "{\"ok\":true}\n{\"ok\":true}", "{\"a\":1", "[1,]", "{\"a\":tru}",
                               "{\"a\":1}x", "nul", "{\"a\":\"\x01\"}", "[\"unterminated]"};
  for (const std::string& out : cases) {
    expect_parsers_words(out);
  }
}

// Escapes, quotes and control bytes at every offset against the eight-byte scans, in
// strings that pass through, strings spelled otherwise, and strings inside an object
// that is re-encoded for its order.
TEST(SortedReply, JudgesStringsAlikeWhereverTheirBytesFall) {
  const std::string pieces[] = {R"(\")", R"(\\)", R"(\n)", R"(\u001f)", R"(\/)", R"(\u00E9)", "\xC3\xA9", "\x7f", ""};
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::string& after : {std::string(), std::string(20, 'b')}) {
        const std::string text = std::string(before, 'a') + piece + after;
        const std::string cases[] = {
            R"({"a":")" + text + R"(","b":1})",
            R"({"b":")" + text + R"(","a":")" + text + R"("})",
            R"({")" + text + R"(":1,"z":2})",
            R"([")" + text + R"("])",
        };
        for (const std::string& out : cases) {
          const auto answer = sidecar::sorted_reply("compare", out);
          ASSERT_TRUE(answer.has_value()) << out << ": " << answer.error();
          EXPECT_EQ(*answer, through_document(out)) << out;
        }
      }
    }
  }
}

TEST(SortedReply, RefusesAControlByteOrAnOpenStringWhereverItFalls) {
  for (std::size_t before = 0; before <= 17; ++before) {
    const std::string run(before, 'a');
    const std::string cases[] = {
        R"({"a":")" + run + "\x01" + R"(bbbbbbbbbbbbbbbbbb"})",
        R"({"b":1,"a":")" + run + "\n" + R"("})",
        R"({"a":")" + run,
        R"({"a":")" + run + "\\",
        R"({"b":")" + run + R"(\"})",
    };
    for (const std::string& out : cases) {
      expect_parsers_words(out);
    }
  }
}

}  // namespace
