/*
 * Exercises atomic file replacement in real temp folders: a table of single writes, a file object
 * dropped before its commit, and four threads racing for one target. Two scope guards change
 * process-wide settings, the umask and the file size limit, around the call under test and restore
 * them before the results are read. Each test ends by checking that no .tmp file remains anywhere
 * below its folder.
 */
#include "common/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The process umask for one scope.
class ScopedUmask {
 public:
  // Setting a mask returns the previous one, which is what the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Files of this process may not grow past `bytes` for one scope: a write beyond fails
// with EFBIG, as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // SIGXFSZ ends the process by default, so it has to be ignored before the limit drops; the
    // oversized write then returns an error instead.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was: an unprivileged process that lowered it could not raise it
    // again in the destructor.
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

// Permission bits without the file type, or 0 if the path cannot be read. lstat does not follow
// links, so a target left as a symlink is not judged by the file behind it.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  }
  return found;
}

constexpr util::AtomicWriteOptions kExact0600{.mode = 0600, .exact_mode = true};
constexpr util::AtomicWriteOptions kSole0600{.mode = 0600, .exact_mode = true, .sole_writer = true};

TEST(AtomicWrite, ReplacesTheTargetWholeOrLeavesItUntouched) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;  // what the folder holds first
    std::string target;                               // inside the folder
    util::AtomicWriteOptions options;
    std::string bytes = "new";
    int error = 0;                       // 0: written
    std::optional<std::string> after;    // the target's content afterwards; none: no file there
    // Where a write fails but the old file survives, this is the old file's mode.
    mode_t mode = 0;                     // of the written target
    mode_t umask = 022;
    rlim_t size_limit = RLIM_INFINITY;
  };
  // The mode is set after the file exists because changing permissions, unlike creating a file, is
  // not subject to the umask.
  const auto old_file = [](mode_t mode) {
    return [mode](const fs::path& dir) {
      write_file(dir / "a.json", "old");
      fs::permissions(dir / "a.json", static_cast<fs::perms>(mode));
    };
  };
  const auto nothing = [](const fs::path&) {};
  // Without exact_mode the umask applies: 0666 less 027 gives 0640. With it the mode must come out
  // as asked, since 0600 less 0277 would leave 0400. In the failing writes, 10000 bytes meet a
  // limit of 4096, so the old content and its 0644 must both survive.
  const Case cases[] = {
      {"new file, exact mode", nothing, "a.json", kExact0600, "new", 0, "new", 0600},
      {"replaces, exact mode", old_file(0666), "a.json", {.mode = 0640, .exact_mode = true}, "new", 0, "new", 0640},
      {"replaces, mode less the umask", old_file(0600), "a.json", {.mode = 0666}, "new", 0, "new", 0640, 027},
      {"exact mode whatever the umask", nothing, "a.json", kExact0600, "new", 0, "new", 0600, 0277},
      {"empty content", old_file(0600), "a.json", kExact0600, "", 0, "", 0600},
      {"a link at the temp name is not followed",
       [](const fs::path& dir) {
         write_file(dir / "victim", "keep");
         fs::create_symlink(dir / "victim", dir / "a.json.tmp");
       },
       "a.json", kSole0600, "new", 0, "new", 0600},
      {"a leftover temp does not block", [](const fs::path& dir) { write_file(dir / "a.json.tmp", "half"); }, "a.json",
       kSole0600, "new", 0, "new", 0600},
      {"the folder is missing", nothing, "absent/a.json", kExact0600, "new", ENOENT, std::nullopt},
      {"a folder holds the name", [](const fs::path& dir) { fs::create_directory(dir / "a.json"); }, "a.json",
       kExact0600, "new", EISDIR, std::nullopt},
      {"the write fails part way", old_file(0644), "a.json", kExact0600, std::string(10000, 'x'), EFBIG, "old", 0644,
       022, 4096},
      {"the write fails part way, sole writer", old_file(0644), "a.json", kSole0600, std::string(10000, 'x'), EFBIG,
       "old", 0644, 022, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir.path());
    const fs::path target = dir.path() / c.target;
    std::expected<void, int> written;
    {
      // The guards cover the write alone: the setup above runs with the normal umask and limit,
      // and both are restored before the assertions read files or print.
      const ScopedUmask mask(c.umask);
      const ScopedFileSizeLimit limit(c.size_limit);
      written = util::write_file_atomic(target, c.bytes, c.options);
    }
    if (c.error == 0) {
      EXPECT_TRUE(written) << written.error();
    } else {
      EXPECT_EQ(written, std::unexpected(c.error));
    }
    if (c.after) {
      EXPECT_EQ(read_file(target), *c.after);
      EXPECT_EQ(mode_of(target), c.mode);
    } else {
      // Testing for a regular file rather than for existence lets the case pass where a directory
      // keeps the name.
      EXPECT_FALSE(fs::is_regular_file(target));
    }
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
    if (fs::exists(dir.path() / "victim")) {
      EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
    }
  }
}

TEST(AtomicWrite, AFileDroppedWithoutCommitLeavesNoTrace) {
  TempDir dir;
  const fs::path target = dir.path() / "book.epub";
  write_file(target, "old");
  {
    auto file = util::AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("half of it"));
    // A rename cannot cross filesystems, so the temp file has to sit in the target's own folder.
    EXPECT_EQ(file->temp_path().parent_path(), dir.path());
    EXPECT_TRUE(fs::exists(file->temp_path()));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

// Whichever thread finishes last may win, so the test accepts any of the four letters but only one
// of them across the whole file.
TEST(AtomicWrite, WritersOfOneTargetNeverMixTheirContent) {
  TempDir dir;
  const fs::path target = dir.path() / "meta.json";
  std::vector<std::thread> writers;
  for (char c : std::string("abcd")) {
    writers.emplace_back([&target, c] {
      // Large enough to take several writes each.
      const std::string bytes(200'000, c);
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(util::write_file_atomic(target, bytes));
    });
  }
  for (auto& w : writers) w.join();
  const std::string content = read_file(target);
  // Stops here on a wrong size, because front() on an empty string is undefined.
  ASSERT_EQ(content.size(), 200'000u);
  EXPECT_EQ(content.find_first_not_of(content.front()), std::string::npos);
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
