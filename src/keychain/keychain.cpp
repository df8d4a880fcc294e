/*
 * Keeps provider keys and related settings in one store made of a JSON file and, when it is
 * available, the system keyring. Reading merges both into a single JSON object; writing splits it
 * again, with provider keys going to the keyring and everything else to the file. Changes run
 * through update_store, which holds one lock from read to write and stops if a keyring lookup
 * failed. The simple getters treat an unreadable store as empty and log the reason. The stored
 * values finally reach a child process as environment variables.
 */
#include "keychain/keychain.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "keychain/secret_service.hpp"
#include "common/atomic_write.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/fd_io.hpp"

namespace keychain {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One lock around every read and read-modify-write of the store (file and keyring
// together), so that overlapping changes lose nothing.
std::recursive_mutex& store_mutex() {
  // Recursive because update_store holds the lock while the read and write functions it calls take
  // it again on the same thread.
  static std::recursive_mutex m;
  return m;
}

void log_line(std::string_view text) { fmt::print(stderr, "{}{}\n", kLogPrefix, text); }

bool is_account(std::string_view name) {
  return std::ranges::any_of(PROVIDER_ACCOUNTS, [&](const AccountVariable& a) { return a.member == name; });
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The JSON reader's message without the text it last read, which may be part of a key.
std::string parse_error_text(std::string message) {
  constexpr std::string_view kLastRead = "; last read: '";
  const auto start = message.find(kLastRead);
  if (start == std::string::npos) return message;
  // Searched from the end, because the text last read could contain the same words. "invalid
  // literal; last read: 'abc'; expected '}'" becomes "invalid literal; expected '}'": the cut runs
  // from the marker through the closing quote.
  const auto expected = message.rfind("'; expected ");
  if (expected != std::string::npos && expected > start) return message.erase(start, expected + 1 - start);
  return message.erase(start);
}

std::expected<json, std::string> read_file_store(const fs::path& path) {
  auto read = util::read_whole_file(path);
  if (!read) {
    // A missing file is an empty store, which is the normal state before the first key is saved.
    if (read.error() == ENOENT) return json::object();
    // Some folder in the path is really a file. Walking upwards finds it for the message: if /a is
    // a file, /a/b does not exist and is passed over, and /a is named.
    if (read.error() == ENOTDIR) {
      for (fs::path folder = path.parent_path(); !folder.empty() && folder != folder.root_path();
           folder = folder.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec))
          return std::unexpected(fmt::format(kFolderIsAFile, folder.string()));
      }
    }
    return std::unexpected(fmt::format(kCouldNotBeRead, path.string(), util::os_error_text(read.error())));
  }
  const std::string& text = *read;
  // The lossy conversion leaves valid UTF-8 unchanged, so any difference means that the file holds
  // invalid bytes.
  if (util::utf8_lossy(text) != text)
    return std::unexpected(fmt::format(kCouldNotBeRead, path.string(), "stream did not contain valid UTF-8"));
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format(kCouldNotBeParsed, path.string(), parse_error_text(e.what())));
  }
  // Everything else here looks members up by name, so valid JSON of another kind, such as an
  // array, is refused.
  if (!doc.is_object()) return std::unexpected(fmt::format(kNotAnObject, path.string()));
  return doc;
}

std::expected<void, std::string> write_file_store(const fs::path& path, const json& store) {
  if (path.has_parent_path()) {
    // The folder holds the keys: private, as the application folder always is.
    if (const std::error_code ec = util::ensure_private_folder(path.parent_path()))
      return std::unexpected(util::os_error_text(ec.value()));
  }
  std::string bytes;
  try {
    bytes = store.dump(2);  // members sorted by name in byte order, no final newline
  } catch (const json::exception&) {
    // dump throws when a string is not valid UTF-8. At this point nothing has been written, so the
    // old file stays as it was.
    return std::unexpected(std::string("the key store holds text that is not UTF-8"));
  }
  // Owner only, whatever the umask; the store's lock makes this the file's only writer.
  if (auto written = util::write_file_atomic(path, bytes, {.mode = 0600, .exact_mode = true, .sole_writer = true});
      !written)
    return std::unexpected(util::os_error_text(written.error()));
  return {};
}

}  // namespace

// C0 controls, DEL and the C1 controls (U+0080..U+009F, C2 80..C2 9F in UTF-8), and
// bytes that are not UTF-8: none of them belongs in an HTTP header.
bool has_control_characters(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C2 85 is the control U+0085 and is refused; C2 A3, the pound sign, is an ordinary character
    // and passes.
    if (c == 0xC2 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(key[i + 1]) >= 0x80)
      return true;
  }
  // Catches what the loop does not, such as a lone C2 at the end of the key.
  return util::utf8_lossy(key) != key;
}

void to_json(nlohmann::ordered_json& j, const KeyStatuses& s) {
  nlohmann::ordered_json statuses = nlohmann::ordered_json::object();
  // An account whose lookup failed gets the "unreadable" marker in place of true or false, since
  // neither is known.
  for (const auto& [name, set] : s.statuses)
    statuses[name] = s.unreadable_accounts.contains(name) ? nlohmann::ordered_json(kAccountUnreadable)
                                                          : nlohmann::ordered_json(set);
  j = nlohmann::ordered_json{{"statuses", std::move(statuses)},
                             {"unreadable", s.unreadable ? nlohmann::ordered_json(*s.unreadable) : nullptr}};
}

fs::path keys_path() {
  // Without an application folder the bare file name is used, which is relative to the current
  // directory.
  auto folder = util::app_folder();
  return folder ? *folder / kFileName : fs::path(kFileName);
}

namespace {

// The store, and the first keyring lookup that failed (its account's text), if any;
// every account whose lookup failed goes into `failed_accounts` when given.
std::expected<json, std::string> read_store_noting_failures(std::optional<std::string>& failed,
                                                            std::set<std::string>* failed_accounts = nullptr) {
  std::lock_guard<std::recursive_mutex> lock(store_mutex());
  auto store = read_file_store(keys_path());
  if (!store) return store;
  // With no keyring available the file alone is the store.
  if (!secret::available()) return store;
  for (const auto& account : PROVIDER_ACCOUNTS) {
    const std::string name(account.member);
    // A member in the file is newer (written while no keyring answered): it wins.
    if (store->contains(name)) continue;
    auto value = secret::lookup(name);
    if (!value) {
      log_line(fmt::format("keyring lookup of {} failed: {}", name, value.error()));
      // Only the first failure is kept as text, but the loop goes on so that the other accounts
      // are still read and every failed one is noted.
      if (!failed) failed = fmt::format(kLookupFailed, name, value.error());
      if (failed_accounts) failed_accounts->insert(name);
      continue;
    }
    // A lookup can succeed and find nothing; the account then stays absent from the store.
    if (*value) (*store)[name] = **value;
  }
  return store;
}

}  // namespace

// Failed lookups are logged but not passed on, so such an account looks absent here. Passing this
// result to write_store would clear its key; changes belong in update_store, which checks for
// that.
std::expected<json, std::string> read_store() {
  std::optional<std::string> failed;
  return read_store_noting_failures(failed);
}

std::expected<void, std::string> write_store(const json& store) {
  std::lock_guard<std::recursive_mutex> lock(store_mutex());
  // Starts as a full copy and loses each key the keyring has accepted. A refused key therefore
  // stays in the file and is not lost.
  json file = store;
  // Asked once, so that the storing and the clearing step below work from the same answer.
  const auto keyring = secret::available();
  if (keyring) {
    for (const auto& account : PROVIDER_ACCOUNTS) {
      const std::string name(account.member);
      const auto it = store.find(name);
      // Absent, empty or non-text members are not stored in the keyring; the loop after the file
      // write clears those accounts there.
      if (it == store.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
      if (auto stored = secret::store(name, it->get_ref<const std::string&>()); !stored) {
        log_line(fmt::format("keyring refused the {} key ({}); it stays in the key store file", name, stored.error()));
        continue;
      }
      file.erase(name);
    }
  }
  if (auto written = write_file_store(keys_path(), file); !written) return written;
  if (keyring) {
    // Cleared after the file no longer names them, so a failed write changes nothing.
    for (const auto& account : PROVIDER_ACCOUNTS) {
      const std::string name(account.member);
      const auto it = store.find(name);
      // Accounts with a key are skipped, including one the keyring refused. An older keyring entry
      // may remain for it, but the file's member wins when the store is read.
      if (it != store.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) continue;
      if (auto cleared = secret::clear(name); !cleared) return std::unexpected(cleared.error());
    }
  }
  return {};
}

std::expected<void, std::string> update_store(
    const std::function<std::expected<void, std::string>(json& store)>& change) {
  // Held over read, change and write together; otherwise two overlapping updates could both start
  // from the same state and the later one would undo the earlier.
  std::lock_guard<std::recursive_mutex> lock(store_mutex());
  std::optional<std::string> failed;
  auto store = read_store_noting_failures(failed);
  if (!store) return std::unexpected(store.error());
  // An account whose key could not be read would be written as absent, and so deleted.
  if (failed) return std::unexpected(*failed);
  // An error from the callback ends the update before anything is written, so it may refuse after
  // having altered its copy.
  if (auto changed = change(*store); !changed) return changed;
  return write_store(*store);
}

std::expected<std::string, std::string> account_for(std::string_view provider) {
  if (is_account(provider)) return std::string(provider);
  return std::unexpected(fmt::format(kUnknownProvider, util::debug_quoted(provider)));
}

std::optional<std::string> store_file_problem() {
  // Looks only at the file; trouble with the keyring is not reported here.
  auto store = read_file_store(keys_path());
  if (!store) return std::move(store.error());
  return std::nullopt;
}

std::map<std::string, std::string> read_all() {
  auto store = read_store();
  if (!store) {
    log_line(store.error());
    return {};
  }
  std::map<std::string, std::string> out;
  // Members that are not texts are left out, so callers can take every value as a string.
  for (const auto& [name, value] : store->items())
    if (value.is_string()) out.emplace(name, value.get<std::string>());
  return out;
}

std::optional<std::string> get_key(std::string_view provider) {
  // Only provider accounts are answered; other members of the store, such as settings, cannot be
  // read through this call.
  if (!is_account(provider)) return std::nullopt;
  auto all = read_all();
  const auto it = all.find(std::string(provider));
  if (it == all.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> save_key(std::string_view provider, std::string_view key) {
  auto account = account_for(provider);
  if (!account) return std::unexpected(account.error());
  if (has_control_characters(key)) return std::unexpected(std::string(kControlCharacters));
  return update_store([&](json& store) -> std::expected<void, std::string> {
    // An empty key is accepted: it is kept in the file as an empty text, its keyring entry is
    // cleared, and get_key reads it as no key.
    store[*account] = std::string(key);
    return {};
  });
}

std::expected<void, std::string> clear_key(std::string_view provider) {
  auto account = account_for(provider);
  if (!account) return std::unexpected(account.error());
  // While the keyring is locked, erasing would reach only the file. The keyring's copy would
  // remain and the key would be back after unlocking, so the request is refused instead.
  if (const auto keyring = secret::available(); !keyring && keyring.error() == secret::kLocked)
    return std::unexpected(std::string(kClearWhileLocked));
  return update_store([&](json& store) -> std::expected<void, std::string> {
    store.erase(*account);
    return {};
  });
}

std::optional<std::string> get_gemini_tier() {
  auto all = read_all();
  const auto it = all.find("gemini_tier");
  if (it == all.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> set_gemini_tier(const std::optional<std::string>& tier) {
  return update_store([&](json& store) -> std::expected<void, std::string> {
    // No tier removes the member, and get_gemini_tier then reports none.
    if (tier) store["gemini_tier"] = *tier;
    else store.erase("gemini_tier");
    return {};
  });
}

KeyStatuses get_key_statuses() {
  std::optional<std::string> failed;
  KeyStatuses out;
  auto store = read_store_noting_failures(failed, &out.unreadable_accounts);
  if (!store) {
    log_line(store.error());
    // If the file itself cannot be read, no status is given for any account, only the reason.
    return KeyStatuses{{}, {}, store.error()};
  }
  for (const auto& account : PROVIDER_ACCOUNTS) {
    const auto it = store->find(std::string(account.member));
    // An account whose lookup failed comes out false here; its name in `unreadable_accounts` is
    // what tells it apart from one without a key.
    out.statuses[std::string(account.member)] =
        it != store->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  }
  return out;
}

std::vector<std::string> stored_secret_values(const std::map<std::string, std::string>& all) {
  std::vector<std::string> out;
  for (const auto& account : PROVIDER_ACCOUNTS) {
    const auto it = all.find(std::string(account.member));
    // Trimming serves only the test for blank values; the value is returned exactly as stored.
    if (it != all.end() && !trim(it->second).empty()) out.push_back(it->second);
  }
  return out;
}

platform::ChildCommand inject_keychain_keys(platform::ChildCommand command) {
  const auto all = read_all();
  if (all.empty()) return command;
  const auto set = [&](std::string_view variable, const std::string& value) {
    // Replaces a variable the command already has, so the stored value wins and no name appears
    // twice. A new one is appended only when none matched.
    for (auto& [name, v] : command.env) {
      if (name == variable) {
        v = value;
        return;
      }
    }
    command.env.emplace_back(std::string(variable), value);
  };
  const auto add_rows = [&](const auto& rows) {
    for (const auto& row : rows) {
      const auto it = all.find(std::string(row.member));
      // An absent or empty member leaves the variable as the command had it.
      if (it != all.end() && !it->second.empty()) set(row.variable, it->second);
    }
  };
  add_rows(PROVIDER_ACCOUNTS);
  add_rows(CUSTOM_ENDPOINT_VARIABLES);
  return command;
}

}  // namespace keychain
