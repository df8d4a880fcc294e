// The article pile and web articles against a fixture web server on loopback: saved
// pages read for their article alone, only http(s) followed, pictures carried or marked,
// and a pile bound into one valid book with nothing active in it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/epubcheck.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::TempDir;

// A 1×1 PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// A name that does not open gives an empty string, not an error, so a misspelt page is served
// empty and shows up only when the article checks fail. Binary mode keeps the saved bytes as they
// are.
std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(TARNO_SOURCE_DIR) / "tests/fixtures/articles" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The saved pages, a picture, and redirects, served on loopback.
struct Site {
  httplib::Server server;
  int port = 0;
  // Runs the server through `this`, so it starts last in the constructor, once the routes and the
  // port are set.
  std::thread thread;

  Site() {
    // `page` is captured by value because the handler runs long after the loop variable is gone;
    // the pointer stays good since it points at a string literal.
    for (const char* page : {"blog.html", "news_comments.html", "cookie_banner.html"})
      server.Get(fmt::format("/{}", page), [page](const httplib::Request&, httplib::Response& r) {
        r.set_content(fixture(page), "text/html; charset=utf-8");
      });
    const auto picture = [](const httplib::Request&, httplib::Response& r) { r.set_content(kPng, "image/png"); };
    server.Get("/pics/heron.png", picture);
    server.Get("/pics/brot.png", picture);
    // The two redirects test different things: this one leads from an allowed scheme to a
    // forbidden one, while `/to-blog` shows which address is reported after a redirect that is
    // followed.
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
    server.Get("/to-blog", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/blog.html"); });
    // Binding happens here and not in the thread, so `port` is set before the constructor returns
    // and `url` can be called at once. The system picks a free port, which lets several sites run
    // side by side.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Site() {
    // The thread sits in `listen_after_bind` until the server is stopped, so joining first would
    // wait forever.
    server.stop();
    thread.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
};

// Members are initialised in the order they are declared, and each builds on the one before:
// `data` needs `dir`, and `env` needs `data`. Nothing of the pile is kept here, so whatever one
// run knows of an earlier one comes from disk.
struct Engine {
  TempDir dir;
  fs::path data = dir.path() / "data";
  testsupport::Env env = testsupport::engine_env(data / "state.db");
  Engine() { fs::create_directories(data); }

  // Only the printed output counts: a refusal is read from `ok` and `error` in the reply. Output
  // that is not a single JSON document makes `parse` throw, which fails the test.
  json run(const std::vector<std::string>& args) const {
    const auto r = testsupport::run_one_shot(args, env);
    return json::parse(r.out);
  }
  // Staged files land in `dir`, beside `data` and not in it, so test input never mixes with what
  // the engine stores.
  fs::path stage(const std::string& name, const std::string& text) const {
    const fs::path p = dir.path() / name;
    testsupport::write_file(p, text);
    return p;
  }
  // The markup travels in a file and the options follow its path: `{"--no-pictures"}` runs `pile
  // compose <dir>/paste.html --no-pictures`.
  json compose(const std::string& html, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"pile", "compose", stage("paste.html", html).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
};

// An archive that does not open gives an empty list, so the caller's `Contains` check fails with a
// readable message.
std::vector<std::string> entry_names(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  return zip ? zip->names() : std::vector<std::string>{};
}

// Joins the text of every `.xhtml` entry so that one search covers the whole book; an entry that
// cannot be read adds nothing.
std::string all_chapters(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  std::string text;
  for (const auto& name : zip->names())
    if (name.ends_with(".xhtml")) text += zip->read(name).value_or("");
  return text;
}

TEST(FetchArticle, SavedPagesGiveTheirArticleWithoutChromeCommentsOrBanners) {
  Site site;
  Engine engine;
  struct Case {
    // `kept` must appear in the returned html and `gone` must not. The author is matched as a
    // substring, while title and language must be equal.
    std::string page, title, author, language, kept, gone;
  };
  const Case cases[] = {
      {"/blog.html", "A walk by the river", "Ann Writer", "en", "herons, of course", "cheap watches"},
      {"/news_comments.html", "Town council approves new bridge over the Wensum", "Priya Natarajan", "en-GB",
       "two new trees for every one removed", "potholes on Mill Lane first"},
      {"/cookie_banner.html", "Sauerteig für Anfänger", "Jonas Becker", "de", "gedehnt und gefaltet",
       "Alle akzeptieren"},
  };
  for (const Case& c : cases) {
    const json reply = engine.run({"fetch-article", site.url(c.page)});
    // A failed fetch stops the test here, because the lines below read members that need not exist
    // in a refusal.
    ASSERT_TRUE(reply["ok"]) << c.page << ": " << reply.dump();
    EXPECT_EQ(reply["title"], c.title) << c.page;
    EXPECT_THAT(reply["author"].get<std::string>(), testing::HasSubstr(c.author)) << c.page;
    EXPECT_EQ(reply["language"], c.language) << c.page;
    EXPECT_EQ(reply["url"], site.url(c.page));
    const std::string html = reply["html"];
    EXPECT_THAT(html, testing::HasSubstr(c.kept)) << c.page;
    // An empty html would pass this check and the next, so they mean something only together with
    // the `kept` check above.
    EXPECT_THAT(html, testing::Not(testing::HasSubstr(c.gone))) << c.page;
    EXPECT_THAT(html, testing::Not(testing::HasSubstr("<script"))) << c.page;
    // A floor, not an exact count: it catches an extraction that returns just a fragment around
    // the `kept` phrase.
    EXPECT_GT(reply["words"].get<int>(), 60) << c.page;
  }
  // Relative picture addresses come back absolute, against the page finally read.
  const json blog = engine.run({"fetch-article", site.url("/to-blog")});
  ASSERT_TRUE(blog["ok"]) << blog.dump();
  // The request went to `/to-blog`, so the reply must name the page reached in the end and not the
  // address asked for.
  EXPECT_EQ(blog["url"], site.url("/blog.html"));
  EXPECT_EQ(blog["pictures"], 1);
  EXPECT_THAT(blog["html"].get<std::string>(), testing::HasSubstr(site.url("/pics/heron.png")));
}

TEST(FetchArticle, OnlyHttpAndHttpsAreRead) {
  Site site;
  Engine engine;
  // Each address is paired with its whole error text. The scheme is tested both as typed and as
  // reached through `/to-file`, so a check on the first address alone would fail here. The last
  // row has an allowed scheme and shows an ordinary HTTP failure.
  const std::pair<std::string, std::string> cases[] = {
      {"file:///etc/passwd", "only http and https addresses can be read, not \"file:\""},
      {fmt::format("ftp://127.0.0.1:{}/x", site.port), "only http and https addresses can be read, not \"ftp:\""},
      {site.url("/to-file"), "only http and https addresses can be read, not \"file:\""},
      {"javascript:alert(1)", "only http and https addresses can be read, not \"javascript:\""},
      {site.url("/missing.html"), fmt::format("\"{}\" answered HTTP 404", site.url("/missing.html"))},
  };
  for (const auto& [url, error] : cases) {
    const json reply = engine.run({"fetch-article", url});
    EXPECT_EQ(reply["ok"], false) << url;
    EXPECT_EQ(reply["error"], error) << url;
  }
}

TEST(Pile, ArticlesComposeOrderAndBindIntoOneValidBookWithKeptChaptersMarked) {
  // The checker is needed only near the end, but a missing jar stops the test before any work,
  // with a hint on how to get it.
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  Site site;
  Engine engine;
  // A page read and composed, as the Collect tab does: its own pictures are carried.
  const json blog = engine.run({"fetch-article", site.url("/blog.html")});
  ASSERT_TRUE(blog["ok"]) << blog.dump();
  // The json values become strings in this list, which throws for a member that is not a string;
  // the assertion above has to come first.
  json one = engine.compose(blog["html"], {"--title", blog["title"], "--author", blog["author"], "--source-url",
                                           blog["url"]});
  ASSERT_TRUE(one["ok"]) << one.dump();
  EXPECT_EQ(one["added"]["title"], "A walk by the river");
  EXPECT_EQ(one["added"]["missing_pictures"], 0);
  const json article = one["pile"][0];
  // The origin is `paste` although the html was fetched: `compose` is handed only markup and
  // options.
  EXPECT_EQ(article["origin"], "paste");
  EXPECT_EQ(article["source_url"], site.url("/blog.html"));
  // The language was not among the options passed, so `compose` has to supply it.
  EXPECT_EQ(article["language"], "en");
  EXPECT_EQ(fs::path(article["root"].get<std::string>()).parent_path(), engine.data / "clippings");
  EXPECT_THAT(entry_names(fs::path(article["root"].get<std::string>()) / "source.epub"),
              testing::Contains("OEBPS/images/picture0001.png"));

  // Pasted markup with active content and a picture at this computer that the user never named.
  json two = engine.compose(
      "<h2>Notes</h2><p onclick=\"steal()\">Plain words about the river and the mill, written down for later, "
      "with a <a href=\"javascript:alert(1)\">bad link</a> and a <a href=\"https://example.org/\">good one</a>.</p>"
      "<script>alert(1)</script><iframe src=\"https://example.org/\"></iframe>"
      "<p><img src=\"" + site.url("/pics/heron.png") + "\" alt=\"heron\"></p>");
  ASSERT_TRUE(two["ok"]) << two.dump();
  // `one` carried this same picture from the same server. Here no `--source-url` names that host,
  // so the picture is counted as missing and leaves a marker, which is looked for in the bound
  // book below.
  EXPECT_EQ(two["added"]["missing_pictures"], 1);
  EXPECT_THAT(two["added"]["warnings"], testing::SizeIs(1));

  const json cookie = engine.run({"fetch-article", site.url("/cookie_banner.html")});
  json three = engine.compose(cookie["html"], {"--title", cookie["title"], "--source-url", cookie["url"], "--no-pictures"});
  ASSERT_TRUE(three["ok"]) << three.dump();
  EXPECT_EQ(three["added"]["missing_pictures"], 1) << "pictures off leaves a marker";
  EXPECT_EQ(three["pile"][2]["title"], "Sauerteig für Anfänger");

  std::vector<std::string> ids;
  // New articles join at the end, so `ids` holds the blog, the pasted notes and the German page,
  // in that order. The rest of the test refers to them by these indexes.
  for (const json& a : three["pile"]) ids.push_back(a["id"]);
  ASSERT_EQ(ids.size(), 3u);
  json renamed = engine.run({"pile", "rename", ids[1], "--title", "River notes"});
  EXPECT_EQ(renamed["pile"][1]["title"], "River notes");
  json ordered = engine.run({"pile", "order", ids[1], ids[0], ids[2]});
  EXPECT_EQ(ordered["pile"][0]["id"], ids[1]);
  // An order must name the whole pile: two ids out of three are refused.
  EXPECT_EQ(engine.run({"pile", "order", ids[0], ids[1]})["ok"], false);
  json kept = engine.run({"pile", "keep", "on", ids[2]});
  EXPECT_EQ(kept["pile"][2]["keep_original"], true);
  // The staged name says `.jpg` but the bytes are a PNG, and the stored cover is `cover.png`: the
  // type is taken from the content, not from the name.
  const json cover = engine.run({"pile", "cover", engine.stage("cover.jpg", kPng).string()});
  ASSERT_TRUE(cover["ok"]) << cover.dump();
  EXPECT_EQ(cover["cover"], (engine.data / "clippings/cover.png").string());

  // Entry names follow the order given here, so the notes become `c001`, the blog `c002` and the
  // kept German page `a003`, with `a` in place of `c` as its mark.
  const json bound = engine.run({"pile", "bind", ids[1], ids[0], ids[2], "--title", "River book"});
  ASSERT_TRUE(bound["ok"]) << bound.dump();
  const fs::path epub = bound["epub_path"].get<std::string>();
  EXPECT_EQ(epub.parent_path(), fs::path(bound["preview_root"].get<std::string>()));
  EXPECT_EQ(epub.parent_path().parent_path(), engine.data / "bound");
  EXPECT_EQ(epub.filename(), "source.epub");
  EXPECT_EQ(bound["chapters"], 3);
  EXPECT_EQ(bound["title"], "River book");
  EXPECT_FALSE(bound["pile"][0]["bound_at"].get<std::string>().empty());
  EXPECT_THAT(testsupport::checker_errors(epub, engine.dir.path() / "report.json"), testing::IsEmpty());
  const auto names = entry_names(epub);
  EXPECT_THAT(names, testing::Contains("OEBPS/text/c001_01.xhtml"));
  EXPECT_THAT(names, testing::Contains("OEBPS/text/c002_01.xhtml"));
  EXPECT_THAT(names, testing::Contains("OEBPS/text/a003_01.xhtml")) << "the kept article's chapters are marked";
  // In its own EPUB this picture was `picture0001.png`; bound as second article it takes the
  // prefix `c002`, which keeps pictures of different articles from sharing a name.
  EXPECT_THAT(names, testing::Contains("OEBPS/images/c002_0001.png")) << "the blog's picture is carried";
  EXPECT_THAT(names, testing::Contains("OEBPS/images/cover.png"));
  const std::string text = all_chapters(epub);
  // All four come from the markup pasted as `two`, and they are searched for in every chapter.
  for (const char* active : {"<script", "onclick", "javascript:", "<iframe"})
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(active))) << active;
  // Only the bad address may go: the ordinary link from the same paragraph has to survive.
  EXPECT_THAT(text, testing::HasSubstr("https://example.org/"));
  EXPECT_THAT(text, testing::HasSubstr("[picture: heron]"));

  // The pile outlives the run; removing an article removes its folder.
  const json removed = engine.run({"pile", "remove", ids[0]});
  EXPECT_EQ(removed["pile"].size(), 2u);
  EXPECT_FALSE(fs::exists(engine.data / "clippings" / ids[0]));
  // A fresh run lists the pile, so the removal must have been stored and not merely reported.
  EXPECT_EQ(engine.run({"pile", "list"})["pile"].size(), 2u);
  EXPECT_EQ(engine.run({"pile", "uncover"})["cover"], nullptr);
  // This article was composed without a `--source-url`, so a refresh must not depend on one.
  EXPECT_EQ(engine.run({"pile", "refresh", ids[1]})["ok"], true);
}

TEST(Pile, TextFilesMarkdownAndEpubsJoinThePile) {
  Engine engine;
  const json rendered = engine.run({"pile", "render", engine.stage("p.md", "# Title\n\n- one\n- **two**\n").string()});
  ASSERT_TRUE(rendered["ok"]) << rendered.dump();
  EXPECT_THAT(rendered["html"].get<std::string>(), testing::HasSubstr("<h1>Title</h1>"));
  EXPECT_THAT(rendered["html"].get<std::string>(), testing::HasSubstr("<strong>two</strong>"));

  const json md = engine.run({"pile", "add-text", engine.stage("walk.md", "# A walk\n\nWe walked *far* today.\n").string()});
  ASSERT_TRUE(md["ok"]) << md.dump();
  EXPECT_EQ(md["added"]["title"], "A walk");
  // Index 0 also shows that the `render` above put nothing on the pile.
  EXPECT_EQ(md["pile"][0]["origin"], "text");
  const json txt = engine.run({"pile", "add-text", engine.stage("notes.txt", "First <line>.\n\nSecond one.\n").string()});
  ASSERT_TRUE(txt["ok"]) << txt.dump();
  // Plain text has no heading to take a title from, so the file name without its ending serves;
  // the Markdown file took its first heading.
  EXPECT_EQ(txt["added"]["title"], "notes");
  // `First`, `<line>.`, `Second` and `one.` make four, and the title `notes` makes five. Had the
  // angle brackets been read as a tag, the count would be 4.
  EXPECT_EQ(txt["added"]["words"], 5) << "four words under the heading the file's name gives";

  // The EPUB added is the one the pile made for the Markdown article, so the same title now stands
  // in the pile twice and is not refused as a duplicate.
  const json epub = engine.run({"pile", "add", md["pile"][0]["root"].get<std::string>() + "/source.epub"});
  ASSERT_TRUE(epub["ok"]) << epub.dump();
  EXPECT_EQ(epub["pile"][2]["origin"], "epub");
  EXPECT_EQ(epub["added"]["title"], "A walk");

  // Errors are compared by their beginning, since the first goes on with a reason after the colon.
  // `bind` without ids is refused although three articles are waiting, and actions are
  // case-sensitive, so `Bind` is unknown.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"pile", "add", engine.stage("x.epub", "not a zip").string()}, "that file cannot be read as an EPUB: "},
      {{"pile", "add-text", engine.stage("x.pdf", "%PDF").string()}, "only Markdown and text files can be added"},
      {{"pile", "rename", "../../etc", "--title", "x"}, "there is no article \"../../etc\" in the pile"},
      {{"pile", "keep", "maybe"}, "keep needs on or off, not \"maybe\""},
      {{"pile", "cover", engine.stage("c.jpg", "GIF89a....").string()}, "that picture is not a JPEG, PNG or WebP file"},
      {{"pile", "bind"}, "there is nothing to bind"},
      {{"pile", "Bind"}, "unknown pile action \"Bind\""},
  };
  for (const auto& [args, error] : refusals) {
    const json reply = engine.run(args);
    EXPECT_EQ(reply["ok"], false) << args[1];
    EXPECT_THAT(reply["error"].get<std::string>(), testing::StartsWith(error)) << args[1];
  }
}

}  // namespace
