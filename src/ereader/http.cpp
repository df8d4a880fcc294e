/*
 * Turns the text of an HTTP request into an answer for one offered book, without touching a
 * socket. route reads the request line and picks a target, respond builds the answer for it, and
 * head_bytes writes out the status line and headers that go before the body. The page links to the
 * book by its percent-encoded name, which route decodes and compares with the same file name, so
 * encoding and decoding must stay in step. Apart from the files read from disk, the functions
 * depend on their arguments alone.
 */
#include "ereader/http.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "ereader/texts.hpp"

namespace ereader {

namespace {

// A status not listed here goes out with the text for 500, so a new status needs its own case.
std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole file, or the system's error text.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno has to be read at once, before another library call can change it.
    error = util::os_error_text(errno);
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file doesn't set bad, only a real read error does; without this test a
  // partly read book would go out as complete.
  if (in.bad()) {
    error = util::os_error_text(errno);
    return std::nullopt;
  }
  return bytes;
}

// Builds the full answer as for a GET; respond drops the body afterwards for a HEAD.
Response answer(Target target, const Served& served) {
  switch (target) {
    case Target::page: return Response::make(200, kTextHtml, page_html(served));
    case Target::cover: {
      std::string error;
      if (!served.cover) return Response::make(404, kTextPlain, std::string(kBodyNoCover));
      // A cover that can't be read is answered like a missing one, as the page works without it.
      // For the book the failure is reported as a 500 with the system's error text.
      auto bytes = read_file(*served.cover, error);
      if (!bytes) return Response::make(404, kTextPlain, std::string(kBodyNoCover));
      return Response::make(200, picture_type(*served.cover), std::move(*bytes));
    }
    case Target::book: {
      std::string error;
      auto bytes = read_file(served.path, error);
      if (!bytes) return Response::make(500, kTextPlain, fmt::format(fmt::runtime(kBodyCannotReadBook), error));
      Response r = Response::make(200, kEpubType, std::move(*bytes));
      r.headers.emplace_back("Content-Disposition", content_disposition(served.file_name));
      return r;
    }
    case Target::not_found: return Response::make(404, kTextPlain, std::string(kBodyNotFound));
    case Target::method_not_allowed: {
      Response r = Response::make(405, kTextPlain, std::string(kBodyGetOnly));
      r.headers.emplace_back("Allow", "GET, HEAD");
      return r;
    }
    case Target::bad_request: break;
  }
  // Only bad_request gets here, through its break.
  return Response::make(400, kTextPlain, std::string(kBodyBadRequest));
}

}  // namespace

// Anything malformed returns the default Route, which is a bad request. The path is examined
// before the method, so a broken path gives 400 whatever the method is.
Route route(std::string_view request, std::string_view file_name) {
  const std::string_view line = request.substr(0, request.find('\n'));
  const std::string_view trimmed = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
  if (request.empty()) return {};
  std::vector<std::string_view> pieces;
  // Each single space separates, so two spaces in a row yield an empty piece. "GET  / HTTP/1.1"
  // thus has "/" in the version's place and is refused.
  for (std::size_t start = 0;;) {
    const std::size_t space = trimmed.find(' ', start);
    pieces.push_back(trimmed.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (pieces.size() < 3 || !pieces[2].starts_with("HTTP/1.")) return {};
  // The query is cut off before decoding, so a "%3F" in the path stays part of the file name and
  // isn't taken for the start of a query.
  const std::string_view target = pieces[1].substr(0, pieces[1].find('?'));
  const auto path = percent_decode(target);
  if (!path) return {};
  Target named = Target::not_found;
  if (*path == "/" || *path == "/index.html") {
    named = Target::page;
  } else if (*path == "/cover") {
    named = Target::cover;
  } else if (path->starts_with('/') && std::string_view(*path).substr(1) == file_name) {
    named = Target::book;
  }
  const std::string_view method = pieces[0];
  if (method == "GET") return {named, false};
  if (method == "HEAD") return named == Target::not_found ? Route{named, false} : Route{named, true};
  // Other methods get the same answer for known and unknown paths.
  return {Target::method_not_allowed, false};
}

Response Response::make(std::uint16_t status, std::string_view content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", std::string(content_type)},
               {"Content-Length", std::to_string(body.size())},
               {"Connection", "close"},
               {"Cache-Control", "no-store"}};
  // The body is moved only now, after its size went into Content-Length above; the other way round
  // the length would be wrong.
  r.body = std::move(body);
  return r;
}

Response respond(const Route& route, const Served& served) {
  Response r = answer(route.target, served);
  // Clearing the body after the headers are built leaves Content-Length at the size a GET would
  // deliver.
  if (route.head) r.body.clear();
  return r;
}

Response busy_response() { return Response::make(503, kTextPlain, std::string(kBodyBusy)); }

std::string head_bytes(const Response& response) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  return head;
}

// Both kinds of quotes are escaped too, because the result is also placed inside attributes such
// as download="...".
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Works on bytes, so a letter outside ASCII becomes several groups: "é" gives "%C3%A9". A "/" is
// encoded as well, which keeps the name a single path segment.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" ends too early, while in "%41" the last index is
    // 2 of 3 and passes, giving "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result, since one letter may be spread over several groups and is
  // complete only at the end.
  if (util::utf8_lossy(out) != out) return std::nullopt;
  return out;
}

std::string content_disposition(std::string_view file_name) {
  std::string plain;
  // A multi-byte letter is one character: one "_" for all its bytes.
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(file_name[i]);
    if (c >= 0x80) {
      // Bytes of the form 10xxxxxx continue a letter and add nothing; only its first byte writes
      // the "_". So "é.epub" becomes "_.epub".
      if ((c & 0xC0) != 0x80) plain += '_';
      continue;
    }
    // A quote or backslash would end or alter the quoted file name in the header.
    plain += (c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, percent_encode(file_name));
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Rounded up, so a file of 1 byte shows as "1 kB" and not as "0 kB".
  if (bytes < kMiB) return fmt::format("{} kB", (bytes + 1023) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string picture_type(const std::filesystem::path& picture) {
  std::string ext = picture.extension().string();
  if (ext.empty() || util::utf8_lossy(ext) != ext) return "application/octet-stream";
  ext.erase(0, 1);
  // Only ASCII letters are lowered, independent of the locale, so ".JPG" matches "jpg".
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Texts that come from the book or the user's language go through html_escape before they enter
// the markup. The size shown is the one stored in served, not read anew.
std::string page_html(const Served& served) {
  const std::string heading = html_escape(served.page.heading);
  const std::string cover = served.cover ? R"(<img class="cover" src="/cover" alt="">)" : "";
  const std::string author =
      served.author.empty() ? "" : fmt::format(R"(<p class="author">{}</p>)", html_escape(served.author));
  std::string html;
  html += "<!DOCTYPE html>\n";
  html += "<html><head><meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += fmt::format("<title>{}</title>\n", heading);
  html += "<style>\n";
  html += "body{margin:0;padding:24px;font-family:Georgia,serif;color:#000;background:#fff;text-align:center}\n";
  html += "h1{font-size:20px;font-weight:normal;margin:0 0 20px;color:#444}\n";
  html += ".cover{display:block;margin:0 auto 18px;max-width:60%;max-height:40vh;box-shadow:0 2px 8px rgba(0,0,0,.3)}\n";
  html += ".title{font-size:26px;margin:0 0 6px}\n";
  html += ".author{font-size:18px;color:#444;margin:0 0 6px}\n";
  html += ".size{font-size:16px;color:#666;margin:0 0 28px}\n";
  html += "a.dl{display:block;box-sizing:border-box;width:100%;max-width:420px;margin:0 auto;padding:22px 16px;"
          "font-size:24px;color:#fff;background:#000;text-decoration:none;border-radius:8px}\n";
  html += ".hint{font-size:16px;color:#444;margin:28px auto 0;max-width:420px;line-height:1.4}\n";
  html += "</style></head><body>\n";
  html += fmt::format("<h1>{}</h1>\n", heading);
  html += fmt::format("{}<p class=\"title\">{}</p>\n", cover, html_escape(served.title));
  html += fmt::format("{}<p class=\"size\">{}</p>\n", author, size_text(served.size));
  // The same name is encoded twice in different ways: percent-encoded as an address for route to
  // decode, and HTML-escaped as the suggested name for the saved file.
  html += fmt::format("<a class=\"dl\" href=\"/{}\" download=\"{}\">{}</a>\n", percent_encode(served.file_name),
                      html_escape(served.file_name), html_escape(served.page.download));
  html += fmt::format("<p class=\"hint\">{}</p>\n", html_escape(served.page.hint));
  html += "</body></html>\n";
  return html;
}

}  // namespace ereader
