/*
 * Fetches a feed's text over HTTP and keeps the last good copy in a small JSON file. The feeds
 * call fetch_text first, pass text they could parse to write_cache, and turn to read_cache when
 * the network gave nothing usable. Failures come back as an empty optional or are dropped, so a
 * caller learns that there is no text but not why.
 */
#include "feeds/net_cache.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/clock.hpp"
#include "common/curl_easy.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "feeds/service.hpp"

namespace net_cache {

std::optional<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
  util::curl::Easy curl = util::curl::new_easy();
  if (!curl) return std::nullopt;
  CURL* c = curl.get();
  const std::string agent = feeds::user_agent(options.version);
  util::curl::BoundedBody body{options.max_bytes, {}, false};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Without this libcurl may use signals for its timeouts, which is unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes the feed off https.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // The limit covers the whole transfer, redirects included. Zero would mean no limit to libcurl.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count()));
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, util::curl::append_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // A 4xx or 5xx ends the transfer before its body is read.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (curl_easy_perform(c) != CURLE_OK || body.over) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR acts from 400 upwards, so an unfollowed 3xx such as 304 still gets this far and is
  // dropped here.
  if (status < 200 || status > 299) return std::nullopt;
  // Text that lossy decoding leaves unchanged was UTF-8 already.
  if (util::utf8_lossy(body.text) != body.text) return std::nullopt;
  return std::move(body.text);
}

std::filesystem::path cache_path(std::string_view name) {
  auto folder = util::app_folder();
  if (!folder) return std::filesystem::path(name);
  return *folder / name;
}

std::optional<CacheFile> parse_cache(std::string_view text) {
  using nlohmann::json;
  std::set<std::string> keys;
  bool twice = false;
  // The parser keeps one value of a repeated key without complaint, so repeats are caught while it
  // reads. Depth 1 means the keys of the outermost object: {"raw":"a","raw":"b"} sets `twice`,
  // while repeats in nested objects do not.
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) twice = true;
    return true;
  };
  const json doc = json::parse(text, note_keys, false);
  if (twice || doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto at = doc.find("fetched_at");
  const auto raw = doc.find("raw");
  if (at == doc.end() || raw == doc.end() || !at->is_number() || !raw->is_string()) return std::nullopt;
  return CacheFile{at->get<double>(), raw->get<std::string>()};
}

std::optional<CacheFile> read_cache(std::string_view name) {
  std::ifstream in(cache_path(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || util::utf8_lossy(text) != text) return std::nullopt;
  return parse_cache(text);
}

void write_cache(std::string_view name, std::string_view raw) {
  const std::filesystem::path path = cache_path(name);
  // A bare name has no parent to create, and the file then goes to the current directory.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return;
  }
  nlohmann::ordered_json record;
  record["fetched_at"] = util::unix_now_seconds();
  // dump() throws on bytes that are not UTF-8, so `raw` must have been checked before, as
  // fetch_text does.
  record["raw"] = raw;
  util::AtomicWriteOptions options;
  options.sole_writer = true;
  (void)util::write_file_atomic(path, record.dump(), options);
}

}  // namespace net_cache
