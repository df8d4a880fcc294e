/*
 * Checks how a table of Brotli-compressed files is turned into responses: which file answers a
 * URI, its content type, and the Content-Security-Policy sent with pages. Plain bodies go into a
 * Fixture, which compresses and owns them and hands out a table whose entries point into its own
 * storage, so it has to outlive every use of that table. Most tests then run a list of cases
 * through assets::serve and compare status, body, type and headers; the last two call
 * assets::lookup and assets::hashes_for directly. Where cases run in a loop, SCOPED_TRACE names
 * the input that failed.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "config/app_config.hpp"

namespace {

// Compresses in one shot. `size` goes in as the capacity of the buffer and comes back as the
// number of bytes written, hence the resize at the end; without it the stream would carry trailing
// zero bytes.
std::string brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // EXPECT rather than ASSERT: a fatal assertion needs a function returning void.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

constexpr std::string_view kPage = "<!doctype html><html><head><title>Tarno</title></head><body></body></html>";
constexpr std::string_view kScript = "export const answer = 42;\n";
constexpr std::string_view kScriptKey = "/assets/index-AbC12345.js";
// Has the shape of a CSP hash source but is not computed from kScript; the tests only follow it
// into the header. Its 53 characters are two quotes, the 7 of "sha256-" and 44 of base64.
constexpr std::string_view kScriptHash = "'sha256-0123456789abcdefghijklmnopqrstuvwxyzABCDEFG='";
// The length is explicit because the data holds NUL bytes: measured as a C string it would end
// after "wOF2". 4 + 4 + 11 characters make 19.
constexpr std::string_view kWoff2{"wOF2\x00\x01\x00\x00 font bytes", 19};

// A table built from plain bodies; a body given as `corrupt` is stored as-is (not Brotli).
class Fixture {
 public:
  struct File {
    std::string key;
    std::string body;
    bool corrupt = false;
  };

  explicit Fixture(std::vector<File> files, std::vector<assets::Hash> global = {},
                   std::vector<assets::PageHashes> pages = {})
      : files_(std::move(files)), global_(std::move(global)), pages_(std::move(pages)) {
    // Entries keep raw pointers to the stored strings' bytes. Growing the vector would move the
    // strings, and a short one holds its characters inside the object, so its pointer would
    // dangle. Reserving room for all files up front rules out reallocation.
    stored_.reserve(files_.size());
    // Walks the member, not the constructor argument, which has been moved from by now.
    for (const File& file : files_) {
      stored_.push_back(file.corrupt ? file.body : brotli(file.body));
      entries_.push_back({file.key, reinterpret_cast<const unsigned char*>(stored_.back().data()), stored_.back().size()});
    }
  }

  // Entries point into the members: the fixture stays where it was built.
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  assets::Table table() const { return {entries_, global_, pages_}; }

 private:
  std::vector<File> files_;
  std::vector<std::string> stored_;
  std::vector<assets::Entry> entries_;
  std::vector<assets::Hash> global_;
  std::vector<assets::PageHashes> pages_;
};

// Returning the fixture by value works although copying is deleted: the object is constructed
// directly in the caller's variable, so the pointers in its entries stay valid. The script hash is
// global, and index.html has an empty list of its own, so all pages here end up with the same
// policy.
Fixture site() {
  return Fixture(
      {
          {"/index.html", std::string(kPage)},
          {std::string(kScriptKey), std::string(kScript)},
          {"/assets/index-AbC12345.css", "body { margin: 0 }"},
          {"/assets/de-Xy_z-123.json", R"({"common.appName":"Tarno"})"},
          {"/assets/fr-Broken12.json", "this is no brotli stream", true},
          {"/assets/Font-latin-AAAA1111.woff2", std::string(kWoff2)},
          {"/assets/logo-BBBB2222.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
          {"/assets/blob-CCCC3333.bin", "\x01\x02"},
          {"/assets/icon-DDDD4444.svg", "<!-- icon --> <svg/>"},
          {"/assets/lib-EEEE5555.js", "<!-- old --> let a = 1;"},
          {"/assets/sheet-FFFF6666.css", "<!-- x --> body {}"},
          {"/help.html", "<html><body>help</body></html>"},
          {"/guide/index.html", "<html><body>guide</body></html>"},
      },
      {{assets::HashKind::Script, kScriptHash}}, {{"/index.html", {}}});
}

// Builds the expected policy from the configured one by putting the hash straight after 'self' in
// script-src. This relies on the configured text containing exactly "script-src 'self'"; otherwise
// the replacement changes nothing and the result lacks the hash.
std::string configured_with_hash() {
  return std::regex_replace(config::content_security_policy(), std::regex("script-src 'self'"),
                            "script-src 'self' " + std::string(kScriptHash));
}

// Allows lookup by name. A name that occurs twice collapses into one entry, the first.
std::map<std::string, std::string> header_map(const assets::Response& response) {
  return {response.headers.begin(), response.headers.end()};
}

TEST(AssetsServe, AnswersEachRequestWithTheRightFileTypeAndPolicy) {
  const Fixture fixture = site();
  const std::string page_policy = configured_with_hash();
  struct Case {
    std::string uri;
    std::string body;
    std::string type;
    std::string policy;  // empty: no policy header
  };
  // Query and fragment are cut at whichever of ? and # comes first, and percent escapes are
  // decoded before the lookup: %69ndex and %2Ejs become index and .js. A path that matches
  // nothing, such as /library/book/42, gets index.html with status 200. The same holds for a file
  // whose stored body does not decompress, as with fr-Broken12.json.
  const std::vector<Case> cases{
      {"tarno://localhost/index.html", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost/", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost/library/book/42", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost/assets/index-AbC12345.js?x#y", std::string(kScript), "text/javascript", ""},
      {"tarno://localhost/assets/index-AbC12345.js#y?x", std::string(kScript), "text/javascript", ""},
      {"tarno://localhost/assets/%69ndex-AbC12345%2Ejs", std::string(kScript), "text/javascript", ""},
      {"tarno://localhost/assets/index-AbC12345.css", "body { margin: 0 }", "text/css", ""},
      {"tarno://localhost/assets/de-Xy_z-123.json", R"({"common.appName":"Tarno"})", "application/json", ""},
      {"tarno://localhost/assets/fr-Broken12.json", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost/assets/nl-Missing1.json", std::string(kPage), "text/html", page_policy},
      {"tarno://localhost/assets/Font-latin-AAAA1111.woff2", std::string(kWoff2), "font/woff2", ""},
      {"tarno://localhost/assets/logo-BBBB2222.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml",
       ""},
      {"tarno://localhost/assets/blob-CCCC3333.bin", "\x01\x02", "application/octet-stream", ""},
      // A comment first is no page: only names that may hold one are sniffed.
      {"tarno://localhost/assets/icon-DDDD4444.svg", "<!-- icon --> <svg/>", "image/svg+xml", ""},
      {"tarno://localhost/assets/lib-EEEE5555.js", "<!-- old --> let a = 1;", "text/javascript", ""},
      {"tarno://localhost/assets/sheet-FFFF6666.css", "<!-- x --> body {}", "text/css", ""},
      // Fallbacks: the path with ".html", then with "/index.html". Pages other than
      // index.html carry only the global hashes.
      {"tarno://localhost/help", "<html><body>help</body></html>", "text/html", page_policy},
      {"tarno://localhost/guide/", "<html><body>guide</body></html>", "text/html", page_policy},
      // Without an origin the target is the path itself, as a loopback server sees it.
      {"/assets/index-AbC12345.js?v=2", std::string(kScript), "text/javascript", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The origin has to match the form of the URI: the custom scheme needs it stripped, a bare
    // path has none.
    const std::string origin = c.uri.starts_with("tarno:") ? std::string(config::kOrigin) : "";
    const assets::Response response =
        assets::serve(fixture.table(), c.uri, origin, config::content_security_policy());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.type);
    const auto headers = header_map(response);
    if (c.policy.empty()) {
      // Files that are not pages carry no extra headers at all; the type travels in its own field.
      EXPECT_TRUE(headers.empty());
    } else {
      EXPECT_EQ(headers.size(), 1u);
      EXPECT_EQ(headers.at("Content-Security-Policy"), c.policy);
    }
  }
}

TEST(AssetsServe, PolicyOfThePageDiffersFromTheConfiguredOneOnlyByTheScriptHash) {
  const Fixture fixture = site();
  const assets::Response response =
      assets::serve(fixture.table(), "tarno://localhost/", config::kOrigin, config::content_security_policy());
  const std::string policy = header_map(response).at("Content-Security-Policy");
  EXPECT_EQ(kScriptHash.size(), 53u);
  // The closing semicolon pins the hash as the last source of script-src, with nothing else added
  // behind it.
  EXPECT_NE(policy.find("script-src 'self' " + std::string(kScriptHash) + ";"), std::string::npos);
  // A directive that already lists 'self' must not receive it a second time.
  EXPECT_EQ(policy.find("'self' 'self'"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(AssetsServe, WithoutAPageEveryMissAnswers500NamingTheNormalisedPath) {
  // index.html stored damaged behaves like no index.html at all.
  const Fixture fixture({{"/index.html", "not brotli", true}, {std::string(kScriptKey), std::string(kScript)}});
  struct Case {
    std::string uri;
    std::string path;
  };
  // The reported path has lost the origin, one leading and one trailing slash, and query and
  // fragment, so "//twice/" leaves "/twice"; an empty path becomes index.html. Escapes are decoded
  // once, and malformed ones like %zz stay literal. Invalid UTF-8 turns into U+FFFD: FF and C3
  // give one each, while the cut-off sequence E2 82 gives a single one. A URI with a different
  // origin is not stripped and is treated as a path in full.
  const std::vector<Case> cases{
      {"tarno://localhost/", "index.html"},
      {"tarno://localhost/library/", "library"},
      {"tarno://localhost//twice/", "/twice"},
      {"tarno://localhost/a%20b?c=d#e", "a b"},
      {"tarno://localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"tarno://localhost/bad%FF%C3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tarno://localhost/cut%E2%82x", "cut\xEF\xBF\xBDx"},
      {"tarno://localhost/raw%zz%4", "raw%zz%4"},
      {"tarno://elsewhere/x", "tarno://elsewhere/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const assets::Response response =
        assets::serve(fixture.table(), c.uri, config::kOrigin, config::content_security_policy());
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "asset not found: " + c.path);
    EXPECT_TRUE(response.headers.empty());
  }
}

TEST(AssetsServe, NoncePlaceholdersBecomeFreshNoncesInThePageAndThePolicy) {
  const std::string page = "<html><script nonce=\"__TARNO_SCRIPT_NONCE__\">a()</script>"
                           "<script nonce=\"__TARNO_SCRIPT_NONCE__\">b()</script>"
                           "<style nonce=\"__TARNO_STYLE_NONCE__\">p{}</style></html>";
  const Fixture fixture({{"/index.html", page}});
  // script-src lacks 'self' here, so the expected header shows it being added ahead of the nonces,
  // while style-src already has it.
  const std::string configured = "default-src 'none'; script-src https://cdn.example; style-src 'self'";

  const assets::Response first = assets::serve(fixture.table(), "/", "", configured);
  // The raw string needs its own delimiter because the pattern contains )" and would otherwise end
  // there.
  const std::regex nonce_attr(R"re(nonce="(\d+)")re");
  std::vector<std::string> nonces;
  for (std::sregex_iterator it(first.body.begin(), first.body.end(), nonce_attr), end; it != end; ++it) {
    nonces.push_back((*it)[1]);
  }
  // Fatal on purpose, as the checks below index the vector. Document order makes the first two
  // script nonces and the third the style nonce.
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(header_map(first).at("Content-Security-Policy"),
            "default-src 'none'; script-src https://cdn.example 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] +
                "'; style-src 'self' 'nonce-" + nonces[2] + "'");

  // Serving the same page again must draw new nonces, so the first one may not reappear.
  const assets::Response second = assets::serve(fixture.table(), "/", "", configured);
  EXPECT_EQ(second.body.find(nonces[0]), std::string::npos);
}

TEST(AssetsServe, HashesGoToTheirDirectivesAndAMissingDirectiveIsAdded) {
  // The style hash is listed first to show that the kind, not the position, selects the directive.
  const std::vector<assets::Hash> page_hashes{{assets::HashKind::Style, "'sha256-style'"},
                                              {assets::HashKind::Script, "'sha256-inline'"}};
  const Fixture fixture({{"/index.html", std::string(kPage)}}, {{assets::HashKind::Script, "'sha256-global'"}},
                        {{"/index.html", page_hashes}});
  struct Case {
    std::string configured;
    std::string served;
  };
  // Missing directives are appended starting with 'self', and default-src stays as it is. Existing
  // ones keep their sources in order and gain global hashes before the page's own, with spacing
  // around semicolons normalised. An empty configured policy yields no header, even though hashes
  // exist.
  const std::vector<Case> cases{
      {"default-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-inline'; style-src 'self' 'sha256-style'"},
      {"script-src 'self' ;  style-src 'unsafe-inline' 'self'",
       "script-src 'self' 'sha256-global' 'sha256-inline'; style-src 'unsafe-inline' 'self' 'sha256-style'"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    const assets::Response response = assets::serve(fixture.table(), "/", "", c.configured);
    EXPECT_EQ(response.status, 200);
    const auto headers = header_map(response);
    if (c.served.empty()) {
      EXPECT_TRUE(headers.empty());
    } else {
      EXPECT_EQ(headers.at("Content-Security-Policy"), c.served);
    }
  }
}

TEST(AssetsLookup, ExactKeysOnlyAndDamagedBodiesCountAsMissing) {
  // Dropping the last two bytes leaves a stream that starts validly but never finishes. It is
  // stored with the corrupt flag so that the fixture does not compress it again, as is the
  // complete stream followed by junk below.
  std::string truncated = brotli(std::string(4000, 'x') + "tail");
  truncated.resize(truncated.size() - 2);
  const Fixture fixture({
      {"/index.html", std::string(kPage)},
      {"/empty.txt", ""},
      {"/truncated.txt", truncated, true},
      {"/trailing.txt", brotli("body") + "junk", true},
  });
  const assets::Table table = fixture.table();
  struct Case {
    std::string key;
    std::optional<std::string> body;
  };
  // An empty file is found and yields an empty string, distinct from nullopt for a miss. Unlike
  // serve, lookup neither adds a leading slash nor falls back to another file, and case matters.
  const std::vector<Case> cases{
      {"/index.html", std::string(kPage)},
      {"/empty.txt", ""},
      {"index.html", std::nullopt},
      {"/INDEX.HTML", std::nullopt},
      {"/truncated.txt", std::nullopt},
      {"/trailing.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets::lookup(table, c.key), c.body);
  }
}

TEST(AssetsLookup, HashesForAPageAreTheGlobalOnesThenItsOwn) {
  const std::vector<assets::Hash> own{{assets::HashKind::Style, "'sha256-own'"}};
  const Fixture fixture({}, {{assets::HashKind::Script, "'sha256-global'"}}, {{"/index.html", own}});
  // Reduces the hashes to their source strings in the order returned, so one comparison covers
  // both content and order.
  const auto sources = [&](std::string_view key) {
    std::vector<std::string_view> out;
    for (const assets::Hash& hash : assets::hashes_for(fixture.table(), key)) out.push_back(hash.source);
    return out;
  };
  EXPECT_EQ(sources("/index.html"), (std::vector<std::string_view>{"'sha256-global'", "'sha256-own'"}));
  // A page without an entry of its own still gets the global hashes.
  EXPECT_EQ(sources("/help.html"), (std::vector<std::string_view>{"'sha256-global'"}));
}

}  // namespace
