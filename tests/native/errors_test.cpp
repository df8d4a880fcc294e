/*
 * Checks the text helpers that messages pass through: system errors as text, quoting for one-line
 * output, and UTF-8 repair and validation. Most tests are tables of input and expected output. The
 * repair is then repeated at shifting offsets, and the validator is compared with the decoder
 * behind debug_quoted, so two implementations have to agree on what is invalid.
 */
#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/utf8.hpp"

namespace {

TEST(OsErrorText, ErrnoInTheUsualForm) {
  struct Case {
    int errnum;
    const char* expected;
  };
  for (const Case& c : {Case{ENOENT, "No such file or directory (os error 2)"},
                        Case{EACCES, "Permission denied (os error 13)"}, Case{EPIPE, "Broken pipe (os error 32)"}})
    EXPECT_EQ(util::os_error_text(c.errnum), c.expected);
}

TEST(DebugQuoted, EscapesWhatWouldBreakTheLine) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/home/a/logs", R"("/home/a/logs")"},
      {R"(/a "b"\c)", R"("/a \"b\"\\c")"},
      {"/a\nb\tc\rd", R"("/a\nb\tc\rd")"},
      {std::string_view("x\0y\x01z\x7f", 6), R"("x\0y\u{1}z\u{7f}")"},
      {"/caf\xC3\xA9/\xFF\xFE", R"("/café/\xFF\xFE")"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::debug_quoted(c.input), c.expected) << c.input;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // After ED a valid second byte lies in 80 to 9F, so ED A0 80 breaks at once and each of its
  // three bytes is replaced. E2 82 is a valid beginning and counts as one. Literals are split
  // before b because it would be read as another hex digit.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x93\x96", "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x93\x96"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},                                // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(util::utf8_lossy(c.input), c.expected) << util::debug_quoted(c.input);
}

// The word-at-a-time scans must not move where a sequence is judged to start or end.
TEST(Utf8Lossy, ReplacesTheSameAtEveryOffsetOfALongRun) {
  struct Case {
    std::string_view piece;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC\xF0\x9F\x93\x96", "\xE2\x82\xAC\xF0\x9F\x93\x96"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x93", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xA9", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Prefixes of 0 to 17 bytes put the piece at each position within an 8-byte word, and past two
    // whole words.
    for (std::size_t before = 0; before <= 17; ++before) {
      // The empty tail checks a piece cut off by the end of the text, the long one a piece with
      // more words to scan behind it.
      for (const std::string& after : {std::string(), std::string(20, 'b')}) {
        const std::string text = std::string(before, 'a') + std::string(c.piece) + after;
        EXPECT_EQ(util::utf8_lossy(text), std::string(before, 'a') + std::string(c.expected) + after)
            << util::debug_quoted(text);
      }
    }
  }
}

// Every lead byte with continuation bytes from the edges of the ranges, against the
// decoder that debug_quoted uses (it shows each invalid byte as \xNN).
TEST(ValidUtf8, AgreesWithTheDecoderOnEverySequenceAndOffset) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  const std::string runs[] = {std::string(), std::string(7, 'a'), std::string(8, 'a'), std::string(15, 'a')};
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (const unsigned char b1 : edges) {
      for (const unsigned char b2 : edges) {
        for (const unsigned char b3 : edges) {
          std::string seq{static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
          for (std::size_t len = 1; len <= seq.size(); ++len) {
            const std::string piece = seq.substr(0, len);
            // No input here contains a backslash, so \x can come just from the decoder marking an
            // invalid byte.
            const bool expected = util::debug_quoted(piece).find("\\x") == std::string::npos;
            for (const std::string& before : runs) {
              for (const std::string& after : {std::string(), std::string(9, 'b')}) {
                // An ASSERT stops at the first mismatch; the loops make about seven million
                // checks, and a broken scan would otherwise flood the output.
                ASSERT_EQ(util::valid_utf8(before + piece + after), expected)
                    << util::debug_quoted(piece) << " after " << before.size() << " bytes";
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
