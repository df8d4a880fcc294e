#pragma once
// The page's files, compiled in as Brotli streams, and how a request of the
// application's scheme is answered from them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace assets {

struct Entry {
  std::string_view key;  // "/index.html", "/assets/index-AbC12345.js", ...
  const unsigned char* data;
  std::size_t size;  // compressed bytes
};

enum class HashKind { Script, Style };

struct Hash {
  HashKind kind;
  std::string_view source;  // "'sha256-…'"
};

struct PageHashes {
  std::string_view page;  // "/index.html"
  std::span<const Hash> hashes;
};

struct Table {
  std::span<const Entry> entries;
  std::span<const Hash> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table generated from the page build (linked from tarno_assets_embedded).
const Table& embedded();

// Exact key match, decompressed; a body that does not decompress counts as missing.
std::optional<std::string> lookup(const Table& table, std::string_view key);

// The global hashes followed by the page's own.
std::vector<Hash> hashes_for(const Table& table, std::string_view key);

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// Answers one request. `uri` is the full request URI; `origin` ("tarno://localhost")
// is stripped from its front; `csp` is the configured policy.
Response serve(const Table& table, std::string_view uri, std::string_view origin, std::string_view csp);

}  // namespace assets
