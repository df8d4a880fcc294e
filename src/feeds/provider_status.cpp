/*
 * Reads the provider status feed and keeps the entries of providers the user holds a key for.
 * fetch_provider_status passes the fetched text to parse_and_filter and, if that gives nothing,
 * does the same with the cached text. The whole document is checked before anything is filtered,
 * and the cache holds the unfiltered text, so a key added later finds its provider there even when
 * offline.
 */
#include "feeds/provider_status.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "feeds/net_cache.hpp"
#include "feeds/text_rules.hpp"

namespace provider_status {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Nothing is returned as soon as one member has the wrong type. checked_at, source and realtime
// must be present; the others may be absent.
std::optional<ProviderStatus> read_status(const json& v) {
  if (!v.is_object()) return std::nullopt;
  ProviderStatus s;
  const auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  const auto text_or_null = [&](const char* key, std::optional<std::string>& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // An absent flag leaves the field at its default of false, but a null is refused, unlike in
  // text_or_null.
  const auto flag = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!text("checked_at", s.checked_at) || !text("source", s.source) || !text("realtime", s.realtime) ||
      !text_or_null("batch", s.batch) || !flag("combined", s.combined) || !flag("readable", s.readable) ||
      !text_or_null("incident", s.incident))
    return std::nullopt;
  return s;
}

ordered_json text_or_null_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

}  // namespace

void to_json(ordered_json& j, const ProviderStatus& s) {
  j = ordered_json::object();
  j["checked_at"] = s.checked_at;
  j["source"] = s.source;
  j["realtime"] = s.realtime;
  j["batch"] = text_or_null_json(s.batch);
  j["combined"] = s.combined;
  j["readable"] = s.readable;
  j["incident"] = text_or_null_json(s.incident);
}

// The providers go out as an array of [name, status] pairs, so their sorted order is part of the
// data and does not hang on object keys.
void to_json(ordered_json& j, const StatusResult& r) {
  j = ordered_json::object();
  ordered_json pairs = ordered_json::array();
  for (const auto& [name, status] : r.providers) pairs.push_back(ordered_json::array({name, status}));
  j["providers"] = std::move(pairs);
  j["generated_at"] = r.generated_at;
  j["from_cache"] = r.from_cache;
  j["fetched_at"] = r.fetched_at;
}

// The comparison is exact, so "Outage" also becomes "unknown". The page therefore has four states
// to handle.
std::string sane_state(std::string_view state) {
  if (state == "operational" || state == "degraded" || state == "outage") return std::string(state);
  return "unknown";
}

std::optional<std::pair<Entries, std::string>> parse_and_filter(std::string_view text,
                                                                const std::vector<std::string>& keyed) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  // Stays 0 when the key is absent, which the check for schema 1 below refuses.
  std::uint64_t schema = 0;
  if (auto it = doc.find("schema"); it != doc.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    schema = it->get<std::uint64_t>();
  }
  std::string generated_at;
  if (auto it = doc.find("generated_at"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    generated_at = it->get<std::string>();
  }
  Entries all;
  if (auto it = doc.find("providers"); it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [name, value] : it->items()) {
      auto status = read_status(value);
      // One bad entry refuses the whole feed, even when the user has no key for that provider.
      if (!status) return std::nullopt;
      all.emplace_back(name, std::move(*status));
    }
  }
  if (schema != 1) return std::nullopt;
  Entries kept;
  for (auto& [name, s] : all) {
    if (std::ranges::find(keyed, name) == keyed.end()) continue;
    s.realtime = sane_state(s.realtime);
    // An absent batch state stays absent; it does not become "unknown".
    if (s.batch) s.batch = sane_state(*s.batch);
    // The entry is kept with an empty source when the link is not https.
    if (!feeds::is_https_link(s.source)) s.source.clear();
    kept.emplace_back(name, std::move(s));
  }
  // Sorts by name alone, as ProviderStatus defines no order. Names cannot repeat, since they were
  // keys of one parsed object.
  std::ranges::sort(kept, {}, &Entries::value_type::first);
  return std::pair{std::move(kept), std::move(generated_at)};
}

StatusResult fetch_provider_status(const feeds::Service& service, std::string_view version,
                                   const std::vector<std::string>& keyed) {
  net_cache::FetchOptions options{version, std::chrono::seconds(10), kMaxBytes, service.ca_file};
  auto text = net_cache::fetch_text(service.base_url + "/status.json", options);
  const double now = util::unix_now_seconds();
  StatusResult result;
  if (text) {
    // An answer that arrives but cannot be used falls through to the cache, just like a failed
    // fetch, and does not overwrite it.
    if (auto fresh = parse_and_filter(*text, keyed)) {
      net_cache::write_cache(kCacheName, *text);
      result.providers = std::move(fresh->first);
      result.generated_at = std::move(fresh->second);
      result.fetched_at = now;
      return result;
    }
  }
  // Set even if the cache gives nothing; the result then has no providers and a fetched_at of 0.
  result.from_cache = true;
  if (auto cache = net_cache::read_cache(kCacheName)) {
    if (auto cached = parse_and_filter(cache->raw, keyed)) {
      result.providers = std::move(cached->first);
      result.generated_at = std::move(cached->second);
      result.fetched_at = cache->fetched_at;
    }
  }
  return result;
}

}  // namespace provider_status
