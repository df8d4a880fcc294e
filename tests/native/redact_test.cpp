#include "redact/redact.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/secret_samples.hpp"

namespace {

using testsupport::key_formats;

std::string run(char c, std::size_t n) { return std::string(n, c); }

// Where keys turn up in provider errors, request dumps and shared logs.
struct Context {
  const char* where;
  const char* form;
  bool needs_shape;  // only a key with its own prefix can be told apart here
};
constexpr Context kContexts[] = {
    {"bearer header", "Authorization: Bearer {}", false},
    {"header, lower case", "authorization: bearer {}\r\n", false},
    {"api key header", "x-api-key: {}", false},
    {"google key header", "x-goog-api-key:{}", false},
    {"json member", R"({{"api_key": "{}", "model": "m"}})", false},
    {"json header dump", R"({{"headers": {{"Authorization": "Bearer {}"}}}})", false},
    {"query string, first", "POST https://host/v1beta/models/m:generateContent?key={}&alt=sse failed", false},
    {"query string, later", "GET https://host/v1/models?alt=json&key={} -> 403", false},
    {"access token query", "https://host/x?access_token={}", false},
    {"provider error text", "Incorrect API key provided: {}. You can find your key at", true},
    {"json error body", R"({{"error": {{"message": "invalid x-api-key {}"}}}})", true},
};

TEST(Redact, NoProviderKeySurvivesInAnyContext) {
  for (const auto& f : key_formats()) {
    for (const auto& c : kContexts) {
      if (c.needs_shape && !f.shaped) continue;
      const std::string text = fmt::format(fmt::runtime(c.form), f.key);
      const std::string out = redact::redact_with(text, {});
      // Neither the key nor its tail: a half-redacted key is still a leak.
      EXPECT_EQ(out.find(f.key.substr(f.key.size() - 10)), std::string::npos)
          << f.provider << " in " << c.where << ": " << out;
      EXPECT_NE(out.find("<API-KEY>"), std::string::npos) << f.provider << " in " << c.where;
    }
  }
}

TEST(Redact, StoredKeysAreFoundAnywhereWhateverTheirShape) {
  std::vector<std::string> stored;
  for (const auto& f : key_formats()) stored.push_back(f.key);
  for (const auto& f : key_formats()) {
    const std::string text = "upstream said: " + f.key + ", bye";
    EXPECT_EQ(redact::redact_with(text, stored), "upstream said: <API-KEY>, bye") << f.provider;
  }
}

TEST(Redact, ExactResults) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> stored;
    std::string expected;
  };
  const std::string token40 = run('t', 20) + run('9', 20);
  const std::vector<Case> cases = {
      {"mac home with a space", "open /Users/First Last/Books/a.epub", {}, "open /Users/<USER>/Books/a.epub"},
      {"linux home with spaces", "/home/Ann Marie Lee/x and /home/bob/y", {}, "/home/<USER>/x and /home/<USER>/y"},
      {"windows home, backslashes", R"(E:\Users\Jane Doe\Documents)", {}, R"(E:\Users\<USER>\Documents)"},
      {"windows home, lower-case drive and slashes", "c:/users/jane/x", {}, "c:/users/<USER>/x"},
      {"a path ending at the name is left", "cd /home/jane", {}, "cd /home/jane"},
      {"accented user name", "/home/Zoë Ångström/b", {}, "/home/<USER>/b"},
      {"bearer token of 40", "Authorization: Bearer " + token40, {}, "Authorization: <API-KEY>"},
      {"authorization value of 11 stays", "authorization=abcdefghijk", {}, "authorization=abcdefghijk"},
      {"api key name keeps its quote", R"("api-key" = "abcdefghijkl.mn")", {}, R"("api-key" = "<API-KEY>")"},
      {"stored key of 7 bytes is not searched", "key 1234567 here", {"1234567"}, "key 1234567 here"},
      {"stored key of 8 bytes is", "key 12345678 here", {"12345678"}, "key <API-KEY> here"},
      {"short sk- words stay", "ask-me and sk-short", {}, "ask-me and sk-short"},
      {"plain text is untouched", "Rate limited (HTTP 429), retrying in 4 s", {}, "Rate limited (HTTP 429), retrying in 4 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::redact_with(c.text, c.stored), c.expected) << c.what;
}

TEST(Redact, MalformedBytesDoNotHideAKey) {
  const std::string key = "sk-" + run('z', 30);
  const std::string text = std::string("bad \xff\xfe byte then ") + key;
  const std::vector<std::string> stored{key};
  const std::string out = redact::redact_with(text, stored);
  EXPECT_EQ(out.find(key.substr(10)), std::string::npos) << out;
  EXPECT_NE(out.find("<API-KEY>"), std::string::npos);
}

}  // namespace
