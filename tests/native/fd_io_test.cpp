/*
 * Checks reading and writing through raw descriptors and the single ownership that UniqueFd gives
 * them. Failures are compared as errno values. Ownership is observed from outside: a pipe's read
 * end tells whether its write end is still open, so the tests see real closes and not just the
 * object's own state.
 */
#include "common/fd_io.hpp"

#include <fcntl.h>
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
  // The descriptor was closed just above, so the write must report EBADF.
  EXPECT_EQ(util::write_fully(fds[1], "x"), std::unexpected(EBADF));
}

// A pipe whose reader tells whether any descriptor of the write end is still open:
// once none is, a read sees the end of the stream.
struct WatchedPipe {
  util::UniqueFd reader;
  // A plain number that the struct does not close; each test hands it to a UniqueFd.
  int writer = -1;
  WatchedPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    reader.reset(fds[0]);
    writer = fds[1];
  }
  bool writer_open() const {
    char c;
    // Nothing is written to the pipe, so read fails with EAGAIN while a writer exists and returns
    // 0 once none does. This needs the non-blocking mode set above.
    return ::read(reader.get(), &c, 1) < 0 && errno == EAGAIN;
  }
};

TEST(UniqueFd, TheLastOwnerClosesOnceAndAReleasedDescriptorStaysOpen) {
  WatchedPipe moved;
  {
    util::UniqueFd first(moved.writer);
    util::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), moved.writer);
    util::UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(moved.writer_open());
  }
  EXPECT_FALSE(moved.writer_open());

  WatchedPipe released;
  int kept = -1;
  {
    util::UniqueFd owner(released.writer);
    kept = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(kept, released.writer);
  EXPECT_TRUE(released.writer_open());
  util::UniqueFd adopted(kept);
  adopted.reset();  // reset closes the one held
  EXPECT_FALSE(released.writer_open());
}

TEST(UniqueFd, CloseReportsTheSystemsAnswerAndLeavesNone) {
  WatchedPipe pipe;
  util::UniqueFd owner(pipe.writer);
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner);
  EXPECT_FALSE(pipe.writer_open());
  // The first close gave the descriptor up, so a second has nothing to close and says so.
  EXPECT_EQ(owner.close(), std::unexpected(EBADF));
}

}  // namespace
