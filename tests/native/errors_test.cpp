#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
