/*
 * Checks the price table in two forms, parsed at run time from the data file and compiled in, and
 * requires both to give the same costs. Most checks pass a model, token counts, a batch flag and
 * an instant to the compiled-in table, so dated prices can be tested without the real clock. The
 * last test damages copies of the data file and expects the parser to refuse them with a message
 * naming the fault.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/pricing/prices.hpp"

namespace {

using engine::pricing::DeepseekWindow;
using engine::pricing::PriceTable;
using engine::pricing::TokenCounts;

// Dereferences the parse result unchecked, so pass only literals that are valid UTC instants.
PriceTable::Clock::time_point at(std::string_view instant) { return *engine::pricing::parse_utc_instant(instant); }

std::string data_file() {
  std::ifstream in(TARNO_PRICES_FILE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PriceTable, TheDataFileParsesAndPricesTheWorkedFigures) {
  const auto parsed = PriceTable::parse(data_file());
  ASSERT_TRUE(parsed) << parsed.error();
  const PriceTable& table = PriceTable::builtin();
  const auto now = at("2026-03-02T12:00:00Z");
  struct Case {
    std::string model;
    // Input tokens come first, then output: 32200 at 1 dollar per million plus 7000 at 5 dollars
    // is 0.0322 + 0.035 = 0.0672.
    TokenCounts tokens;
    bool batch;
    double usd;
  };
  const Case cases[] = {
      {"claude-haiku-4-5-20251001", {32200, 7000, 0, 0}, false, 0.0672},        // glossary first pass
      {"claude-haiku-4-5-20251001", {128700, 4500, 0, 0}, false, 0.1512},       // three term-pass slices
      {"claude-sonnet-4-6", {19800, 5000, 0, 0}, false, 0.1344},                // voice and style
      {"claude-sonnet-4-6", {92400, 118642, 16385, 35620}, false, 2.16586},     // a 280,000-character book
      {"claude-sonnet-4-6", {92400, 118642, 16385, 35620}, true, 1.08293},
      {"openrouter/deepseek/deepseek-v3.2", {1000000, 1000000, 0, 0}, false, 0},  // unpriced
      {"custom/llama3", {1000, 1000, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(table.call_cost_usd(c.model, c.tokens, c.batch, now), c.usd, 5e-5) << c.model;
    // Exact equality is intended: equal rates through the same arithmetic must give identical
    // doubles, whereas the hand-worked dollars above are rounded and need a tolerance.
    EXPECT_EQ(parsed->call_cost_usd(c.model, c.tokens, c.batch, now), table.call_cost_usd(c.model, c.tokens, c.batch, now))
        << "the compiled-in table is the data file";
  }
  // An unpriced model costs 0 instead of failing, so has_price is what tells "free" from
  // "unknown".
  EXPECT_FALSE(table.has_price("custom/llama3"));
  EXPECT_TRUE(table.has_price("deepseek/deepseek-v4-pro"));
}

TEST(PriceTable, DatedChangesAndDeepseekWindows) {
  const PriceTable& t = PriceTable::builtin();
  // A dated change takes effect at its exact instant: one second before midnight still has the old
  // rate.
  EXPECT_EQ(t.effective_rates("gemini/gemini-4-argon", at("2026-11-30T23:59:59Z"))->output, 10);
  EXPECT_EQ(t.effective_rates("gemini/gemini-4-argon", at("2026-12-01T00:00:00Z"))->output, 20);
  EXPECT_EQ(t.effective_rates("gemini/gemini-3.8-flash", at("2026-12-31T12:00:00Z"))->input, 0.75);
  EXPECT_EQ(t.effective_rates("gemini/gemini-3.8-flash", at("2027-01-01T00:00:00Z"))->input, 1.5);

  struct Case {
    std::string_view instant;
    DeepseekWindow window;
    double flash_usd_per_million_out;  // realtime, output only
  };
  // The rows sit on the edges: a window includes its start and excludes its end. On a weekday
  // 03:59 is still peak, 04:00 is not, and peak returns from 06:00 until 10:00.
  const Case cases[] = {
      {"2026-08-16T15:59:00Z", DeepseekWindow::Flat, 0.28},
      {"2026-08-16T16:00:00Z", DeepseekWindow::OffPeak, 0.6},  // a Sunday before the weekend rule
      {"2026-08-22T02:00:00Z", DeepseekWindow::Peak, 1.2},     // Saturday, weekend rule not yet in force
      {"2026-08-29T02:00:00Z", DeepseekWindow::OffPeak, 0.6},  // Saturday under the weekend rule
      {"2026-09-02T03:59:00Z", DeepseekWindow::Peak, 1.2},
      {"2026-09-02T04:00:00Z", DeepseekWindow::OffPeak, 0.6},
      {"2026-09-02T06:00:00Z", DeepseekWindow::Peak, 1.2},
      {"2026-09-02T10:00:00Z", DeepseekWindow::OffPeak, 0.6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.deepseek_window(at(c.instant)), c.window) << c.instant;
    EXPECT_NEAR(t.call_cost_usd("deepseek/deepseek-v4-flash", {0, 1000000, 0, 0}, false, at(c.instant)),
                c.flash_usd_per_million_out, 1e-9)
        << c.instant;
  }
  // Batch and off-peak halves both apply.
  EXPECT_NEAR(t.call_cost_usd("deepseek/deepseek-v4-flash", {0, 1000000, 0, 0}, true, at("2026-09-02T04:00:00Z")), 0.3,
              1e-9);
}

TEST(PriceTable, OutputCapsByLastSegment) {
  const PriceTable& t = PriceTable::builtin();
  EXPECT_EQ(t.output_cap("gemini/gemini-4-argon"), 32768);
  EXPECT_EQ(t.output_cap("openrouter/google/gemini-4-argon"), 32768);
  EXPECT_EQ(t.output_cap("gpt-4.1"), 32768);
  EXPECT_EQ(t.output_cap("claude-opus-5"), 64000);
  // A model without a price still gets a usable cap, 16384.
  EXPECT_EQ(t.output_cap("custom/llama3"), 16384);
}

TEST(PriceTable, ABrokenTableIsRefusedWithTheReason) {
  nlohmann::json good = nlohmann::json::parse(data_file());
  struct Case {
    std::string pointer;
    nlohmann::json value;
    std::string error_part;
  };
  // In a JSON pointer "~1" stands for a slash inside a key, so "gemini~1gemini-4-argon" is one key
  // and not two levels.
  const Case cases[] = {
      {"/modelPrices/gpt-4.1/input", -1, "gpt-4.1: \"input\" must be a non-negative number"},
      {"/modelPrices/gpt-4.1/output", "8", "gpt-4.1: \"output\" must be a non-negative number"},
      {"/datedPriceChanges/gemini~1gemini-4-argon/0/from", "1 Dec 2026", "not an instant"},
      {"/deepseekWindows/flatUntil", 5, "flatUntil: not an instant"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one fault from hiding another.
    nlohmann::json broken = good;
    broken[nlohmann::json::json_pointer(c.pointer)] = c.value;
    const auto parsed = PriceTable::parse(broken.dump());
    ASSERT_FALSE(parsed) << c.pointer;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
  // Well-formed JSON is not enough: the top level must be an object, and an empty price list on
  // its own is refused as well.
  EXPECT_FALSE(PriceTable::parse("[]"));
  EXPECT_FALSE(PriceTable::parse("{\"modelPrices\":{}}"));
}

}  // namespace
