// The news and provider status feeds against a loopback stand-in of the web service:
// what the user is shown, what is cached, and what never gets through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/net_cache.hpp"
#include "feeds/news.hpp"
#include "feeds/provider_status.hpp"
#include "support/feed_server.hpp"
#include "support/test_support.hpp"

namespace {

using nlohmann::json;
using testsupport::FeedServer;

// 2024-05-01T12:30:00Z
constexpr double kNow = 1714566600;

// Holds just the fields an item cannot do without; the optional ones are left out so that tests
// can add them one at a time.
json item(std::string id, std::string published = "2024-05-01") {
  return json{{"id", std::move(id)},
              {"published_at", std::move(published)},
              {"title", {{"en", "Title"}}},
              {"body", {{"en", "Body"}}}};
}

// A null schema leaves the key out altogether, which is how the tests build a feed without one.
std::string feed(std::vector<json> items, json schema = 1) {
  json doc{{"items", std::move(items)}};
  if (!schema.is_null()) doc["schema"] = schema;
  return doc.dump();
}

std::vector<std::string> ids(const std::vector<news::NewsItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

FeedServer::Answer ok(std::string body) { return {.status = 200, .body = std::move(body)}; }

// The version ends up in the User-Agent header, and the bound of 1000 bytes is what the size cases
// of the fetch test are built around.
net_cache::FetchOptions options(std::size_t max_bytes = 1000) {
  return {"0.4.5", std::chrono::seconds(10), max_bytes, std::nullopt};
}

TEST(NewsDates, IsoTextsReadAsUtcSeconds) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  // The clock time is taken as written: neither +02:00 nor .250 changes 1714566600, which is the
  // day's 1714521600 plus 45000 s for 12:30. A time needs its seconds to be readable. Second 60 is
  // accepted and lands on the next midnight, 1714608000.
  const std::vector<Case> cases = {
      {"2024-05-01T12:30:00Z", 1714566600},
      {"2024-05-01", 1714521600},
      {"  2024-05-01 12:30:00+02:00 ", 1714566600},
      {"2024-05-01T12:30:00.250Z", 1714566600},
      {"2024-02-31", 1709337600},  // the day is not checked against the month: March 2
      {"2024-05-01T12:30", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-05-00", std::nullopt},
      {"2024/05/01", std::nullopt},
      {"2024-05-01X12:30:00", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"2024-05-01T23:59:60", 1714607999 + 1},
      {"2024-0\xC3\xA9-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news::iso_to_epoch(c.text), c.expected) << c.text;
  // Days are counted from 1970-01-01, so earlier dates are negative; the date in March 2000 checks
  // that year's leap day.
  EXPECT_EQ(news::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(news::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(news::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(news::days_from_civil(2024, 1, 1), 19723);
}

TEST(NewsVersions, CompareByDottedNumbers) {
  using std::strong_ordering;
  struct Case {
    std::string a, b;
    std::optional<strong_ordering> expected;
  };
  // Missing parts and empty ones count as 0, and a suffix such as -rc1 is ignored. A small v in
  // front is dropped but a capital V makes the version unreadable, as does a number too large for
  // 64 bits; both give no ordering at all.
  const std::vector<Case> cases = {
      {"1.2", "1.2.0", strong_ordering::equal},   {"0.4.5", "0.4", strong_ordering::greater},
      {"0.4.5", "0.10", strong_ordering::less},    {"0.4.5", "v0.5", strong_ordering::less},
      {"0.4.5", "0.4.5-rc1", strong_ordering::equal}, {"0.4.5", "V0.5", std::nullopt},
      {"1..2", "1.0.2", strong_ordering::equal},   {"99999999999999999999", "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news::version_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(NewsFilter, ShowsOnlyWhatConcernsThisUserNewestFirst) {
  // Both helpers take the item by value and return the changed copy, so they can be nested inside
  // the list below.
  auto with = [](json i, const char* key, json value) {
    i[key] = std::move(value);
    return i;
  };
  auto title = [](json i, json t) {
    i["title"] = std::move(t);
    return i;
  };
  // kNow is 12:30:00 on the first of May. An item published at that second is shown and one a
  // second later is not, while an expiry at that second already hides. Unreadable dates hide the
  // item, but an unreadable version limit such as V0.5 does not. An item also needs an id and an
  // English title that are not blank.
  const std::string text = feed({
      item("plain", "2024-04-01"),
      item("future", "2024-05-01T12:30:01"),
      item("exactly-now", "2024-05-01T12:30:00"),
      with(item("expired-now"), "expires_at", "2024-05-01T12:30:00"),
      with(item("expires-later"), "expires_at", "2024-06-01"),
      with(item("bad-expiry"), "expires_at", "soon"),
      item("short-time", "2024-05-01T12:30"),
      title(item("german-only"), {{"de", "Titel"}}),
      title(item("blank-en"), {{"en", " \u3000 "}}),
      with(item(" "), "severity", "issue"),
      with(item("min-0.4"), "min_app_version", "0.4"),
      with(item("min-v0.5"), "min_app_version", "v0.5"),
      with(item("min-V0.5"), "min_app_version", "V0.5"),
      with(item("max-rc"), "max_app_version", "0.4.5-rc1"),
      with(item("max-0.4"), "max_app_version", "0.4"),
      with(item("for-openai"), "providers", {"openai"}),
      with(item("for-OpenAI"), "providers", {"OpenAI"}),
      with(item("same-time-1", "2024-04-01"), "published_epoch", 9e12),
      item("same-time-2", "2024-04-01"),
  });
  // The items dated 2024-05-01 without a time follow exactly-now in feed order, so equal times
  // keep the order of the feed. The published_epoch of 9e12 in same-time-1 is ignored; otherwise
  // that item would lead the list.
  EXPECT_EQ(ids(news::parse_and_filter(text, "0.4.5", {"gemini"}, kNow)),
            (std::vector<std::string>{"exactly-now", "expires-later", "min-0.4", "min-V0.5", "max-rc", "plain",
                                      "same-time-1", "same-time-2"}));
  // With another provider the item meant for it appears. Names are compared with regard to case,
  // so OpenAI does not match openai.
  const auto openai = ids(news::parse_and_filter(text, "0.4.5", {"openai"}, kNow));
  EXPECT_NE(std::ranges::find(openai, "for-openai"), openai.end());
  EXPECT_EQ(std::ranges::find(openai, "for-OpenAI"), openai.end());
}

TEST(NewsFilter, ItemsComeBackCompleteWithSafeLinksAndComputedTimes) {
  // The four items are dated from newest to oldest, so the indexes used below follow a, b, c, d.
  json a = item("a", "2024-05-01T12:00:00Z");
  a["link"] = "http://example.org";
  a["published_epoch"] = 5;
  json b = item("b", "2024-05-01");
  // Just a link that begins with https in small letters is kept; plain http, capital HTTPS and
  // javascript all become null.
  b["link"] = "HTTPS://example.org";
  json c = item("c", "2024-04-30");
  c["link"] = "https://example.org/more";
  json d = item("d", "2024-04-29");
  d["link"] = "javascript:alert(1)";
  d["title"]["en"] = "<script>alert(1)</script>";
  const auto items = news::parse_and_filter(feed({a, b, c, d}), "0.4.5", {}, kNow);
  ASSERT_EQ(items.size(), 4u);
  const json first = json::parse(nlohmann::ordered_json(items[0]).dump());
  // Absent optional fields come back with defaults, notice for the severity and null or an empty
  // list for the others. The feed's published_epoch of 5 is replaced by the time computed from
  // published_at, 1714564800.
  EXPECT_EQ(nlohmann::ordered_json(items[0]).dump(),
            R"({"id":"a","published_at":"2024-05-01T12:00:00Z","expires_at":null,"severity":"notice","providers":[],)"
            R"("min_app_version":null,"max_app_version":null,"title":{"en":"Title"},"body":{"en":"Body"},)"
            R"("link":null,"published_epoch":1714564800.0})");
  EXPECT_EQ(items[1].link, std::nullopt);
  EXPECT_EQ(items[2].link, "https://example.org/more");
  EXPECT_EQ(items[3].link, std::nullopt);
  // Markup stays text: it is the page's to show as such.
  EXPECT_EQ(items[3].title.at("en"), "<script>alert(1)</script>");
}

TEST(NewsFilter, OneMalformedItemOrAWrongSchemaShowsNothing) {
  auto without = [](json i, const char* key) {
    i.erase(key);
    return i;
  };
  auto with = [](json i, const char* key, json value) {
    i[key] = std::move(value);
    return i;
  };
  // Most of these feeds hold a good item a beside the defect, so an empty result shows that the
  // whole feed is refused. This differs from an unreadable date or a blank title, which hide one
  // item. A null severity is an error although a missing one is allowed, and the schema must be an
  // integer: 1.0 fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"schema 2", feed({item("a")}, 2)},
      {"no schema", feed({item("a")}, nullptr)},
      {"negative schema", feed({item("a")}, -1)},
      {"schema as float", feed({item("a")}, 1.0)},
      {"items not a list", R"({"schema":1,"items":{}})"},
      {"an item without body", feed({item("a"), without(item("b"), "body")})},
      {"an item without id", feed({item("a"), without(item("b"), "id")})},
      {"a null severity", feed({item("a"), with(item("b"), "severity", nullptr)})},
      {"a number in providers", feed({item("a"), with(item("b"), "providers", {1})})},
      {"a title value not text", feed({item("a"), with(item("b"), "title", {{"en", "x"}, {"de", 1}})})},
      {"an item that is a string", feed({item("a"), "b"})},
      {"not json", "{\"schema\":1,"},
  };
  for (const auto& [name, text] : cases) EXPECT_TRUE(news::parse_and_filter(text, "0.4.5", {}, kNow).empty()) << name;
}

TEST(FetchText, TakesOnlyA2xxUtf8BodyWithinItsBound) {
  FeedServer server;
  struct Case {
    std::string name;
    FeedServer::Answer answer;
    std::optional<std::string> expected;
  };
  // The third value of an answer is the redirect target. An empty 204 gives an empty text, which
  // is a success and differs from no result.
  const std::vector<Case> cases = {
      {"exactly the bound", {200, std::string(1000, 'x'), "", false}, std::string(1000, 'x')},
      {"one byte over", {200, std::string(1001, 'x'), "", false}, std::nullopt},
      {"201", {201, "made", "", false}, "made"},
      {"204 empty", {204, "", "", false}, ""},
      {"304", {304, "", "", false}, std::nullopt},
      {"404", {404, "{}", "", false}, std::nullopt},
      {"500", {500, "{}", "", false}, std::nullopt},
      {"not UTF-8", {200, "{\"a\":\"\xff\"}", "", false}, std::nullopt},
      {"a redirect to http", {302, "", server.base() + "/ok", false}, std::nullopt},
  };
  // The redirect's target would answer with 200, so a fetch that followed it would return its text
  // and fail the case.
  server.set("/ok", ok("followed"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "/case" + std::to_string(i);
    server.set(path, cases[i].answer);
    EXPECT_EQ(net_cache::fetch_text(server.base() + path, options()), cases[i].expected) << cases[i].name;
  }
  // The redirect is the ninth case, index 8. A request for /ok after it would be the last one
  // recorded.
  EXPECT_EQ(server.requests().back().path, "/case8");  // the redirect was not followed
  EXPECT_EQ(server.requests().front().get_header_value("User-Agent"), "Tarno/0.4.5");
}

TEST(FetchText, AServerSlowerThanTheLimitGivesNothing) {
  FeedServer server;
  server.set("/slow", FeedServer::Answer{.status = 200, .body = "late", .hold = true});
  auto opts = options();
  // Shortened from the usual 10 s, since the test has to sit through the whole limit.
  opts.timeout = std::chrono::seconds(1);
  EXPECT_EQ(net_cache::fetch_text(server.base() + "/slow", opts), std::nullopt);
}

TEST(CacheFile, ReadStrictlyAndWrittenCompact) {
  // Both fields must be present with the right type. Unknown fields and another order are
  // accepted, but a repeated key or text after the object makes the cache unreadable.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"fetched_at":1.5,"raw":"x"})", true},
      {R"({"raw":"x","fetched_at":1,"extra":[1]})", true},
      {R"({"fetched_at":1.5})", false},
      {R"({"raw":"x"})", false},
      {R"({"fetched_at":1.5,"raw":"x","raw":"y"})", false},
      {R"({"fetched_at":1.5,"raw":"x"} trailing)", false},
      {R"({"fetched_at":"1","raw":"x"})", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(net_cache::parse_cache(text).has_value(), readable) << text;

  testsupport::AppFolder app("news_cache.json");
  // The caller passes the text alone; the time is added by write_cache, so the test can check just
  // the parts around it.
  net_cache::write_cache("news_cache.json", "{\"a\":1}\n");
  const std::string written = testsupport::read_file(app.file);
  EXPECT_TRUE(written.starts_with(R"({"fetched_at":)")) << written;
  EXPECT_TRUE(written.ends_with(R"(,"raw":"{\"a\":1}\n"})")) << written;
  // Quotes, backslashes and the line end were escaped in the file and must come back exactly as
  // fetched.
  EXPECT_EQ(net_cache::read_cache("news_cache.json")->raw, "{\"a\":1}\n");
}

// The service takes its address from the server, so the server has to be declared before it.
struct Service {
  testsupport::AppFolder app{"news_cache.json"};
  FeedServer server;
  feeds::Service service{server.base(), std::nullopt};
};

TEST(FetchNews, CachesWhatParsesAndFallsBackToItOffline) {
  Service s;
  // fetch_news is given no time, so the item has an old date and no expiry and stays visible
  // whenever the test runs.
  const std::string good = feed({item("kept", "2024-01-01")});
  s.server.set("/news.json", ok(good));
  auto fresh = news::fetch_news(s.service, "0.4.5", {});
  EXPECT_FALSE(fresh.from_cache);
  EXPECT_EQ(ids(fresh.items), std::vector<std::string>{"kept"});
  // Kept to show later that a fallback reports when the feed was fetched and not when it was asked
  // for.
  const double cached_at = net_cache::read_cache(news::kCacheName)->fetched_at;

  // Broken answers show nothing and leave the cache as it was.
  const std::vector<std::pair<std::string, FeedServer::Answer>> poison = {
      {"a malformed item", ok(feed({item("a"), json{{"id", "b"}}}))},
      {"not json", ok("<html><script>alert(1)</script>")},
  };
  for (const auto& [name, answer] : poison) {
    s.server.set("/news.json", answer);
    // The text did arrive, so there is no fallback to the cache: the reply is empty and not marked
    // as cached. A fallback would have shown the item named kept.
    const auto reply = news::fetch_news(s.service, "0.4.5", {});
    EXPECT_TRUE(reply.items.empty()) << name;
    EXPECT_FALSE(reply.from_cache) << name;
    EXPECT_EQ(net_cache::read_cache(news::kCacheName)->raw, good) << name;
  }
  // A body over the bound counts as no answer: the cached feed answers, untouched.
  s.server.set("/news.json", ok(std::string(news::kMaxBytes + 1, ' ') + "x"));
  // The body is two bytes over the bound, which makes the fetch itself fail. That, unlike text
  // that does not parse, brings the cached feed back.
  auto offline = news::fetch_news(s.service, "0.4.5", {});
  EXPECT_TRUE(offline.from_cache);
  EXPECT_EQ(offline.fetched_at, cached_at);
  EXPECT_EQ(ids(offline.items), std::vector<std::string>{"kept"});
  EXPECT_EQ(net_cache::read_cache(news::kCacheName)->raw, good);

  // A readable feed of another schema replaces the cache and shows nothing.
  s.server.set("/news.json", ok(feed({item("kept")}, 2)));
  // The item is the same as in the good feed, so the schema number alone is what hides it.
  EXPECT_TRUE(news::fetch_news(s.service, "0.4.5", {}).items.empty());
  s.server.set("/news.json", FeedServer::Answer{.status = 500});
  // The failed fetch now falls back to the cache. Getting nothing instead of the earlier item
  // proves that the feed with schema 2 took its place.
  EXPECT_TRUE(news::fetch_news(s.service, "0.4.5", {}).items.empty());
}

TEST(FetchNews, OfflineWithoutACacheAnswersNothing) {
  testsupport::AppFolder app(news::kCacheName);
  FeedServer server;
  // The server has no news to give and the folder holds no cache. The reply still counts as
  // cached, with a fetch time of 0, and no error reaches the caller.
  const auto reply = news::fetch_news({server.base(), std::nullopt}, "0.4.5", {});
  EXPECT_EQ(nlohmann::ordered_json(reply).dump(), R"({"items":[],"from_cache":true,"fetched_at":0.0})");
}

// The entries differ on purpose: a state in capitals, an empty state, a source without https, and
// a provider named google that no test asks for under that name.
std::string status_feed(json schema = 1) {
  json providers = json::object();
  auto entry = [](std::string realtime, json batch, std::string source) {
    return json{{"checked_at", "2024-05-01T12:00:00Z"}, {"source", std::move(source)}, {"realtime", std::move(realtime)},
                {"batch", std::move(batch)},           {"combined", false},             {"readable", true}};
  };
  providers["openrouter"] = entry("operational", nullptr, "https://status.openrouter.ai");
  providers["anthropic"] = entry("Operational", "outage", "http://status.anthropic.com");
  providers["google"] = entry("operational", nullptr, "https://status.cloud.google.com");
  providers["deepseek"] = entry("", "degraded", "https://status.deepseek.com");
  json doc{{"generated_at", "2024-05-01T12:05:00Z"}, {"providers", providers}};
  if (!schema.is_null()) doc["schema"] = schema;
  return doc.dump();
}

TEST(FetchProviderStatus, KeyedProvidersSortedWithSaneStatesAndHttpsSources) {
  testsupport::AppFolder app(provider_status::kCacheName);
  FeedServer server;
  server.set("/status.json", ok(status_feed()));
  // The names are asked for out of order and the reply is sorted. gemini has no entry under that
  // name, so it is left out and the google entry does not stand in for it.
  const auto reply = provider_status::fetch_provider_status({server.base(), std::nullopt}, "0.4.5",
                                                            {"openrouter", "gemini", "deepseek", "anthropic"});
  const auto j = nlohmann::ordered_json(reply);
  // Providers come as a list of name and status pairs. States that are not recognised, here
  // Operational and the empty text, become unknown, and a source that is not https becomes empty.
  // An absent incident is given as null.
  EXPECT_EQ(j["providers"].dump(),
            R"([["anthropic",{"checked_at":"2024-05-01T12:00:00Z","source":"","realtime":"unknown","batch":"outage",)"
            R"("combined":false,"readable":true,"incident":null}],)"
            R"(["deepseek",{"checked_at":"2024-05-01T12:00:00Z","source":"https://status.deepseek.com",)"
            R"("realtime":"unknown","batch":"degraded","combined":false,"readable":true,"incident":null}],)"
            R"(["openrouter",{"checked_at":"2024-05-01T12:00:00Z","source":"https://status.openrouter.ai",)"
            R"("realtime":"operational","batch":null,"combined":false,"readable":true,"incident":null}]])");
  EXPECT_EQ(j["generated_at"], "2024-05-01T12:05:00Z");
  EXPECT_EQ(j["from_cache"], false);
  // The cache holds the feed as received, with the original states and sources, so the clean-up
  // has to be done again on each read.
  EXPECT_EQ(net_cache::read_cache(provider_status::kCacheName)->raw, status_feed());
}

TEST(FetchProviderStatus, AnUnusableFreshFeedKeepsTheCachedOne) {
  testsupport::AppFolder app(provider_status::kCacheName);
  FeedServer server;
  const feeds::Service service{server.base(), std::nullopt};
  // No keys: an empty list, and the feed is still cached.
  server.set("/status.json", ok(status_feed()));
  const auto none = provider_status::fetch_provider_status(service, "0.4.5", {});
  EXPECT_TRUE(none.providers.empty());
  EXPECT_FALSE(none.from_cache);

  // The damaged entry is anthropic's while the reply below asks for openrouter, so one bad entry
  // spoils the feed for all providers.
  json lacking = json::parse(status_feed());
  lacking["providers"]["anthropic"].erase("checked_at");
  // These are an unknown schema, a missing field and a list where an object belongs. In each case
  // the earlier feed is shown and stays cached, whereas the news fetch shows nothing for a broken
  // feed and lets another schema replace its cache.
  for (const std::string& text : {status_feed(2), lacking.dump(), std::string("[]")}) {
    server.set("/status.json", ok(text));
    const auto reply = provider_status::fetch_provider_status(service, "0.4.5", {"openrouter"});
    EXPECT_TRUE(reply.from_cache) << text;
    ASSERT_EQ(reply.providers.size(), 1u) << text;
    EXPECT_EQ(reply.providers[0].first, "openrouter");
    EXPECT_EQ(net_cache::read_cache(provider_status::kCacheName)->raw, status_feed()) << text;
  }
}

}  // namespace
