// Account balances from DeepSeek and OpenRouter (loopback fake provider), and manual
// balances aged by the spending recorded in a fixture state database.
#include "keychain/balances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/spend.hpp"
#include "keychain/keychain.hpp"
#include "support/provider_mock.hpp"
#include "support/state_db_fixture.hpp"
#include "ui_prefs/ui_prefs.hpp"

namespace {
using json = nlohmann::ordered_json;
using testsupport::KeyFolder;
using testsupport::ProviderMock;

// The balance as JSON text, or "null" when there is none. ordered_json keeps insertion order, so
// the comparisons in the tests also fix the order of the members.
std::string balance_text(std::string_view provider) {
  const auto balance = keychain::get_account_balance(provider);
  return balance ? json(*balance).dump() : "null";
}

TEST(AccountBalance, ReadFromEachProvidersAnswer) {
  KeyFolder folder;
  ProviderMock mock;
  ASSERT_TRUE(keychain::save_key("deepseek", "d-key"));
  ASSERT_TRUE(keychain::save_key("openrouter", "o-key"));
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::string balance;
  };
  // DeepSeek's balance comes from the first entry of balance_infos, with USD as the currency if
  // none is given, while is_available counts only at the top level. OpenRouter's remaining is
  // credits less usage, 10 - 2.5 = 7.5, and numbers sent as strings are accepted. Without credits
  // the usage is still reported; without usage both figures are null. The figures may stand at the
  // top level, but a "data" member that is null gives no balance rather than falling back to them.
  const Case cases[] = {
      {"deepseek", 200,
       R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"110.50"},{"currency":"USD"}]})",
       R"({"provider":"deepseek","currency":"CNY","remaining":110.5,"used":null,"is_available":true})"},
      {"deepseek", 200, R"({"balance_infos":[{"total_balance":"n/a","is_available":false}]})",
       R"({"provider":"deepseek","currency":"USD","remaining":null,"used":null,"is_available":null})"},
      {"deepseek", 200, R"({"is_available":true,"balance_infos":[]})", "null"},
      {"deepseek", 200, R"({"is_available":true})", "null"},
      {"deepseek", 401, R"({"balance_infos":[{"total_balance":1}]})", "null"},
      {"openrouter", 200, R"({"data":{"total_credits":10,"total_usage":2.5}})",
       R"({"provider":"openrouter","currency":"USD","remaining":7.5,"used":2.5,"is_available":null})"},
      {"openrouter", 200, R"({"total_credits":"4","total_usage":1})",
       R"({"provider":"openrouter","currency":"USD","remaining":3.0,"used":1.0,"is_available":null})"},
      {"openrouter", 200, R"({"data":null,"total_credits":10,"total_usage":1})", "null"},
      {"openrouter", 200, R"({"data":{"total_credits":10}})",
       R"({"provider":"openrouter","currency":"USD","remaining":null,"used":null,"is_available":null})"},
      {"openrouter", 200, R"({"data":{"total_usage":3}})",
       R"({"provider":"openrouter","currency":"USD","remaining":null,"used":3.0,"is_available":null})"},
      {"openrouter", 500, R"({"data":{"total_credits":10,"total_usage":1}})", "null"},
      {"openrouter", 200, "not json", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = c.provider == "deepseek" ? "/deepseek/user/balance" : "/openrouter/api/v1/credits";
    // Cases for one provider share a path, so each answer has to replace the one before it.
    mock.answer(path, c.status, c.body);
    EXPECT_EQ(balance_text(c.provider), c.balance);
    EXPECT_EQ(mock.last_request().target, path);
    // Both keys are stored throughout, so this also catches one provider being sent the other's
    // key.
    EXPECT_EQ(mock.last_request().header("authorization"), c.provider == "deepseek" ? "Bearer d-key" : "Bearer o-key");
  }
}

// Three reasons for no request: deepseek has a balance service but no key here, openai has a key
// but no such service, and the other names match neither. The request count shows that "null" was
// not merely a failed call.
TEST(AccountBalance, NoKeyOrNoBalanceServiceAsksNobody) {
  KeyFolder folder;
  ProviderMock mock;
  ASSERT_TRUE(keychain::save_key("openai", "sk-1"));
  for (const std::string_view provider : {"deepseek", "DeepSeek", "openai", "custom", "nobody"})
    EXPECT_EQ(balance_text(provider), "null") << provider;
  EXPECT_EQ(mock.request_count(), 0u);
}

// The database is built inside the key folder, so folder must be declared before db; it is then
// also destroyed after it.
struct ManualFixture {
  KeyFolder folder;
  testsupport::StateDbFixture db{folder.dir};

  // One job row; times relative to the balance's entry.
  void job(std::string_view id, std::string_view model, std::string_view cost, std::string_view status,
           double started, std::string_view finished, double updated) const {
    // model, cost and finished are pasted in as SQL expressions, so callers pass NULL bare and put
    // their own quotes around text. id and status are quoted here.
    db.exec(fmt::format("INSERT INTO job_state (job_id, model, cost_usd, status, submitted_at, finished_at, updated_at) "
                        "VALUES ('{}', {}, {}, '{}', {}, {}, {})",
                        id, model, cost, status, started, finished, updated));
  }
};

TEST(ManualBalance, CountsTheProvidersSpendingSinceTheEntry) {
  ManualFixture f;
  ASSERT_TRUE(keychain::set_manual_balance("gemini", 10));
  // Reads back the stored time of entry, so the rows below can be placed exactly before or after
  // it. The default of -1 makes a missing date fail the next check.
  const double t = ui_prefs::get_num("balance.manual.gemini.at", -1);
  ASSERT_GT(t, 0);
  EXPECT_EQ(ui_prefs::get_num("balance.manual.gemini", -1), 10);

  // Jobs a and b are the two that count: 2.0 + 1.5 = 3.5 spent, leaving 10 - 3.5 = 6.5. The model
  // name in b has a leading space and the prefix "Google", which must still be credited to gemini,
  // and its failed status does not cancel its cost. c belongs to another provider.
  f.job("a", "'gemini/gemini-2.5-pro'", "2.0", "complete", t + 1, std::to_string(t + 2), t + 2);
  f.job("b", "' Google/gemini-x'", "1.5", "failed", t + 1, "NULL", t + 3);
  f.job("c", "'mistral/large'", "5.0", "complete", t + 1, std::to_string(t + 2), t + 2);
  // Spent before the entry; the core marked it afterwards, which bumped updated_at.
  f.job("d", "'gemini/gemini-2.5-pro'", "100.0", "interrupted", t - 100, "NULL", t + 10);
  // Neither of these two rows adds money: e has no model and no cost, and f is still running
  // without a cost.
  f.job("e", "NULL", "NULL", "failed", t + 1, std::to_string(t + 1), t + 1);
  f.job("f", "'gemini/x'", "NULL", "running", t + 1, "NULL", t + 1);

  const auto balance = keychain::get_manual_balance("gemini", f.db.path());
  ASSERT_TRUE(balance);
  EXPECT_EQ(json(*balance).dump(),
            json({{"provider", "gemini"},
                  {"amount", 10.0},
                  {"entered_at", t},
                  {"spent_since", 3.5},
                  {"remaining", 6.5},
                  {"counted_jobs", 2},
                  {"unattributed_jobs", 1}})
                .dump());

  // Spending rises to 3.5 + 20 = 23.5 against a balance of 10. The difference would be -13.5, so
  // remaining stops at 0 while spent_since keeps the full figure.
  f.job("g", "'gemini/x'", "20.0", "complete", t + 5, std::to_string(t + 6), t + 6);
  const auto overspent = keychain::get_manual_balance("gemini", f.db.path());
  ASSERT_TRUE(overspent);
  EXPECT_EQ(overspent->spent_since, 23.5);
  EXPECT_EQ(overspent->remaining, 0) << "never below zero";

  const auto mistral = db::spend_since(f.db.path(), "mistral", t);
  EXPECT_EQ(mistral.spent, 5.0);
  EXPECT_EQ(mistral.counted_jobs, 1u);
  // A database file that does not exist gives zero for all three figures instead of an error.
  const auto missing = db::spend_since(f.folder.dir.path() / "missing.db", "google", 0);
  EXPECT_EQ(missing.spent + missing.counted_jobs + missing.unattributed_jobs, 0);
}

TEST(ManualBalance, EnteringAndClearing) {
  ManualFixture f;
  struct Case {
    std::string provider;
    std::optional<double> amount;
    std::optional<std::string> error;
  };
  // Provider names are matched by case: "gemini" takes a manual balance in the test above,
  // "Gemini" is refused. NaN needs its own row because it compares false with everything, so a
  // plain "less than zero" test would let it through. Zero is the lowest amount accepted, and
  // clearing a balance that was never entered succeeds.
  const Case cases[] = {
      {"deepseek", 5, "deepseek reports its own balance"},
      {"Gemini", 5, "Gemini reports its own balance"},
      {"openai", -0.01, "a balance cannot be negative"},
      {"openai", std::numeric_limits<double>::quiet_NaN(), "a balance cannot be negative"},
      {"openai", 0, std::nullopt},
      {"anthropic", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    const auto set = keychain::set_manual_balance(c.provider, c.amount);
    // Turns the result into an optional error, so that success compares equal to a case with no
    // error.
    EXPECT_EQ(set ? std::nullopt : std::optional(set.error()), c.error);
  }
  // Refused entries must leave nothing behind, so the one accepted amount and its date are the
  // only preferences stored.
  EXPECT_THAT(ui_prefs::read_all(), testing::ElementsAre(testing::Key("balance.manual.openai"),
                                                         testing::Key("balance.manual.openai.at")));
  // An entered zero is a real balance and must not be taken for a missing one.
  const auto zero = keychain::get_manual_balance("openai", f.db.path());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->remaining, 0);

  ASSERT_TRUE(keychain::set_manual_balance("openai", std::nullopt));
  EXPECT_TRUE(ui_prefs::read_all().empty()) << "the amount and its date go together";
  EXPECT_EQ(keychain::get_manual_balance("openai", f.db.path()), std::nullopt);
  EXPECT_EQ(keychain::get_manual_balance("deepseek", f.db.path()), std::nullopt);
}

}  // namespace
