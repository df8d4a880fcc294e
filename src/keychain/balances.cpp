/*
 * Finds how much credit is left at a provider, by one of two paths. For DeepSeek and OpenRouter it
 * sends the stored key to the provider's own API and turns the JSON answer into one common shape.
 * For the manual providers it reads an amount from the UI preferences and subtracts what the state
 * database says was spent since it was entered. The two sets of names do not overlap, so a
 * provider served by one path gets nothing from the other. Figures that could not be read stay
 * absent and are written as JSON null, not as zero.
 */
#include "keychain/balances.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "db/spend.hpp"
#include "keychain/keychain.hpp"
#include "keychain/provider_http.hpp"
#include "ui_prefs/ui_prefs.hpp"

namespace keychain {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

template <class T>
ordered or_null(const std::optional<T>& v) {
  return v ? ordered(*v) : ordered(nullptr);
}

// A number, or a text holding a decimal number; anything else is absent.
std::optional<double> figure(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "12.5" is taken, "12.5 USD" is not. strtod skips leading
  // blanks by itself, so a text that starts with one is refused separately.
  if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  return value;
}

constexpr std::string_view kManualProviders[] = {"anthropic", "openai", "gemini", "mistral"};

}  // namespace

void to_json(ordered& j, const AccountBalance& b) {
  j = ordered{{"provider", b.provider},
              {"currency", b.currency},
              {"remaining", or_null(b.remaining)},
              {"used", or_null(b.used)},
              {"is_available", or_null(b.is_available)}};
}

std::optional<AccountBalance> parse_deepseek_balance(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto infos = answer.find("balance_infos");
  // Without a first entry there is no result at all, while an entry whose total cannot be read
  // still gives a result with `remaining` absent.
  if (infos == answer.end() || !infos->is_array() || infos->empty()) return std::nullopt;
  const json& first = infos->front();
  // "USD" stands only until the entry names its own currency as a text.
  AccountBalance b{"deepseek", "USD", std::nullopt, std::nullopt, std::nullopt};
  if (first.is_object()) {
    if (const auto c = first.find("currency"); c != first.end() && c->is_string()) b.currency = c->get<std::string>();
    b.remaining = figure(first, "total_balance");
  }
  if (const auto a = answer.find("is_available"); a != answer.end() && a->is_boolean()) b.is_available = a->get<bool>();
  return b;
}

std::optional<AccountBalance> parse_openrouter_balance(const json& answer) {
  const json* data = &answer;
  // The figures are accepted either under "data" or at the top level of the answer.
  if (answer.is_object() && answer.contains("data")) data = &answer["data"];
  if (!data->is_object()) return std::nullopt;
  const auto credits = figure(*data, "total_credits");
  const auto usage = figure(*data, "total_usage");
  AccountBalance b{"openrouter", "USD", std::nullopt, usage, std::nullopt};
  // Credits of 20 and usage of 7.5 leave 12.5. If either is absent so is the difference, though a
  // known usage is still reported as `used`.
  if (credits && usage) b.remaining = *credits - *usage;
  return b;
}

std::optional<AccountBalance> get_account_balance(std::string_view provider) {
  const auto key = get_key(provider);
  // The key becomes part of a header line, so one with control characters ends the call before a
  // request is built.
  if (!key || has_control_characters(*key)) return std::nullopt;
  std::string_view path;
  if (provider == "deepseek") path = "/user/balance";
  else if (provider == "openrouter") path = "/api/v1/credits";
  else return std::nullopt;

  http::Request request;
  request.url = *http::api_root(provider) + std::string(path);
  request.headers.emplace_back("Authorization", "Bearer " + *key);
  auto response = http::send(request);
  if (!response || response->status >= 400) return std::nullopt;
  // With exceptions switched off, a malformed body comes back as a discarded value, which the next
  // line turns into "no balance".
  const json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return provider == "deepseek" ? parse_deepseek_balance(body) : parse_openrouter_balance(body);
}

void to_json(ordered& j, const ManualBalance& b) {
  j = ordered{{"provider", b.provider},       {"amount", b.amount},
              {"entered_at", b.entered_at},   {"spent_since", b.spent_since},
              {"remaining", b.remaining},     {"counted_jobs", b.counted_jobs},
              {"unattributed_jobs", b.unattributed_jobs}};
}

bool is_manual_balance_provider(std::string_view provider) {
  return std::ranges::find(kManualProviders, provider) != std::end(kManualProviders);
}

std::expected<void, std::string> set_manual_balance(std::string_view provider, std::optional<double> amount) {
  if (!is_manual_balance_provider(provider)) return std::unexpected(fmt::format(kReportsOwnBalance, provider));
  const std::string name = fmt::format(kManualBalancePref, provider);
  // The second name is built from the first: "openai" gives "balance.manual.openai" and
  // "balance.manual.openai.at". get_manual_balance has to build them the same way.
  const std::string at = fmt::format(kManualBalanceAtPref, name);
  if (!amount) return ui_prefs::clear_nums({name, at});
  // Zero is a valid amount. NaN and infinity are refused with the same text as a negative number.
  if (!std::isfinite(*amount) || *amount < 0) return std::unexpected(std::string(kNegativeBalance));
  return ui_prefs::set_nums({{name, *amount}, {at, util::unix_now_seconds()}});
}

std::optional<ManualBalance> get_manual_balance(std::string_view provider, const std::filesystem::path& state_db) {
  if (!is_manual_balance_provider(provider)) return std::nullopt;
  const std::string name = fmt::format(kManualBalancePref, provider);
  const auto prefs = ui_prefs::read_all();
  const auto amount = prefs.find(name);
  if (amount == prefs.end() || !std::isfinite(amount->second)) return std::nullopt;
  const auto at = prefs.find(fmt::format(kManualBalanceAtPref, name));
  // An amount without a usable entry time counts as entered at 0, so all recorded spending after
  // that is taken off.
  const double since = at != prefs.end() && std::isfinite(at->second) ? at->second : 0;
  // The spending records are queried under "google" for the provider that is called "gemini" here.
  const db::Spend spend = db::spend_since(state_db, provider == "gemini" ? "google" : provider, since);
  // The remainder stops at zero: 10 entered and 12 spent gives 0 remaining, while `spent_since`
  // still says 12.
  return ManualBalance{std::string(provider), amount->second, since, spend.spent,
                       std::max(amount->second - spend.spent, 0.0), spend.counted_jobs, spend.unattributed_jobs};
}

}  // namespace keychain
