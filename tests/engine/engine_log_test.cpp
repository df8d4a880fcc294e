/*
 * Writes through the process-wide log into a temporary folder and then reads the files back as
 * text. A LogTo object points the log at the folder for one inner scope, and the files are looked
 * at after that scope has ended. One test covers rotation and file permissions, the other what is
 * replaced or joined in a note before it is written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/log/engine_log.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log is process-wide: each test points it at its own folder and back at nothing.
struct LogTo {
  explicit LogTo(const fs::path& folder, std::uintmax_t rotate = engine::log::kRotateBytes) {
    engine::log::open(folder, rotate);
  }
  ~LogTo() { engine::log::open(std::nullopt); }
};

TEST(EngineLog, KeepsThreeOlderGenerations) {
  TempDir dir;
  {
    LogTo log(dir.path(), 300);
    for (int i = 0; i < 60; ++i) engine::log::notef("line {:03}", i);
  }
  for (const char* name : {"sidecar.log", "sidecar.log.1", "sidecar.log.2", "sidecar.log.3"})
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_FALSE(fs::exists(dir.path() / "sidecar.log.4"));
  const std::string newest = read_all(dir.path() / "sidecar.log");
  EXPECT_THAT(newest, testing::HasSubstr("[engine] line 059\n"));
  EXPECT_THAT(read_all(dir.path() / "sidecar.log.1"), testing::Not(testing::HasSubstr("line 059")));
  // The bug report reads it: the file is the user's alone.
  EXPECT_EQ(fs::status(dir.path() / "sidecar.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(EngineLog, SecretsAndLineBreaksNeverReachTheFile) {
  TempDir dir;
  {
    LogTo log(dir.path());
    // "tiny" is registered too, yet the third note must keep it: so short a value is not redacted.
    engine::log::add_secrets({"sk-live-abcdef123456", "tiny", ""});
    engine::log::note("key sk-live-abcdef123456 in a provider's echo, twice: sk-live-abcdef123456");
    engine::log::note("forged\n[engine] line");
    engine::log::note("tiny values stay");
  }
  const std::string text = read_all(dir.path() / "sidecar.log");
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("sk-live-abcdef123456")));
  EXPECT_THAT(text, testing::HasSubstr("key [redacted] in a provider's echo, twice: [redacted]\n"));
  EXPECT_THAT(text, testing::HasSubstr("forged [engine] line\n"));
  EXPECT_THAT(text, testing::HasSubstr("tiny values stay"));
  // Three notes give three line breaks, so the break inside the second one cannot pass for a new
  // entry.
  EXPECT_EQ(std::ranges::count(text, '\n'), 3);
}

}  // namespace
