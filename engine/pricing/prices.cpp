/*
 * Reads the JSON price table and answers what a model call costs at a given instant. Parsing
 * checks the data once and turns its instants into clock values; after that the table is only
 * read. A cost is found by choosing the window of the instant, then the rates in force, then the
 * batch and off-peak factors. Malformed data is returned as an error text, except in the built-in
 * table, where it ends the process.
 */
#include "engine/pricing/prices.hpp"

#include <ctime>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace engine::pricing {

// A const at namespace scope is private to its file by default; extern makes this name refer to
// the shared definition.
extern const std::string_view kPriceTableJson;

namespace {

using json = nlohmann::json;
using Clock = PriceTable::Clock;

// Reads all four rates or none: a missing, non-numeric or negative one is refused with the model's
// name. Zero is allowed, for parts that are not charged.
std::expected<Rates, std::string> read_rates(const json& j, std::string_view where) {
  Rates r;
  const std::pair<const char*, double*> fields[] = {
      {"input", &r.input}, {"output", &r.output}, {"cacheWrite", &r.cache_write}, {"cacheRead", &r.cache_read}};
  for (const auto& [name, slot] : fields) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number() || it->get<double>() < 0)
      return std::unexpected(fmt::format("{}: \"{}\" must be a non-negative number", where, name));
    *slot = it->get<double>();
  }
  return r;
}

std::expected<Clock::time_point, std::string> read_instant(const json& j, std::string_view where) {
  if (!j.is_string()) return std::unexpected(fmt::format("{}: not an instant", where));
  auto at = parse_utc_instant(j.get<std::string>());
  if (!at) return std::unexpected(fmt::format("{}: not an instant: {}", where, j.get<std::string>()));
  return *at;
}

// Hour of the day in UTC, whatever the machine's time zone. The weekday, when asked for, runs from
// 0 for Sunday to 6 for Saturday.
int utc_hour(Clock::time_point at, int* weekday) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  if (weekday) *weekday = tm.tm_wday;
  return tm.tm_hour;
}

std::string_view last_segment(std::string_view model) {
  const auto slash = model.rfind('/');
  return slash == std::string_view::npos ? model : model.substr(slash + 1);
}

}  // namespace

std::optional<Clock::time_point> parse_utc_instant(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (text.size() != 20) return std::nullopt;
  const std::string copy(text);
  // The seventh conversion takes the character after the seconds, so a count of 7 proves that
  // every field was there and the tail check insists on the Z.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 || tail != 'Z')
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  return Clock::from_time_t(timegm(&tm));
}

std::expected<PriceTable, std::string> PriceTable::parse(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value, which is no object and so fails the
  // next check.
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::unexpected(std::string("price table is not a JSON object"));
  PriceTable t;
  // A missing key or a value of the wrong type throws from at() or get(), and the catch below
  // turns it into an error text like the others.
  try {
    for (const auto& [model, rates] : j.at("modelPrices").items()) {
      auto r = read_rates(rates, model);
      if (!r) return std::unexpected(r.error());
      t.model_prices_.emplace(model, *r);
    }
    for (const auto& [model, changes] : j.at("datedPriceChanges").items()) {
      for (const auto& change : changes) {
        auto from = read_instant(change.at("from"), model);
        auto r = read_rates(change.at("rates"), model);
        if (!from) return std::unexpected(from.error());
        if (!r) return std::unexpected(r.error());
        auto& list = t.dated_[model];
        // Equal instants are refused too. The lookup takes the last change that has begun, so it
        // depends on this order.
        if (!list.empty() && list.back().from >= *from)
          return std::unexpected(fmt::format("{}: price changes must ascend", model));
        list.push_back({*from, *r});
      }
    }
    for (const auto& [model, rates] : j.at("deepseekFlatRates").items()) {
      auto r = read_rates(rates, model);
      if (!r) return std::unexpected(r.error());
      t.deepseek_flat_.emplace(model, *r);
    }
    for (const auto& [model, cap] : j.at("modelOutputCaps").items()) t.output_caps_.emplace(model, cap.get<std::int64_t>());
    t.default_output_cap_ = j.at("defaultOutputCap").get<std::int64_t>();
    t.batch_factor_ = j.at("batchFactor").get<double>();
    t.tokens_per_unit_ = j.at("tokensPerPriceUnit").get<double>();
    const json& windows = j.at("deepseekWindows");
    auto flat_until = read_instant(windows.at("flatUntil"), "flatUntil");
    auto weekend = read_instant(windows.at("weekendOffPeakFrom"), "weekendOffPeakFrom");
    if (!flat_until) return std::unexpected(flat_until.error());
    if (!weekend) return std::unexpected(weekend.error());
    t.flat_until_ = *flat_until;
    t.weekend_off_peak_from_ = *weekend;
    t.off_peak_factor_ = windows.at("offPeakFactor").get<double>();
    for (const auto& span : windows.at("peakHoursUtc")) t.peak_hours_.emplace_back(span.at(0).get<int>(), span.at(1).get<int>());
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("price table: {}", e.what()));
  }
  // This number divides every cost, so zero must not get through.
  if (t.tokens_per_unit_ <= 0) return std::unexpected(std::string("price table: tokensPerPriceUnit must be positive"));
  return t;
}

const PriceTable& PriceTable::builtin() {
  // A function-local static is initialised once even when several threads ask first, and can then
  // be shared without a lock.
  static const PriceTable table = [] {
    auto parsed = parse(kPriceTableJson);
    if (!parsed) {
      // The table is compiled in and checked by the tests; a broken one is a build fault.
      std::fprintf(stderr, "[engine] %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

bool PriceTable::has_price(std::string_view model) const { return model_prices_.contains(model); }

// The tests run in order of precedence: flat period, weekend rule, peak hours. A span of 1 to 5
// covers the hours 1 to 4, so a call at 05:00 is off peak unless another span holds it.
DeepseekWindow PriceTable::deepseek_window(Clock::time_point at) const {
  if (at < flat_until_) return DeepseekWindow::Flat;
  int weekday = 0;
  const int hour = utc_hour(at, &weekday);
  if (at >= weekend_off_peak_from_ && (weekday == 0 || weekday == 6)) return DeepseekWindow::OffPeak;
  for (const auto& [from, to] : peak_hours_) {
    if (hour >= from && hour < to) return DeepseekWindow::Peak;
  }
  return DeepseekWindow::OffPeak;
}

// Looks up the full model id: the flat rates first while they last, then the latest dated change,
// then the base price. With changes from January and March, a call in February gets January's
// rates; one before January falls through to the base price.
std::optional<Rates> PriceTable::effective_rates(std::string_view model, Clock::time_point at) const {
  if (deepseek_window(at) == DeepseekWindow::Flat) {
    if (const auto it = deepseek_flat_.find(model); it != deepseek_flat_.end()) return it->second;
  }
  if (const auto it = dated_.find(model); it != dated_.end()) {
    std::optional<Rates> in_force;
    for (const auto& change : it->second) {
      if (change.from <= at) in_force = change.rates;
    }
    if (in_force) return in_force;
  }
  if (const auto it = model_prices_.find(model); it != model_prices_.end()) return it->second;
  return std::nullopt;
}

double PriceTable::call_cost_usd(std::string_view model, const TokenCounts& tokens, bool batch,
                                 Clock::time_point at) const {
  const auto rates = effective_rates(model, at);
  if (!rates) return 0;
  double factor = batch ? batch_factor_ : 1.0;
  // The factors multiply, so with both at 0.5 an off-peak batch call costs a quarter. The flat and
  // peak windows leave the price as it is.
  if (model.starts_with("deepseek/") && deepseek_window(at) == DeepseekWindow::OffPeak) factor *= off_peak_factor_;
  const double sum = static_cast<double>(tokens.input) * rates->input + static_cast<double>(tokens.output) * rates->output +
                     static_cast<double>(tokens.cache_write) * rates->cache_write +
                     static_cast<double>(tokens.cache_read) * rates->cache_read;
  // Rates are per unit of tokens: 2,000,000 input tokens at 3.0 with a unit of 1,000,000 come to
  // 6.0 before the factors.
  return sum * factor / tokens_per_unit_;
}

std::int64_t PriceTable::output_cap(std::string_view model) const {
  const auto it = output_caps_.find(last_segment(model));
  return it == output_caps_.end() ? default_output_cap_ : it->second;
}

}  // namespace engine::pricing
