#pragma once
// The download server's exchange without the sockets: reading the request line,
// building the answer and its exact bytes, and the download page.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ereader {

// The download page's three texts, in the user's language.
struct PageStrings {
  std::string heading, download, hint;
};

// The book on offer; read-only once the offer opens.
struct Served {
  std::filesystem::path path;
  std::string file_name;
  std::string title;
  std::string author;  // empty when none
  PageStrings page;
  std::optional<std::filesystem::path> cover;
  std::uint64_t size = 0;  // taken when the offer opened
};

struct Limits {
  std::chrono::milliseconds idle{std::chrono::minutes(10)};    // without a new connection: the offer closes
  std::chrono::milliseconds read{std::chrono::seconds(30)};    // to read the request head
  std::chrono::milliseconds stall{std::chrono::seconds(30)};   // while sending, without any progress
  int max_connections = 4;                                      // served at once; the rest get 503
};

// Complete downloads of the book; written by the connections, read by the status.
struct Counters {
  std::atomic<bool> fetched{false};
  std::atomic<std::uint32_t> count{0};
};

enum class Target { page, cover, book, not_found, method_not_allowed, bad_request };

// A HEAD asks for page, cover or book with `head` set.
struct Route {
  Target target = Target::bad_request;
  bool head = false;
  bool operator==(const Route&) const = default;
};

// Reads only the request line of `request`; headers and body are ignored.
Route route(std::string_view request, std::string_view file_name);

struct Response {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Content-Type, Content-Length, Connection: close and Cache-Control: no-store, in
  // that order; further headers go behind them.
  static Response make(std::uint16_t status, std::string_view content_type, std::string body);
};

// Reads the book or the cover from disk anew; a HEAD keeps the headers and drops the body.
Response respond(const Route& route, const Served& served);
// The answer to a connection beyond the limit of readers at once.
Response busy_response();

// Status line, headers in order, blank line.
std::string head_bytes(const Response& response);

std::string page_html(const Served& served);
std::string html_escape(std::string_view text);
std::string percent_encode(std::string_view text);
// None for a "%" without two hexadecimal digits or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);
// The file name for readers that only take plain ASCII names, then the exact one.
std::string content_disposition(std::string_view file_name);
// "12 kB" below one MiB, "1.5 MB" from there on.
std::string size_text(std::uint64_t bytes);
std::string picture_type(const std::filesystem::path& picture);

}  // namespace ereader
