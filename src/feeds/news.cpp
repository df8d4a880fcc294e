/*
 * Turns the news feed's JSON into the list of notices to show. fetch_news gets the text from the
 * network or the cache and hands it to parse_and_filter, which parses it strictly, drops items
 * that item_is_visible refuses and sorts the rest newest first. The cache holds the unfiltered
 * text, so each call filters again by the current time, version and keys. The date and version
 * readers return nothing on bad input, and item_is_visible decides what that means for an item.
 */
#include "feeds/news.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "feeds/net_cache.hpp"
#include "feeds/text_rules.hpp"
#include "keychain/keychain.hpp"

namespace news {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A member of the wrong type (a null included, where none is allowed) spoils the item.
struct Malformed {};

// The pointer leads into `object` and is valid only while that document lives. A null value is
// found like any other, so only an absent key gives nullptr.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string required_text(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) throw Malformed{};
  return v->get<std::string>();
}

// An absent key and an explicit null mean the same here; any other type but a string throws.
std::optional<std::string> text_or_null(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw Malformed{};
  return v->get<std::string>();
}

// The key must be there, but an empty object passes. Whether an English title exists is checked
// later, in item_is_visible.
std::map<std::string, std::string> language_map(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_object()) throw Malformed{};
  std::map<std::string, std::string> out;
  for (const auto& [lang, text] : v->items()) {
    if (!text.is_string()) throw Malformed{};
    out[lang] = text.get<std::string>();
  }
  return out;
}

// Throws Malformed on the first bad member, which parse_feed catches. Members it does not know are
// ignored.
NewsItem read_item(const json& v) {
  if (!v.is_object()) throw Malformed{};
  NewsItem item;
  item.id = required_text(v, "id");
  item.published_at = required_text(v, "published_at");
  item.expires_at = text_or_null(v, "expires_at");
  // Only an absent severity gets the default; a null one spoils the item.
  if (const json* s = member(v, "severity")) {
    if (!s->is_string()) throw Malformed{};
    item.severity = s->get<std::string>();
  } else {
    item.severity = default_severity();
  }
  if (const json* p = member(v, "providers")) {
    if (!p->is_array()) throw Malformed{};
    for (const auto& name : *p) {
      if (!name.is_string()) throw Malformed{};
      item.providers.push_back(name.get<std::string>());
    }
  }
  item.min_app_version = text_or_null(v, "min_app_version");
  item.max_app_version = text_or_null(v, "max_app_version");
  item.title = language_map(v, "title");
  item.body = language_map(v, "body");
  item.link = text_or_null(v, "link");
  // The feed may carry this number, but parse_and_filter overwrites it with the value worked out
  // from published_at.
  if (const json* e = member(v, "published_epoch")) {
    if (!e->is_number()) throw Malformed{};
    item.published_epoch = e->get<double>();
  }
  return item;
}

ordered_json text_or_null_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

// A whole decimal number in exactly these bytes; a leading "+" as the feed's own
// parser would take it.
template <class T>
std::optional<T> number_in(std::string_view text) {
  // from_chars takes no leading "+", so one is removed here. A "-" passes for signed types only,
  // so a year may be negative but a month may not.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing bytes: "1x" parses as 1 but stops short of the end.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// UTF-8 continuation bytes have the top bits 10, so a cut in front of one would split a character.
bool inside_character(std::string_view text, std::size_t pos) {
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

}  // namespace

// ordered_json keeps the keys in the order they are set. Absent optionals are written as null, so
// the keys are the same for every item.
void to_json(ordered_json& j, const NewsItem& item) {
  j = ordered_json::object();
  j["id"] = item.id;
  j["published_at"] = item.published_at;
  j["expires_at"] = text_or_null_json(item.expires_at);
  j["severity"] = item.severity;
  j["providers"] = item.providers;
  j["min_app_version"] = text_or_null_json(item.min_app_version);
  j["max_app_version"] = text_or_null_json(item.max_app_version);
  j["title"] = item.title;
  j["body"] = item.body;
  j["link"] = text_or_null_json(item.link);
  j["published_epoch"] = item.published_epoch;
}

void to_json(ordered_json& j, const NewsResult& result) {
  j = ordered_json::object();
  j["items"] = result.items;
  j["from_cache"] = result.from_cache;
  j["fetched_at"] = result.fetched_at;
}

// An absent schema stays 0 and absent items give an empty list; both still count as a feed. The
// schema's value is judged in parse_and_filter, not here.
std::optional<NewsFeed> parse_feed(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  NewsFeed feed;
  try {
    if (const json* s = member(doc, "schema")) {
      // A negative or fractional number is not unsigned to the parser, so it is refused along with
      // values above 32 bits.
      if (!s->is_number_unsigned() || s->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
      feed.schema = s->get<std::uint32_t>();
    }
    if (const json* items = member(doc, "items")) {
      if (!items->is_array()) return std::nullopt;
      for (const auto& item : *items) feed.items.push_back(read_item(item));
    }
  } catch (const Malformed&) {
    return std::nullopt;
  }
  return feed;
}

// Days since 1970-01-01 in the Gregorian calendar, negative before it. The year is taken to start
// in March, which puts the leap day last. For 1970-01-01 the year becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Division truncates towards zero, so 399 is taken off negative years to round down: year -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(year - era * 400);
  const std::uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Takes a date alone (10 bytes, read as midnight) or a date with a time (19 bytes or more),
// counted as UTC. Bytes after the nineteenth are not read. "1970-01-02T01:00:00" gives 86400 +
// 3600 = 90000.
std::optional<double> iso_to_epoch(std::string_view raw) {
  const std::string_view text = feeds::trim_unicode(raw);
  if (text.size() < 10 || (text.size() > 10 && text.size() < 19)) return std::nullopt;
  // The slices below start and end at these offsets, so none of them cuts a multi-byte character
  // in two.
  for (std::size_t cut : {4u, 5u, 7u, 8u, 10u, 11u, 13u, 14u, 16u, 17u, 19u}) {
    if (cut <= text.size() && inside_character(text, cut)) return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = number_in<std::int64_t>(text.substr(0, 4));
  auto month = number_in<unsigned>(text.substr(5, 2));
  auto day = number_in<unsigned>(text.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  if (text.size() >= 19) {
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    auto h = number_in<unsigned>(text.substr(11, 2));
    auto m = number_in<unsigned>(text.substr(14, 2));
    auto s = number_in<unsigned>(text.substr(17, 2));
    // Second 60 is let through for leap seconds; 23:59:60 gives the same result as the next
    // midnight.
    if (!h || !m || !s || *h >= 24 || *m >= 60 || *s >= 61) return std::nullopt;
    hour = *h, minute = *m, second = *s;
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Reads the leading run of digits and dots after any "v": "v1.2.3-beta" gives 1, 2, 3. Text
// without such a run, or a part too large for 64 bits, gives nothing.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view raw) {
  std::string_view text = feeds::trim_unicode(raw);
  while (text.starts_with('v')) text.remove_prefix(1);
  const std::size_t run = std::min(text.find_first_not_of("0123456789."), text.size());
  text = text.substr(0, run);
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A missing number between or after dots counts as zero, so "1..2" gives 1, 0, 2.
    if (piece.empty()) {
      parts.push_back(0);
    } else {
      auto n = number_in<std::uint64_t>(piece);
      if (!n) return std::nullopt;
      parts.push_back(*n);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Compares part by part as numbers, so 1.10 is above 1.9. The shorter version is filled up with
// zeros, which makes 1.2 equal to 1.2.0.
std::optional<std::strong_ordering> version_cmp(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  for (std::size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    const std::uint64_t x = i < pa->size() ? (*pa)[i] : 0;
    const std::uint64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

bool item_is_visible(const NewsItem& item, std::string_view version, const std::vector<std::string>& keyed,
                     double now) {
  if (feeds::trim_unicode(item.id).empty()) return false;
  const auto published = iso_to_epoch(item.published_at);
  if (!published || *published > now) return false;
  if (item.expires_at) {
    const auto expires = iso_to_epoch(*item.expires_at);
    // The item is gone at the very second it expires. An expiry date that cannot be read hides it
    // too.
    if (!expires || !(now < *expires)) return false;
  }
  const auto en = item.title.find("en");
  if (en == item.title.end() || feeds::trim_unicode(en->second).empty()) return false;
  // A bound that cannot be compared, on either side, does not hide the item. With version 0.4.5
  // and a minimum of 0.5, 4 is below 5 and the item is hidden.
  if (item.min_app_version) {
    if (auto c = version_cmp(version, *item.min_app_version); c && *c < 0) return false;
  }
  if (item.max_app_version) {
    if (auto c = version_cmp(version, *item.max_app_version); c && *c > 0) return false;
  }
  if (item.providers.empty()) return true;
  return std::ranges::any_of(item.providers, [&](const std::string& p) { return std::ranges::find(keyed, p) != keyed.end(); });
}

std::vector<NewsItem> parse_and_filter(std::string_view text, std::string_view version,
                                       const std::vector<std::string>& keyed, double now) {
  auto feed = parse_feed(text);
  // An unreadable feed and one of another schema both look like an empty one to the caller.
  if (!feed || feed->schema != 1) return {};
  std::vector<NewsItem> kept;
  for (auto& item : feed->items) {
    if (!item_is_visible(item, version, keyed, now)) continue;
    item.published_epoch = iso_to_epoch(item.published_at).value_or(0);
    // The item stays visible and only loses its link.
    if (item.link && !feeds::is_https_link(*item.link)) item.link.reset();
    kept.push_back(std::move(item));
  }
  // Stable, so items published at the same second keep the feed's order.
  std::ranges::stable_sort(kept, std::greater<>{}, &NewsItem::published_epoch);
  return kept;
}

NewsResult fetch_news(const feeds::Service& service, std::string_view version, const std::vector<std::string>& keyed) {
  net_cache::FetchOptions options{version, std::chrono::seconds(10), kMaxBytes, service.ca_file};
  auto text = net_cache::fetch_text(service.base_url + "/news.json", options);
  const double now = util::unix_now_seconds();
  NewsResult result;
  if (text) {
    // Only text that parses replaces the cache, so a broken answer leaves the last good copy in
    // place.
    if (parse_feed(*text)) net_cache::write_cache(kCacheName, *text);
    result.items = parse_and_filter(*text, version, keyed, now);
    result.fetched_at = now;
    return result;
  }
  // Reached only when the fetch gave no text. Without a readable cache the result has no items and
  // a fetched_at of 0.
  result.from_cache = true;
  if (auto cache = net_cache::read_cache(kCacheName)) {
    result.items = parse_and_filter(cache->raw, version, keyed, now);
    result.fetched_at = cache->fetched_at;
  }
  return result;
}

// The names are compared byte for byte with the feed's provider names, so both must be spelt
// alike.
std::vector<std::string> keyed_providers() {
  std::vector<std::string> out;
  for (const auto& [name, has_key] : keychain::get_key_statuses().statuses) {
    if (has_key) out.push_back(name);
  }
  return out;
}

}  // namespace news
