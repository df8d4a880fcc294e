#pragma once
// The price table shared with the page (data/prices.json, compiled in) and the cost
// of one provider call, priced at the moment it was made.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::pricing {

// US dollars per million tokens.
struct Rates {
  double input = 0;
  double output = 0;
  double cache_write = 0;
  double cache_read = 0;
};

// Tokens of one call as providers bill them: `input` excludes the cached parts.
struct TokenCounts {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_write = 0;
  std::int64_t cache_read = 0;
};

enum class DeepseekWindow { Flat, Peak, OffPeak };

class PriceTable {
 public:
  using Clock = std::chrono::system_clock;

  // The table compiled into the engine; parsed once.
  static const PriceTable& builtin();
  static std::expected<PriceTable, std::string> parse(std::string_view json);

  bool has_price(std::string_view model) const;
  std::optional<Rates> effective_rates(std::string_view model, Clock::time_point at) const;
  DeepseekWindow deepseek_window(Clock::time_point at) const;
  // Unpriced models cost 0; the caller reports them as unpriced.
  double call_cost_usd(std::string_view model, const TokenCounts& tokens, bool batch, Clock::time_point at) const;
  // Looked up by the id's last "/" segment.
  std::int64_t output_cap(std::string_view model) const;

 private:
  struct DatedRates {
    Clock::time_point from;
    Rates rates;
  };
  std::map<std::string, Rates, std::less<>> model_prices_;
  std::map<std::string, std::vector<DatedRates>, std::less<>> dated_;
  std::map<std::string, Rates, std::less<>> deepseek_flat_;
  std::map<std::string, std::int64_t, std::less<>> output_caps_;
  std::int64_t default_output_cap_ = 16384;
  double batch_factor_ = 0.5;
  double off_peak_factor_ = 0.5;
  double tokens_per_unit_ = 1'000'000;
  Clock::time_point flat_until_;
  Clock::time_point weekend_off_peak_from_;
  std::vector<std::pair<int, int>> peak_hours_;  // [from, to) UTC hours
};

// "2026-12-01T00:00:00Z" only: the one form the table uses.
std::optional<PriceTable::Clock::time_point> parse_utc_instant(std::string_view text);

}  // namespace engine::pricing
