/*
 * Points the call log at a temporary file through the environment, records five calls and one
 * asset request, and then reads the file back as one JSON object per line. It checks order, the
 * arguments replaced by a fixed text, and the file's mode.
 */
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/call_log.hpp"
#include "support/test_support.hpp"

namespace {

// Parsing throws on a line that is not JSON, so a blank or torn line in the log fails the test
// here.
std::vector<nlohmann::json> lines_of(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(testsupport::read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(CallLog, AppendsEachCallInOrderAndWithholdsKeyArguments) {
  testsupport::TempDir dir;
  const auto log = dir.path() / "calls.jsonl";
  testsupport::ScopedEnv env(std::string(lib::kCallLogEnv), log.string());

  lib::log_call_for_tests("plugin:event|listen", R"({"event":"drag-drop","handler":{"__TARNO_CHANNEL__":7}})");
  lib::log_call_for_tests("save_key", R"({"provider":"openai","key":"sk-secret"})");
  lib::log_call_for_tests("test_custom_endpoint", R"({"baseUrl":"http://x","apiKey":"sk-other"})");
  lib::log_call_for_tests("set_quit_prompt", R"({"strings":{"title":"Ü"}})");
  lib::log_call_for_tests("broken", "{not json");
  lib::log_asset_request_for_tests("tarno://localhost/assets/app-0123abcd.js");

  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (nlohmann::json{{"command", "plugin:event|listen"},
                                      {"args", {{"event", "drag-drop"}, {"handler", {{"__TARNO_CHANNEL__", 7}}}}}}));
  EXPECT_EQ(lines[1], (nlohmann::json{{"command", "save_key"}, {"args", "(withheld)"}}));
  EXPECT_EQ(lines[2], (nlohmann::json{{"command", "test_custom_endpoint"}, {"args", "(withheld)"}}));
  EXPECT_EQ(lines[3]["args"]["strings"]["title"], "Ü");
  EXPECT_EQ(lines[4]["args"], "(not valid JSON)") << "a body that is not JSON may hold anything";
  EXPECT_EQ(lines[5], (nlohmann::json{{"asset", "tarno://localhost/assets/app-0123abcd.js"}}));
  // Searches the raw text, so a key that slipped into another field or line would be found too.
  EXPECT_EQ(testsupport::read_file(log).find("sk-"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
