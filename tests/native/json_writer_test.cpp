// JSON strings written straight to text: the escapes and the replacement of bytes that
// are not UTF-8 land the same wherever the byte falls against the eight-byte scan.
#include "common/json_writer.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace {

TEST(JsonTextAppendString, EscapesAndReplacesAtEveryOffsetOfALongRun) {
  struct Case {
    std::string_view piece;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\"\\\"", R"(\"\\\")"},
      {"\n", R"(\n)"},
      {"\r\t\b\f", R"(\r\t\b\f)"},
      {std::string_view("\0", 1), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x1f", R"(\u001f)"},
      {" ", " "},
      {"\x7f", "\x7f"},
      {"!#[]", "!#[]"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC\"", "\xE2\x82\xAC\\\""},
      {"\xF0\x9F\x93\x96", "\xF0\x9F\x93\x96"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xC3\n", "\xEF\xBF\xBD\\n"},
  };
  // Before the piece: every offset in and across the first two words; after it: the
  // very end, or a run longer than a word.
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::string& after : {std::string(), std::string(20, 'b')}) {
        const std::string text = std::string(before, 'a') + std::string(c.piece) + after;
        std::string out = "[";
        util::json_text::append_string(out, text);
        EXPECT_EQ(out, "[\"" + std::string(before, 'a') + std::string(c.expected) + after + "\"")
            << util::debug_quoted(text);
      }
    }
  }
}

TEST(JsonTextAppendString, KeysAndLongPlainText) {
  std::string out = "{";
  util::json_text::append_key(out, "a\"b", true);
  util::json_text::append_string(out, std::string(1000, 'x'));
  util::json_text::append_key(out, "");
  util::json_text::append_string(out, "");
  out += '}';
  EXPECT_EQ(out, R"({"a\"b":")" + std::string(1000, 'x') + R"(","":""})");
}

}  // namespace
