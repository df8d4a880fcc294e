#pragma once
// The key store: provider keys in the desktop keyring when a Secret Service answers
// (else in api_keys.json), the tier and the own endpoint's settings in api_keys.json.
// A store file that exists but cannot be read or parsed is never treated as empty and
// never overwritten. No key value ever reaches a message or a log line.
//
// Every function does blocking I/O (file, D-Bus): call it off the main thread.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/child_process.hpp"

namespace keychain {

inline constexpr std::string_view kFileName = "api_keys.json";
inline constexpr std::string_view kCouldNotBeRead = "{} could not be read ({}).";
inline constexpr std::string_view kCouldNotBeParsed =
    "{} could not be parsed ({}). Your keys are still in the file \u2014 Tarno will not overwrite it.";
// The application folder's name is taken by a file: every store in it is out of reach.
inline constexpr std::string_view kFolderIsAFile =
    "{} is a file, not a folder, so Tarno cannot read or save your API keys and settings there. Tarno changes "
    "nothing in that file; move or rename it, then restart Tarno.";
inline constexpr std::string_view kNotAnObject = "{} is valid JSON but not an object, so it is not a key store.";
inline constexpr std::string_view kUnknownProvider = "Unknown provider: {}";
// Control characters would end up inside HTTP headers; the key itself is never quoted.
inline constexpr std::string_view kControlCharacters =
    "This key contains control characters (such as a line break or a tab). Copy it again and paste only the key.";
inline constexpr std::string_view kLogPrefix = "[keychain] ";
// A change written after a failed lookup would drop the key that could not be read.
inline constexpr std::string_view kLookupFailed =
    "The keyring did not answer for {} ({}), so nothing was changed. Try again in a moment.";
// Clearing only the file would leave the key in the keyring and report it gone.
inline constexpr std::string_view kClearWhileLocked =
    "The keyring is locked, so the key cannot be removed. Unlock the keyring and try again.";

struct AccountVariable {
  std::string_view member;
  std::string_view variable;
};

// The seven provider accounts and the variable that carries each to the engine.
inline constexpr std::array<AccountVariable, 7> PROVIDER_ACCOUNTS{{
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"gemini", "GEMINI_API_KEY"},
    {"mistral", "MISTRAL_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY"},
    {"openrouter", "OPENROUTER_API_KEY"},
    {"custom", "TARNO_CUSTOM_API_KEY"},
}};

// The own endpoint's settings (never secret: they stay in the file).
inline constexpr std::array<AccountVariable, 10> CUSTOM_ENDPOINT_VARIABLES{{
    {"custom_base_url", "TARNO_CUSTOM_BASE_URL"},
    {"custom_mode", "TARNO_CUSTOM_MODE"},
    {"custom_timeout_s", "TARNO_CUSTOM_TIMEOUT_S"},
    {"custom_parallel", "TARNO_CUSTOM_PARALLEL"},
    {"custom_max_blocks", "TARNO_CUSTOM_MAX_BLOCKS"},
    {"custom_retries", "TARNO_CUSTOM_RETRIES"},
    {"custom_min_wait_s", "TARNO_CUSTOM_MIN_WAIT_S"},
    {"custom_stream", "TARNO_CUSTOM_STREAM"},
    {"custom_max_tokens", "TARNO_CUSTOM_MAX_TOKENS"},
    {"custom_reasoning", "TARNO_CUSTOM_REASONING"},
}};

// An account whose keyring lookup failed: its key may well be stored, so it is never
// reported as not set.
inline constexpr std::string_view kAccountUnreadable = "unreadable";

struct KeyStatuses {
  std::map<std::string, bool> statuses;  // one per account; none when unreadable
  std::set<std::string> unreadable_accounts;  // written as kAccountUnreadable instead of a flag
  std::optional<std::string> unreadable;
};
void to_json(nlohmann::ordered_json& j, const KeyStatuses& s);

// <application folder>/api_keys.json, or the bare name when no home folder is known.
std::filesystem::path keys_path();

// The whole store: the file's object with the keys held in the keyring merged in.
// A missing file is an empty object; the three read errors otherwise.
std::expected<nlohmann::json, std::string> read_store();

// Replaces the whole store: provider keys (string members of the seven accounts) go to
// the keyring when one answers, everything else to the file (0600, atomic rename,
// sorted members, 2-space indent, no final newline). Keys still in the file move to
// the keyring here. Errors are the system's text.
std::expected<void, std::string> write_store(const nlohmann::json& store);

// One read-modify-write under the store's one process-wide lock: `change` edits the
// object, or fails and nothing is written. A read error stops it before any write.
std::expected<void, std::string> update_store(
    const std::function<std::expected<void, std::string>(nlohmann::json& store)>& change);

std::expected<std::string, std::string> account_for(std::string_view provider);

// Whether the key holds a control character or a byte that is not UTF-8: such a key
// is refused at save, test and use with kControlCharacters.
bool has_control_characters(std::string_view key);

// The read error of the key store's file (kCouldNotBeRead, kCouldNotBeParsed,
// kNotAnObject), or none when it reads or is not there. Asks no keyring.
std::optional<std::string> store_file_problem();

// Every string member by name; an unreadable store gives an empty map and a
// "[keychain] " line on stderr.
std::map<std::string, std::string> read_all();

std::optional<std::string> get_key(std::string_view provider);
std::expected<void, std::string> save_key(std::string_view provider, std::string_view key);
std::expected<void, std::string> clear_key(std::string_view provider);
std::optional<std::string> get_gemini_tier();
std::expected<void, std::string> set_gemini_tier(const std::optional<std::string>& tier);
KeyStatuses get_key_statuses();

// The stored provider keys that are not blank, for redacting reports.
std::vector<std::string> stored_secret_values(const std::map<std::string, std::string>& all);

// The command with the key variables and the own endpoint's settings added to its
// environment; unchanged when the store is empty or unreadable.
platform::ChildCommand inject_keychain_keys(platform::ChildCommand command);

}  // namespace keychain
