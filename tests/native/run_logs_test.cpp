#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

#include "keychain/keychain.hpp"
#include "run_logs/critic_log.hpp"
#include "run_logs/exchange_log.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char* kBook = "0123456789ab";

// A data folder named by TARNO_STATE_DB, with the key store beside it.
struct DataFolder {
  TempDir dir;
  ScopedEnv home{"XDG_DATA_HOME", (dir.path() / "xdg").string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data" / "state.db").string()};
  fs::path book = dir.path() / "data" / kBook;
};

TEST(CriticLog, PairsReportsAndCountsOnlyExactSeverities) {
  DataFolder d;
  const fs::path folder = d.book / "polish_chapters";
  write_file(folder / "c02.critic.json", R"({"chapter_id": "c02", "decision": "polish", "decision_reason": "flat_dialogue",
    "critic_model": "m1", "issues": [
      {"issue_type": "omission", "severity": "critical", "explanation": "a line is gone", "span": "He left."},
      {"issue_type": "glossary_violation", "severity": "critical"},
      {"issue_type": "literalism", "severity": "Critical"},
      {"severity": "minor"},
      {"issue_type": "awkward_prose", "severity": "minor", "explanation": 3}]})");
  write_file(folder / "c02.critic.after.json",
             R"({"chapter_id": "ignored", "critic_model": "m2", "issues": [{"issue_type": "omission", "severity": "moderate"}]})");
  // Only an after-report: its numbers are the main ones.
  write_file(folder / "c01.critic.after.json", R"({"chapter_id": "c01", "decision": "skip", "issues": {"not": "a list"}})");
  write_file(folder / ".critic.json", R"({"decision": "skip", "issues": [{"issue_type": "glossary_violation", "severity": "minor"}]})");
  write_file(folder / "c03.critic.json", "{half written");
  write_file(folder / "c02.xhtml", "<html/>");
  write_file(folder / "c02.polish_diff.json", R"({"chapter_id": "zz"})");

  const auto log = run_logs::get_critic_log(kBook);
  ASSERT_TRUE(log) << log.error();
  const json expected = json::parse(R"([
    {"chapter_id": "", "decision": "skip", "decision_reason": "", "critic_model": "", "critical": 0, "moderate": 0,
     "minor": 0, "issues": [], "after_critical": null, "after_moderate": null, "after_minor": null,
     "after_critic_model": null, "after_issues": null},
    {"chapter_id": "c01", "decision": "skip", "decision_reason": "", "critic_model": "", "critical": 0, "moderate": 0,
     "minor": 0, "issues": [], "after_critical": null, "after_moderate": null, "after_minor": null,
     "after_critic_model": null, "after_issues": null},
    {"chapter_id": "c02", "decision": "polish", "decision_reason": "flat_dialogue", "critic_model": "m1",
     "critical": 1, "moderate": 0, "minor": 1, "issues": [
       {"issue_type": "omission", "severity": "critical", "explanation": "a line is gone", "span": "He left."},
       {"issue_type": "literalism", "severity": "Critical", "explanation": "", "span": null},
       {"issue_type": "awkward_prose", "severity": "minor", "explanation": "", "span": null}],
     "after_critical": 0, "after_moderate": 1, "after_minor": 0, "after_critic_model": "m2",
     "after_issues": [{"issue_type": "omission", "severity": "moderate", "explanation": "", "span": null}]}])");
  EXPECT_EQ(*log, expected);
}

TEST(CriticLog, NoReviewIsAnEmptyListAndABadIdIsRefused) {
  DataFolder d;
  const auto none = run_logs::get_critic_log(kBook);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, json::array());
  EXPECT_EQ(run_logs::get_critic_log("../etc").error(), "invalid epub_id: ../etc");
}

std::string entry(int n, std::string_view message = "") {
  json e{{"ts", 1700000000 + n}, {"caller", "_request_translations"}, {"attempt", 1}};
  if (!message.empty()) e["message"] = message;
  return e.dump();
}

TEST(ExchangeLog, KeepsTheLastTwoHundredObjects) {
  DataFolder d;
  std::string text;
  for (int n = 0; n < 250; ++n) {
    text += entry(n) + (n % 2 ? "\r\n" : "\n");
    if (n % 25 == 0) text += "{\"half\": \n[1, 2]\n42\n\n";
  }
  write_file(d.book / "exchange_log.jsonl", text + entry(250).substr(0, 10));
  const auto log = run_logs::get_exchange_log(kBook);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 200u);
  EXPECT_EQ((*log)[0]["ts"], 1700000050);
  EXPECT_EQ((*log)[199]["ts"], 1700000249);
}

TEST(ExchangeLog, FreeTextsThePageShowsAreRedacted) {
  DataFolder d;
  const std::string stored = "mistral-" + std::string(24, 'k');
  ASSERT_TRUE(keychain::save_key("mistral", stored));
  const std::string shaped = "sk-ant-api03-" + std::string(40, 'Z');
  json failed{{"ts", 1}, {"outcome", "error"}, {"status", 401},
              {"error", "401 from https://api/x?key=" + stored + " for /home/Jo Lee/.config"},
              {"message", "Authorization: Bearer " + shaped},
              {"model", "m"}};
  json odd{{"ts", 2}, {"message", 17}, {"caller", stored}};
  write_file(d.book / "exchange_log.jsonl", failed.dump() + "\n" + odd.dump() + "\n");
  const auto log = run_logs::get_exchange_log(kBook);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["error"], "401 from https://api/x?key=<API-KEY> for /home/<USER>/.config");
  EXPECT_EQ((*log)[0]["message"], "Authorization: Bearer <API-KEY>");
  EXPECT_EQ((*log)[0]["status"], 401);
  EXPECT_EQ((*log)[1]["message"], 17);
}

TEST(ExchangeLog, IdsAndFilesThatAreRefused) {
  DataFolder d;
  for (const char* id : {"", "a/b", "a.b", "..", "ab c", "é"}) {
    EXPECT_EQ(run_logs::get_exchange_log(id).error(), "invalid book id") << id;
  }
  const auto missing = run_logs::get_exchange_log("no-such_book");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, json::array());
  write_file(d.book / "exchange_log.jsonl", "{\"ts\": 1, \"x\": \"\xff\"}\n");
  EXPECT_EQ(run_logs::get_exchange_log(kBook).error(),
            "could not read the model log: stream did not contain valid UTF-8");
}

}  // namespace
