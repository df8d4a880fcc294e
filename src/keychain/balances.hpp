#pragma once
// Account balances: what DeepSeek and OpenRouter report to a plain key, and the amounts
// the user enters by hand for the other four providers, aged by the application's own
// spending since.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace keychain {

inline constexpr std::string_view kReportsOwnBalance = "{} reports its own balance";
inline constexpr std::string_view kNegativeBalance = "a balance cannot be negative";
inline constexpr std::string_view kManualBalancePref = "balance.manual.{}";
inline constexpr std::string_view kManualBalanceAtPref = "{}.at";

struct AccountBalance {
  std::string provider;
  std::string currency;
  std::optional<double> remaining;
  std::optional<double> used;
  std::optional<bool> is_available;
};
void to_json(nlohmann::ordered_json& j, const AccountBalance& b);

std::optional<AccountBalance> parse_deepseek_balance(const nlohmann::json& answer);
std::optional<AccountBalance> parse_openrouter_balance(const nlohmann::json& answer);

// The provider's own report with the stored key; none on every failure.
std::optional<AccountBalance> get_account_balance(std::string_view provider);

struct ManualBalance {
  std::string provider;
  double amount = 0;
  double entered_at = 0;
  double spent_since = 0;
  double remaining = 0;
  std::uint32_t counted_jobs = 0;
  std::uint32_t unattributed_jobs = 0;
};
void to_json(nlohmann::ordered_json& j, const ManualBalance& b);

bool is_manual_balance_provider(std::string_view provider);

// Stores the amount with the moment it was entered (one write), or removes both.
std::expected<void, std::string> set_manual_balance(std::string_view provider, std::optional<double> amount);

// The entered amount less this application's spending on the provider since; none when
// nothing was entered or the provider reports its own balance.
std::optional<ManualBalance> get_manual_balance(std::string_view provider, const std::filesystem::path& state_db);

}  // namespace keychain
