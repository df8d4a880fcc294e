// The download server's exchange without sockets: the request line, the answers'
// exact bytes, the page and the text functions.
#include "ereader/http.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using ereader::Route;
using ereader::Target;

// Headers play no part in the result. The table also fixes which check wins when a request is
// wrong in two ways.
TEST(EreaderRoute, ReadsOnlyTheRequestLine) {
  const std::string name = "My Book.epub";
  struct Case {
    std::string request;
    // The flag beside the target is true only for a HEAD whose target is served. A HEAD for an
    // unknown path has it false, so the 404 goes out with its body.
    Route expected;
  };
  // A path that cannot be decoded comes before a wrong method, so POST /%zz is a bad request, and
  // a wrong method comes before an unknown path, so DELETE /x is a 405. The query is cut off
  // before decoding, which lets /?a=%zz through. An unescaped space in the name gives the line one
  // part too many.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", {Target::page, false}},
      {"GET /index.html?x=1 HTTP/1.0\r\n\r\n", {Target::page, false}},
      {"GET /?a=%zz HTTP/1.1\n\n", {Target::page, false}},
      {"GET /cover HTTP/1.1\r\n\r\n", {Target::cover, false}},
      {"GET /My%20Book.epub HTTP/1.1\r\n\r\n", {Target::book, false}},
      {"GET /My Book.epub HTTP/1.1\r\n\r\n", {Target::bad_request, false}},
      {"HEAD /My%20Book.epub HTTP/1.1\r\n\r\n", {Target::book, true}},
      {"HEAD /nothing HTTP/1.1\r\n\r\n", {Target::not_found, false}},
      {"POST / HTTP/1.1\r\n\r\n", {Target::method_not_allowed, false}},
      {"DELETE /x HTTP/1.1\r\n\r\n", {Target::method_not_allowed, false}},
      {"GET My%20Book.epub HTTP/1.1\r\n\r\n", {Target::not_found, false}},
      {"GET / HTTP/2\r\n\r\n", {Target::bad_request, false}},
      {"GET /\r\n\r\n", {Target::bad_request, false}},
      {"GET /%4 HTTP/1.1\r\n\r\n", {Target::bad_request, false}},
      {"GET /%ff HTTP/1.1\r\n\r\n", {Target::bad_request, false}},
      {"", {Target::bad_request, false}},
      {"POST /%zz HTTP/1.1\r\n\r\n", {Target::bad_request, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(ereader::route(c.request, name), c.expected) << c.request;
}

TEST(EreaderText, NamesAndSizesTakeTheirExactForms) {
  struct Name {
    std::string file, encoded, disposition;
  };
  // The quoted filename is an ASCII fallback: a non-ASCII character, a quote or a backslash
  // becomes one underscore per character, not per byte, so the five letters of the first Russian
  // word give five. The filename* form carries the exact name percent-encoded, with the tilde left
  // as it is.
  const Name names[] = {
      {"Novel.epub", "Novel.epub", R"(attachment; filename="Novel.epub"; filename*=UTF-8''Novel.epub)"},
      {"Café au lait.epub", "Caf%C3%A9%20au%20lait.epub",
       R"(attachment; filename="Caf_ au lait.epub"; filename*=UTF-8''Caf%C3%A9%20au%20lait.epub)"},
      {"Война и мир.epub", "%D0%92%D0%BE%D0%B9%D0%BD%D0%B0%20%D0%B8%20%D0%BC%D0%B8%D1%80.epub",
       R"(attachment; filename="_____ _ ___.epub"; filename*=UTF-8''%D0%92%D0%BE%D0%B9%D0%BD%D0%B0%20%D0%B8%20%D0%BC%D0%B8%D1%80.epub)"},
      {R"(a"b\c~.epub)", "a%22b%5Cc~.epub", R"(attachment; filename="a_b_c~.epub"; filename*=UTF-8''a%22b%5Cc~.epub)"},
  };
  for (const Name& n : names) {
    EXPECT_EQ(ereader::percent_encode(n.file), n.encoded);
    EXPECT_EQ(ereader::percent_decode(n.encoded), n.file);
    EXPECT_EQ(ereader::content_disposition(n.file), n.disposition);
  }
  // A plus stays a plus, since this decodes paths and not form data, and lower-case hex digits are
  // accepted.
  EXPECT_EQ(ereader::percent_decode("a+b%2fc"), "a+b/c");
  // Decoding gives nothing rather than a partial name, both for a percent sign without two hex
  // digits and for a result that is not UTF-8.
  EXPECT_EQ(ereader::percent_decode("50%"), std::nullopt);
  EXPECT_EQ(ereader::percent_decode("%C3"), std::nullopt) << "not UTF-8";

  // Sizes below 1048576 bytes are rounded up to whole kB, so 1025 gives 2 and 1048575 gives 1024
  // kB. From there on the unit is MB with one decimal: 1572864 / 1048576 = 1.5.
  const std::pair<std::uint64_t, std::string> sizes[] = {
      {0, "0 kB"}, {1, "1 kB"}, {1024, "1 kB"}, {1025, "2 kB"}, {1048575, "1024 kB"},
      {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(ereader::size_text(bytes), text) << bytes;

  // Only the extension counts, in either case; an unknown or absent one falls back to the general
  // binary type.
  const std::pair<std::string, std::string> pictures[] = {
      {"c.JPG", "image/jpeg"}, {"c.jpeg", "image/jpeg"}, {"c.png", "image/png"}, {"c.gif", "image/gif"},
      {"c.webp", "image/webp"}, {"c.svg", "image/svg+xml"}, {"c.tiff", "application/octet-stream"},
      {"cover", "application/octet-stream"}};
  for (const auto& [file, type] : pictures) EXPECT_EQ(ereader::picture_type(file), type) << file;
}

// The page is compared byte for byte, so a change to the style or a line break in the template has
// to be made here as well.
TEST(EreaderPage, FollowsTheTemplateWithEveryTextEscaped) {
  // Title, author and file name carry characters with a meaning in HTML. The path does too, but it
  // is not expected to appear on the page.
  ereader::Served served{.path = "/x/<b>.epub",
                         .file_name = "Tom & Jerry's.epub",
                         .title = "Tom & <Jerry>",
                         .author = "A \"B\"",
                         .page = {"Send to e-reader", "Download", "Close the browser"},
                         .cover = std::filesystem::path("/x/cover.jpg"),
                         .size = 2048};
  // The file name is written in two ways: percent-encoded in href, where the apostrophe is %27,
  // and HTML-escaped in the download attribute, where it is &#39;. The size of 2048 bytes shows as
  // 2 kB.
  const std::string expected =
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Send to e-reader</title>\n"
      "<style>\n"
      "body{margin:0;padding:24px;font-family:Georgia,serif;color:#000;background:#fff;text-align:center}\n"
      "h1{font-size:20px;font-weight:normal;margin:0 0 20px;color:#444}\n"
      ".cover{display:block;margin:0 auto 18px;max-width:60%;max-height:40vh;box-shadow:0 2px 8px rgba(0,0,0,.3)}\n"
      ".title{font-size:26px;margin:0 0 6px}\n"
      ".author{font-size:18px;color:#444;margin:0 0 6px}\n"
      ".size{font-size:16px;color:#666;margin:0 0 28px}\n"
      "a.dl{display:block;box-sizing:border-box;width:100%;max-width:420px;margin:0 auto;padding:22px 16px;"
      "font-size:24px;color:#fff;background:#000;text-decoration:none;border-radius:8px}\n"
      ".hint{font-size:16px;color:#444;margin:28px auto 0;max-width:420px;line-height:1.4}\n"
      "</style></head><body>\n"
      "<h1>Send to e-reader</h1>\n"
      "<img class=\"cover\" src=\"/cover\" alt=\"\"><p class=\"title\">Tom &amp; &lt;Jerry&gt;</p>\n"
      "<p class=\"author\">A &quot;B&quot;</p><p class=\"size\">2 kB</p>\n"
      "<a class=\"dl\" href=\"/Tom%20%26%20Jerry%27s.epub\" download=\"Tom &amp; Jerry&#39;s.epub\">Download</a>\n"
      "<p class=\"hint\">Close the browser</p>\n"
      "</body></html>\n";
  EXPECT_EQ(ereader::page_html(served), expected);

  served.cover.reset();
  served.author.clear();
  const std::string bare = ereader::page_html(served);
  // Without a cover or an author their elements are gone altogether. The searched text starts at
  // the line break before the title and runs on to the size, so an empty element left in between
  // would break the match.
  EXPECT_NE(bare.find("\n<p class=\"title\">Tom &amp; &lt;Jerry&gt;</p>\n<p class=\"size\">2 kB</p>\n"),
            std::string::npos);
}

// Calls respond with ready-made routes, so the parsing of requests plays no part here.
TEST(EreaderRespond, AnswersEachRouteWithItsStatusHeadersAndBody) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "b.epub", "BOOK");
  testsupport::write_file(dir.path() / "c.png", "PNG");
  ereader::Served served{.path = dir.path() / "b.epub",
                         .file_name = "b.epub",
                         .title = "T",
                         .author = "",
                         .page = {},
                         .cover = dir.path() / "c.png",
                         .size = 4};
  // A copy whose two files do not exist. The same absence gives different answers: a missing cover
  // is a 404, a missing book a 500 with the system's error in the body.
  ereader::Served missing = served;
  missing.path = dir.path() / "gone.epub";
  missing.cover = dir.path() / "gone.png";
  struct Case {
    // Points to one of the two objects above, which outlive the table.
    const ereader::Served* served;
    Route route;
    std::string head;
    std::string body;
  };
  // Common to all answers; it follows Content-Length and stands before the header that only some
  // of them have, Content-Disposition or Allow.
  const std::string tail = "Connection: close\r\nCache-Control: no-store\r\n";
  // A HEAD gets the same head as the GET, Content-Length 4 included, but an empty body. The 56 in
  // the 500 answer is the length of its error text: 18 for the opening words, 25 for the system's
  // message and 13 for the number in brackets.
  const Case cases[] = {
      {&served, {Target::book, false},
       "HTTP/1.1 200 OK\r\nContent-Type: application/epub+zip\r\nContent-Length: 4\r\n" + tail +
           "Content-Disposition: attachment; filename=\"b.epub\"; filename*=UTF-8''b.epub\r\n\r\n",
       "BOOK"},
      {&served, {Target::book, true},
       "HTTP/1.1 200 OK\r\nContent-Type: application/epub+zip\r\nContent-Length: 4\r\n" + tail +
           "Content-Disposition: attachment; filename=\"b.epub\"; filename*=UTF-8''b.epub\r\n\r\n",
       ""},
      {&served, {Target::cover, false},
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n" + tail + "\r\n", "PNG"},
      {&missing, {Target::cover, false},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n" + tail + "\r\n",
       "no cover"},
      {&missing, {Target::book, false},
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 56\r\n" +
           tail + "\r\n",
       "cannot read book: No such file or directory (os error 2)"},
      {&served, {Target::method_not_allowed, false},
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n" + tail +
           "Allow: GET, HEAD\r\n\r\n",
       "GET only"},
      {&served, {Target::not_found, false},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n" + tail + "\r\n",
       "not found"},
      {&served, {Target::bad_request, false},
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n" + tail +
           "\r\n",
       "bad request"},
  };
  for (const Case& c : cases) {
    const ereader::Response r = ereader::respond(c.route, *c.served);
    EXPECT_EQ(ereader::head_bytes(r), c.head);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
