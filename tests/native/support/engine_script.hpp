#pragma once
// A data folder and key store of their own, with the scripted stand-in engine
// (native_test_helper, mode engine-script) as the engine: what it was started with and
// every line it read land in files the tests read.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace testsupport {

inline std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The words a one-shot run was started with (one per line of `args_file`), each as
// expected; "{payload} exists" stands for a payload staged in `staging` whose name
// `payload_name` matches.
inline void expect_run_words(const std::filesystem::path& args_file, const std::vector<std::string>& expected,
                             const std::filesystem::path& staging, const std::regex& payload_name,
                             const std::string& context) {
  const auto words = file_lines(args_file);
  ASSERT_EQ(words.size(), expected.size()) << context;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string want = expected[i];
    if (want == "{payload} exists") {
      const std::filesystem::path staged = words[i].substr(0, words[i].size() - std::string(" exists").size());
      EXPECT_EQ(staged.parent_path(), staging) << context;
      EXPECT_TRUE(std::regex_match(staged.filename().string(), payload_name)) << staged;
      want = staged.string() + " exists";
    }
    EXPECT_EQ(words[i], want) << context;
  }
}

// The file's lines once it has at least `count` of them (throws after 20 s).
inline std::vector<std::string> wait_for_lines(const std::filesystem::path& file, std::size_t count) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    auto lines = file_lines(file);
    if (lines.size() >= count) return lines;
  }
  throw std::runtime_error("timed out waiting for lines in " + file.string());
}

struct EngineScript {
  TempDir dir;
  StateDbFixture db{dir};
  ScopedEnv state_db{"TARNO_STATE_DB", db.path().string()};
  ScopedEnv program{"TARNO_SIDECAR", TARNO_TEST_HELPER_BIN};
  ScopedEnv mode{"TARNO_TEST_HELPER_MODE", "engine-script"};
  ScopedEnv starts_env{"TARNO_TEST_STARTS", (dir.path() / "starts").string()};
  ScopedEnv lines_env{"TARNO_TEST_LINES", (dir.path() / "lines").string()};
  ScopedEnv keys_env{"TARNO_TEST_KEYS", (dir.path() / "keys").string()};
  ScopedEnv deaf{"TARNO_TEST_IGNORE_SHUTDOWN", std::nullopt};
  // The key store in the file of this folder; no keyring answers.
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};

  std::filesystem::path starts() const { return dir.path() / "starts"; }
  std::filesystem::path lines() const { return dir.path() / "lines"; }
  std::filesystem::path keys() const { return dir.path() / "keys"; }
};

}  // namespace testsupport
