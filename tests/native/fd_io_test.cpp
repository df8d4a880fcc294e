#include "common/fd_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.hpp"

namespace {

TEST(FdIo, ReadsWholeFilesAndWritesEveryByteOrSaysWhyNot) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "big.bin";
  // Larger than one read, with bytes that are not text.
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  testsupport::write_file(file, bytes);
  EXPECT_EQ(util::read_whole_file(file), bytes);
  EXPECT_EQ(util::read_whole_file(dir.path() / "missing"), std::unexpected(ENOENT));
  EXPECT_EQ(util::read_whole_file(dir.path()), std::unexpected(EISDIR));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(util::write_fully(fds[1], "one line\n"));
  char got[16] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 9);
  EXPECT_STREQ(got, "one line\n");
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(util::write_fully(fds[1], "x"), std::unexpected(EBADF));
}

}  // namespace
