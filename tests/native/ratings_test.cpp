#include "ratings/ratings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char* kId = "0123456789ab";

struct Store {
  TempDir dir;
  fs::path db = dir.path() / "state.db";
  fs::path file = dir.path() / "ratings.json";
  json read() const { return json::parse(read_file(file)); }
};

TEST(Ratings, SetWritesPrettyJsonThroughATemporaryFileWithTheRunsModelAndLanguage) {
  Store s;
  write_file(s.dir.path() / kId / "production_summary.json", R"({"model": " gpt-5.4 "})");
  write_file(s.dir.path() / kId / "meta.json", R"({"target_language": "German"})");
  ASSERT_TRUE(ratings::set_book_rating_at(s.db, kId, "translate", "good"));
  const std::string text = read_file(s.file);
  EXPECT_EQ(text.substr(0, 22), "{\n  \"0123456789ab\": {\n");
  EXPECT_NE(text.back(), '\n');
  const json stored = s.read();
  EXPECT_EQ(stored[kId]["translate"]["rating"], "good");
  EXPECT_EQ(stored[kId]["translate"]["model"], " gpt-5.4 ") << "stored as the record holds it";
  EXPECT_EQ(stored[kId]["translate"]["target_language"], "German");
  EXPECT_GT(stored[kId]["translate"]["rated_at"].get<double>(), 1.7e9);
  EXPECT_FALSE(fs::exists(s.dir.path() / "ratings.json.tmp"));

  // The polish grade has no summary: no model; the translation grade stays.
  ASSERT_TRUE(ratings::set_book_rating_at(s.db, kId, "polish", "bad"));
  const json both = s.read();
  EXPECT_EQ(both[kId]["translate"], stored[kId]["translate"]);
  EXPECT_FALSE(both[kId]["polish"].contains("model"));
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(read_file(s.file));
  for (const auto& [k, v] : ordered[kId].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"translate", "polish"}));

  // Clearing one keeps the other; clearing both removes the book.
  ASSERT_TRUE(ratings::clear_book_rating_at(s.db, kId, "translate"));
  EXPECT_FALSE(s.read()[kId].contains("translate"));
  ASSERT_TRUE(ratings::clear_book_rating_at(s.db, kId, "polish"));
  EXPECT_EQ(read_file(s.file), "{}");
}

TEST(Ratings, ArgumentsAreRefusedWithTheirTexts) {
  struct Case {
    const char* id;
    const char* phase;
    const char* rating;
    const char* error;
  };
  const Case cases[] = {
      {"0123456789AB", "translate", "good", "invalid epub_id: 0123456789AB"},
      {kId, "translate", "Good", "invalid rating: Good"},
      {kId, "Polish", "good", "invalid phase: Polish"},
      {"bad", "Polish", "Good", "invalid epub_id: bad"},
  };
  Store s;
  for (const Case& c : cases) {
    auto r = ratings::set_book_rating_at(s.db, c.id, c.phase, c.rating);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(ratings::clear_book_rating_at(s.db, kId, "Polish").error(), "invalid phase: Polish");
  EXPECT_EQ(ratings::clear_book_rating_at(s.db, "0123456789AB", "x").error(), "invalid epub_id: 0123456789AB");
  EXPECT_EQ(ratings::set_book_rating_at("/", kId, "translate", "good").error(), "state_db_path has no parent");
  EXPECT_FALSE(fs::exists(s.file)) << "nothing written after a refusal";
  // Clearing a book without grades writes nothing.
  EXPECT_TRUE(ratings::clear_book_rating_at(s.db, kId, "translate"));
  EXPECT_FALSE(fs::exists(s.file));
}

TEST(Ratings, ADamagedFileIsKeptAsideAndTheChangeRefused) {
  Store s;
  write_file(s.file, R"({"0123456789ab": {"translate": {"rating": "good", "rated_at": 1}},)");
  auto r = ratings::set_book_rating_at(s.db, kId, "polish", "bad");
  ASSERT_FALSE(r);
  const auto kept = testsupport::damaged_copies(s.dir.path(), "ratings.json");
  EXPECT_EQ(kept, std::vector<std::string>{R"({"0123456789ab": {"translate": {"rating": "good", "rated_at": 1}},)"});
  EXPECT_TRUE(r.error().starts_with("the ratings file could not be read; it was kept as " + s.file.string() + ".bad-"))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(" and the rating was not changed")) << r.error();
  EXPECT_FALSE(fs::exists(s.file));
  EXPECT_TRUE(ratings::set_book_rating_at(s.db, kId, "polish", "bad")) << "the next change starts afresh";
}

TEST(Ratings, EachDamagedFileIsKeptBesideTheEarlierOnes) {
  Store s;
  const std::vector<std::string> damaged = {"{\"a\": ", "not json", "[1, 2]"};
  for (const auto& text : damaged) {
    write_file(s.file, text);
    EXPECT_FALSE(ratings::set_book_rating_at(s.db, kId, "translate", "good"));
  }
  EXPECT_EQ(testsupport::damaged_copies(s.dir.path(), "ratings.json"), damaged);
}

TEST(Ratings, ReadFormsLegacyArraysAndUnreadableMembers) {
  Store s;
  write_file(s.file, R"({
    "aaaaaaaaaaaa": {"rating": "good", "rated_at": 5, "model": "m"},
    "bbbbbbbbbbbb": {"rating": "bad", "rated_at": 1, "translate": {"rating": "very_good", "rated_at": 2}},
    "cccccccccccc": [["good", 3, null, "French"], null],
    "dddddddddddd": {"translate": ["good", 3]},
    "eeeeeeeeeeee": {"translate": {"rating": "good", "rated_at": 1, "rated_at": 2}}
  })");
  const ratings::Map map = ratings::read_all_at(s.file);
  EXPECT_EQ(map.at("aaaaaaaaaaaa").translate->rating, "good");
  EXPECT_EQ(map.at("aaaaaaaaaaaa").translate->model, "m");
  EXPECT_EQ(map.at("bbbbbbbbbbbb").translate->rating, "very_good");
  EXPECT_EQ(map.at("cccccccccccc").translate->target_language, "French");
  EXPECT_FALSE(map.at("cccccccccccc").polish);
  EXPECT_FALSE(map.contains("dddddddddddd")) << "a short array";
  EXPECT_FALSE(map.contains("eeeeeeeeeeee")) << "a member named twice";

  // A change rewrites the legacy member in today's form and keeps unreadable ones.
  ASSERT_TRUE(ratings::set_book_rating_at(s.db, "ffffffffffff", "translate", "good"));
  const json after = s.read();
  EXPECT_EQ(after["aaaaaaaaaaaa"]["translate"]["rating"], "good");
  EXPECT_FALSE(after["bbbbbbbbbbbb"].contains("rating"));
  EXPECT_EQ(after["dddddddddddd"], json::parse(R"({"translate": ["good", 3]})"));
  EXPECT_TRUE(after.contains("eeeeeeeeeeee"));
}

TEST(Ratings, ConcurrentChangesLoseNothing) {
  Store s;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&s, i] {
      const std::string id = "00000000000" + std::to_string(i);
      EXPECT_TRUE(ratings::set_book_rating_at(s.db, id, "translate", "good"));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.read().size(), 8u);
}

}  // namespace
