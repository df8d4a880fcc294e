#pragma once
// Provider keys in the desktop keyring (Secret Service through libsecret), one item
// per account. Every call is bounded by a timeout and never opens a password prompt:
// a locked keyring counts as no keyring. Error texts are libsecret's and never hold
// a key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace keychain::secret {

inline constexpr std::string_view kLocked = "the keyring is locked";

// Whether a Secret Service answers with an unlocked default collection; else why not.
std::expected<void, std::string> available();

std::expected<std::optional<std::string>, std::string> lookup(std::string_view account);
std::expected<void, std::string> store(std::string_view account, std::string_view value);
// Removing an item that does not exist succeeds.
std::expected<void, std::string> clear(std::string_view account);

// Tests only: every lookup of `account` fails with `error` until reset with nullopt, as a
// D-Bus error or a timeout would (a real keyring cannot be made to fail on demand).
void fail_lookups_for_test(std::optional<std::pair<std::string, std::string>> account_and_error);

}  // namespace keychain::secret
