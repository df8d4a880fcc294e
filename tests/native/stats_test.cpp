/*
 * Checks the statistics computed from a folder of books, where each book is a subfolder with JSON
 * files and the ratings lie in one file beside them. The tests write such a folder, pass the path
 * of a database in it, and compare the resulting JSON record. Chosen figures are checked one by
 * one, and golden files hold whole records for the larger cases. The inputs include broken JSON,
 * absent fields, odd number types and sums that overflow.
 */
#include "db/stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Figures are exact in binary, so that sums do not depend on the folder listing order.
// The record as the page receives it, against a golden file; TARNO_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const json& stats, const std::string& name) {
  // Named by the build: __FILE__ may be relative to a build folder elsewhere.
  const fs::path golden = fs::path(TARNO_NATIVE_GOLDEN_DIR) / name;
  const std::string text = stats.dump(2) + "\n";
  // Any value of the variable counts, even an empty one. The file is written before it is read
  // back, so the comparison passes in such a run and the changed golden file has to be read by
  // hand.
  if (std::getenv("TARNO_UPDATE_GOLDEN")) write_file(golden, text);
  EXPECT_EQ(text, read_file(golden)) << name;
}

// The texts are written as they are, without parsing, so a case can hold broken JSON.
struct Book {
  const char* id;
  const char* meta;
  const char* production;  // nullptr: none
  const char* polish;      // nullptr: none
};

void write_books(const fs::path& data, std::initializer_list<Book> books) {
  for (const Book& b : books) {
    write_file(data / b.id / "meta.json", b.meta);
    if (b.production) write_file(data / b.id / "production_summary.json", b.production);
    if (b.polish) write_file(data / b.id / "polish_summary.json", b.polish);
  }
}

TEST(Stats, TheRecordOfAFolderOfBooks) {
  TempDir dir;
  const fs::path data = dir.path();
  // Books 1 to 5 carry costs with estimates, split over two models. Books 6 and 8 bring in
  // polishing, one through its production mode and one through a summary of its own. Books 8 and 9
  // each have one file that does not parse, and the last has no summary at all.
  write_books(data, {
      {"000000000001", R"({"title": " One ", "target_language": "German"})",
       R"({"mode": "standard", "model": "gpt-5.4", "model_label": "GPT-5.4", "cost_usd": 11, "cost_estimate_usd": 10,
           "started_at": 1740999000, "finished_at": 1741000000, "translatable_chapters": 12, "total_chapters": 10,
           "usage_by_model": {"gpt-5.4": {"prompt_tokens": 100, "completion_tokens": 50}},
           "glossary_usage_by_model": {"x": {"prompt_tokens": 7, "completion_tokens": -1}}})", nullptr},
      {"000000000002", R"({"title": "Two", "target_language": "German"})",
       R"({"mode": " batch ", "model": "gpt-5.4", "cost_usd": 9.5,
           "cost_estimate_usd": 10, "finished_at": 0, "cache_savings_usd": -0.5, "translatable_chapters": 12.0})", nullptr},
      {"000000000003", R"({"target_language": "German"})",
       R"({"mode": "standard", "model": "gpt-5.4", "cost_usd": 13, "cost_estimate_usd": 10, "total_chapters": 4})",
       nullptr},
      {"000000000004", R"({"title": "Four", "target_language": "French"})",
       R"({"mode": "standard", "model": "claude-sonnet-4-6", "cost_usd": 10.5, "glossary_cost_usd": 0.5,
           "cost_estimate_usd": 10, "finished_at": 1743500000, "started_at": 1743499000})", nullptr},
      {"000000000005", R"({"title": "Five", "target_language": "French"})",
       R"({"mode": "standard", "model": "claude-sonnet-4-6", "cost_usd": 11.5, "glossary_cost_usd": 0.5,
           "cost_estimate_usd": 10, "finished_at": 1743500000})", nullptr},
      {"000000000006", R"({"title": "Six"})", R"({"mode": "polish-batch", "model": "gpt-5.4-mini", "cost_usd": 4,
           "started_at": 5, "finished_at": 9})", nullptr},
      {"000000000007", R"({"title": "Seven"})", R"({"model": "gpt-5.4"})", nullptr},
      {"000000000008", "not json", R"({})",
       R"({"cost_usd": 0.25, "model": "claude-opus-5", "model_label": "Opus", "intensity": " Strong ", "mode": "polish",
           "started_at": 10, "finished_at": 20, "cost_estimate_usd": 0.1})"},
      {"000000000009", R"({})", "not json", nullptr},
      {"00000000000a", R"({})", nullptr, nullptr},
  });
  write_file(data / "000000000006" / "Six (Polished).epub", "x");
  write_file(data / "000000000008" / "Eight (Polished).epub", "x");
  write_file(data / "logs" / "production_summary.json", "{}");
  // Ratings are keyed by book id. The one for book 4 names its own model and language, which
  // differ from those in the book's files.
  write_file(data / "ratings.json", R"({
    "000000000001": {"translate": {"rating": "bad", "rated_at": 1}},
    "000000000002": {"translate": {"rating": "good", "rated_at": 1}},
    "000000000003": {"translate": {"rating": "very_good", "rated_at": 1}, "polish": {"rating": "Good", "rated_at": 1}},
    "000000000004": {"translate": {"rating": "very_good", "rated_at": 1, "model": "gpt-5.4", "target_language": "German"}},
    "000000000006": {"translate": {"rating": "good", "rated_at": 1}},
    "000000000007": {"translate": {"rating": "Good", "rated_at": 1}, "polish": {"rating": "bad", "rated_at": 1}}
  })");

  // No state.db is created here: the path serves to find the folder around it.
  const json s = db::compute_stats(data / "state.db");
  EXPECT_EQ(s.size(), 34u);
  // Nine folders hold a production summary that parses, logs among them, and eight are counted.
  EXPECT_EQ(s["books_translated"], 8);
  // Estimate errors 10, -5, 30 and 10, 20.
  EXPECT_NEAR(s["estimate_error_by_model"][0]["median_pct"].get<double>(), 15, 1e-9);
  // The glossary cost is added before the comparison: 10.5 + 0.5 = 11 and 11.5 + 0.5 = 12 against
  // 10 give 10 and 20 percent. With two values the median is their mean, 15.
  EXPECT_EQ(s["estimate_error_by_model"][0]["model"], "claude-sonnet-4-6");
  // Costs of 11, 9.5 and 13 against 10 give 10, -5 and 30 percent; the middle one is 10.
  EXPECT_NEAR(s["estimate_error_by_model"][1]["median_pct"].get<double>(), 10, 1e-9);
  EXPECT_EQ(s["estimate_error_by_model"][1]["books"], 3);
  // 1 bad, 1 good, 2 very good under (gpt-5.4, German).
  const json& q = s["translate_quality"][0];
  // Book 4 is grouped here by the model and language in its rating, not by its own French and
  // Claude entries; that makes the fourth rating.
  EXPECT_EQ(q["model"], "gpt-5.4");
  EXPECT_EQ(q["rated"], 4);
  // Bad, good and very good weigh 1, 2 and 3: (1 + 2 + 3 + 3) / 4 = 2.25.
  EXPECT_EQ(q["avg"], 2.25);
  // The dated months are January 1970, from the tiny timestamps, then March and April 2025; the
  // unknown month comes after them.
  EXPECT_EQ(s["by_month"][3]["key"], "unknown") << "a finished_at of 0";
  EXPECT_EQ(s["by_month"].size(), 4u) << "no finished_at: no month";
  EXPECT_EQ(s["total_chapters"], 10) << "12 capped at 10; 12.0 and a total_chapters alone add nothing";
  EXPECT_EQ(s["books_rated"], 6);
  expect_golden(s, "stats_books.json");
}

TEST(Stats, ABookRunTwiceCostsBothRunsAndItsEstimateIsJudgedOnTheLastRun) {
  TempDir dir;
  const fs::path data = dir.path();
  write_books(data, {
      {"000000000001", R"({"title": "One", "target_language": "German"})",
       R"({"mode": "standard", "model": "gpt-5.4", "cost_usd": 0.3, "run_cost_usd": 0.02, "earlier_cost_usd": 0.28,
           "cost_estimate_usd": 0.01, "finished_at": 1741000000})", nullptr},
  });
  const json s = db::compute_stats(data / "state.db");
  EXPECT_NEAR(s["total_cost_usd"].get<double>(), 0.3, 1e-9);
  EXPECT_NEAR(s["cost_by_month"][0]["cost_usd"].get<double>(), 0.3, 1e-9);
  EXPECT_NEAR(s["priciest_book"]["cost_usd"].get<double>(), 0.3, 1e-9);
  // The last run cost 0.02 against an estimate of 0.01, which is 100 percent over. Judged on the
  // full 0.3 it would be 2900 percent.
  EXPECT_NEAR(s["estimate_error_by_model"][0]["median_pct"].get<double>(), 100, 1e-9);
}

TEST(Stats, NonFiniteFiguresAreNullAndAnEmptyFolderGivesTheEmptyRecord) {
  TempDir dir;
  // Both costs are finite, but their sum of 2.5e308 exceeds the largest double, about 1.8e308, and
  // becomes infinite. The equal finished_at puts both in one month, so that month's sum overflows
  // as well.
  write_books(dir.path(), {
      {"000000000001", "{}", R"({"model": "m", "cost_usd": 1e308, "finished_at": 1})", nullptr},
      {"000000000002", "{}", R"({"model": "m", "cost_usd": 1.5e308, "finished_at": 1})", nullptr},
  });
  expect_golden(db::compute_stats(dir.path() / "state.db"), "stats_overflow.json");

  TempDir empty;
  const json none = db::compute_stats(empty.path() / "state.db");
  expect_golden(none, "stats_empty.json");
  EXPECT_EQ(db::compute_stats("/"), none) << "no parent: the empty record";
}

}  // namespace
