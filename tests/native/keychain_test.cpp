/*
 * Checks the key store through its public functions, first with a JSON file as the backend and
 * then with a real Secret Service keyring. FileBackend points the environment at a temporary
 * folder and a dead session bus, so keys land in the file, while KeyStoreKeyring needs a private
 * keyring and skips its tests without one. The tests save, clear and read keys, then compare the
 * file byte for byte, the statuses and the variables handed to the engine. Much of it guards one
 * rule: a store or keyring that cannot be read is reported as such and left unchanged, not treated
 * as empty.
 */
#include "keychain/keychain.hpp"
#include "keychain/secret_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <functional>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

// An application folder of its own; no Secret Service answers, so keys live in the file.
struct FileBackend {
  // Declared first because the variables below take their values from its path, and members are
  // initialised in this order.
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  // Names a socket that is not created, so connecting to the session bus fails and the store falls
  // back to the file.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  // Unset as well, so that no bus socket of the real session can be found through it.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  // Where the store is expected under XDG_DATA_HOME. It is spelled out here rather than asked of
  // the keychain, so that keys_path() has something independent to be compared with.
  fs::path store() const { return dir.path() / "Tarno" / "api_keys.json"; }
};

// The command goes in with an empty environment, so what comes back is exactly what the keychain
// added.
Env engine_env() { return keychain::inject_keychain_keys(platform::ChildCommand{.program = "/bin/true", .args = {}, .env = {}}).env; }

// Saves members out of alphabetical order and expects the file sorted, so its text does not depend
// on the order of the saves. It also pins the permissions of the file and its folder.
TEST(KeyStore, FirstSavesWriteAPrivateSortedFile) {
  FileBackend b;
  EXPECT_EQ(keychain::keys_path(), b.store());
  const auto before = keychain::get_key_statuses();
  EXPECT_FALSE(before.unreadable);
  // One status per provider account, present even when nothing is stored, so a reader can list the
  // providers from the answer alone.
  EXPECT_EQ(before.statuses.size(), 7u);
  EXPECT_TRUE(std::ranges::none_of(before.statuses, [](const auto& s) { return s.second; }));
  EXPECT_FALSE(fs::exists(b.store())) << "reading creates nothing";

  ASSERT_TRUE(keychain::save_key("gemini", "g-1"));
  // Read and write for the owner and nothing for others (0600). The mask with perms::all leaves
  // the permission bits alone for the comparison.
  EXPECT_EQ(fs::status(b.store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The first save also made the folder, which must be 0700.
  EXPECT_EQ(fs::status(b.store().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(keychain::set_gemini_tier("paid"));
  ASSERT_TRUE(keychain::save_key("custom", "c \u00e9"));
  // update_store hands the parsed object to the callback and writes what the callback left in it;
  // an error returned from the callback would be the way to refuse the change.
  ASSERT_TRUE(keychain::update_store([](nlohmann::json& s) -> std::expected<void, std::string> {
    s["custom_base_url"] = "http://127.0.0.1:9/v1";
    return {};
  }));
  ASSERT_TRUE(keychain::save_key("anthropic", "a-1"));
  ASSERT_TRUE(keychain::save_key("deepseek", "d-1"));
  // Two-space indent, no newline at the end, and the accented letter written as UTF-8 rather than
  // as an escape.
  EXPECT_EQ(read_file(b.store()),
            "{\n  \"anthropic\": \"a-1\",\n  \"custom\": \"c \u00e9\",\n  \"custom_base_url\": \"http://127.0.0.1:9/v1\",\n"
            "  \"deepseek\": \"d-1\",\n  \"gemini\": \"g-1\",\n  \"gemini_tier\": \"paid\"\n}");

  // Clearing removes the account's own member. The tier is a separate member and outlives the key.
  ASSERT_TRUE(keychain::clear_key("gemini"));
  ASSERT_TRUE(keychain::clear_key("openrouter")) << "clearing what is not there still succeeds";
  EXPECT_EQ(keychain::get_gemini_tier(), "paid") << "clearing the key leaves the tier";
  EXPECT_EQ(keychain::get_key("gemini"), std::nullopt);
  EXPECT_EQ(keychain::get_key("anthropic"), "a-1");
}

// Each kind of damage gives its own message, and reading, saving and clearing all report the same
// one. The file must come through untouched, since it may still hold keys that a person can rescue
// by hand.
TEST(KeyStore, ADamagedStoreIsReportedAndNeverOverwritten) {
  struct Case {
    std::string contents;
    std::string error_start;  // after the store's path
  };
  // The first two parse but are not objects, the next two fail in the parser, and the last fails
  // earlier because the byte 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {"[]", " is valid JSON but not an object, so it is not a key store."},
      {"\"sk-123\"", " is valid JSON but not an object, so it is not a key store."},
      {"{\"openai\": \"sk-1\",", " could not be parsed ([json.exception.parse_error"},
      {"{\"openai\": sk-secret}", " could not be parsed ([json.exception.parse_error"},
      {"\xff{}", " could not be read (stream did not contain valid UTF-8)."},
  };
  for (const Case& c : cases) {
    FileBackend b;
    write_file(b.store(), c.contents);
    const std::string path = b.store().string();
    const auto statuses = keychain::get_key_statuses();
    ASSERT_TRUE(statuses.unreadable) << c.contents;
    EXPECT_THAT(*statuses.unreadable, testing::StartsWith(path + c.error_start));
    // An unreadable store lists no accounts at all; a list of false values would claim that the
    // keys are not set.
    EXPECT_TRUE(statuses.statuses.empty());
    const std::string text = *statuses.unreadable;
    // The row with the bare sk-secret matters most here: the JSON library's own parse error quotes
    // the last text it read, which would put part of a key into the message.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("sk-"))) << "the reader's message never quotes a key";
    // Just the two broken objects begin with a brace, and they are the ones whose message ends
    // with the promise about the keys.
    if (c.contents.starts_with("{")) {
      EXPECT_THAT(text, testing::EndsWith("Your keys are still in the file \u2014 Tarno will not overwrite it."));
    }

    EXPECT_EQ(keychain::save_key("openai", "sk-2").error(), text);
    EXPECT_EQ(keychain::clear_key("openai").error(), text);
    EXPECT_EQ(keychain::set_gemini_tier("free").error(), text);
    EXPECT_EQ(read_file(b.store()), c.contents) << "the file is left byte for byte";
    // Without a readable store the engine gets no variables and the bulk read gives an empty
    // result instead of an error.
    EXPECT_TRUE(engine_env().empty());
    EXPECT_TRUE(keychain::read_all().empty());
  }
  FileBackend b;
  // A folder standing where the file should be: it exists, but reading it fails with the system's
  // error 21.
  fs::create_directories(b.store());
  EXPECT_EQ(*keychain::get_key_statuses().unreadable,
            b.store().string() + " could not be read (Is a directory (os error 21)).");
}

// With a plain file in place of the folder, reads and changes give the same message naming that
// path, and the file is not replaced.
TEST(KeyStore, AnApplicationFolderThatIsAFileIsNamedPlainlyAndLeftAlone) {
  FileBackend b;
  const fs::path folder = b.store().parent_path();
  write_file(folder, "not a folder");
  const std::string text = fmt::format(keychain::kFolderIsAFile, folder.string());
  EXPECT_EQ(keychain::get_key_statuses().unreadable, text);
  EXPECT_EQ(keychain::save_key("openai", "sk-2").error(), text);
  EXPECT_EQ(keychain::clear_key("openai").error(), text);
  EXPECT_EQ(read_file(folder), "not a folder");
}

// A hand-edited or newer store: values of the wrong type read as no key, yet they survive the next
// save together with members this code does not know.
TEST(KeyStore, ReadersTakeStringsOnlyAndKeepEverythingElse) {
  FileBackend b;
  // The blanks count as a key, while the number, the empty string and the object do not. That
  // gives true for anthropic, custom and deepseek and false for the other four.
  write_file(b.store(), R"({"anthropic": "   ", "openai": 42, "gemini": "", "mistral": {"k": 1},
    "deepseek": "d-1", "gemini_tier": "free", "future_member": [1, 2], "custom_mode": "chat",
    "custom_base_url": "http://127.0.0.1:1/v1", "custom": "c-1"})");
  const auto statuses = keychain::get_key_statuses();
  EXPECT_THAT(statuses.statuses,
              ElementsAre(Pair("anthropic", true), Pair("custom", true), Pair("deepseek", true), Pair("gemini", false),
                          Pair("mistral", false), Pair("openai", false), Pair("openrouter", false)));
  EXPECT_EQ(nlohmann::ordered_json(keychain::KeyStatuses{{{"openai", true}}, {}, std::nullopt}).dump(),
            R"({"statuses":{"openai":true},"unreadable":null})");
  // The second member names accounts whose lookup failed. For those the JSON says "unreadable" in
  // place of the boolean, so openai's false is not shown as "not set".
  EXPECT_EQ(
      nlohmann::ordered_json(keychain::KeyStatuses{{{"gemini", false}, {"openai", false}}, {"openai"}, std::nullopt})
          .dump(),
      R"({"statuses":{"gemini":false,"openai":"unreadable"},"unreadable":null})");
  // Blanks are a key for the engine but nothing to redact; accounts first, then the endpoint.
  EXPECT_THAT(engine_env(), ElementsAre(Pair("ANTHROPIC_API_KEY", "   "), Pair("DEEPSEEK_API_KEY", "d-1"),
                                        Pair("TARNO_CUSTOM_API_KEY", "c-1"),
                                        Pair("TARNO_CUSTOM_BASE_URL", "http://127.0.0.1:1/v1"),
                                        Pair("TARNO_CUSTOM_MODE", "chat")));
  EXPECT_THAT(keychain::stored_secret_values(keychain::read_all()), ElementsAre("d-1", "c-1"));

  ASSERT_TRUE(keychain::save_key("openrouter", "or-1"));
  const auto after = nlohmann::json::parse(read_file(b.store()));
  // A save rewrites the whole file, so what it could not use as a key must be carried over as it
  // was.
  EXPECT_EQ(after["openai"], 42);
  EXPECT_EQ(after["mistral"], (nlohmann::json{{"k", 1}}));
  EXPECT_EQ(after["future_member"], (nlohmann::json{1, 2}));
  EXPECT_EQ(after["openrouter"], "or-1");

  // A stored value replaces an inherited variable of the same name.
  auto command = keychain::inject_keychain_keys(
      platform::ChildCommand{.program = "/bin/true", .args = {}, .env = {{"DEEPSEEK_API_KEY", "old"}}});
  // The variable was first in the list and is still first with the new value. Had the stored value
  // been appended instead, "old" would still be at the front.
  EXPECT_EQ(command.env.front(), (std::pair<std::string, std::string>{"DEEPSEEK_API_KEY", "d-1"}));
}

// Provider names are matched without trimming or changing case, and a key holding a control
// character is refused rather than cleaned up.
TEST(KeyStore, NamesAreExactAndKeysWithControlCharactersAreRefused) {
  FileBackend b;
  // The last name shows that the message quotes its input with JSON escapes, so a quote or newline
  // in it cannot break the text.
  const std::pair<std::string, std::string> names[] = {
      {"Gemini", R"(Unknown provider: "Gemini")"},
      {" gemini", R"(Unknown provider: " gemini")"},
      {"a\"b\n", R"(Unknown provider: "a\"b\n")"},
  };
  for (const auto& [name, error] : names) {
    EXPECT_EQ(keychain::account_for(name).error(), error);
    EXPECT_EQ(keychain::save_key(name, "k").error(), error);
    EXPECT_EQ(keychain::clear_key(name).error(), error);
    // get_key has no error to give, so an unknown provider looks the same as one without a key.
    EXPECT_EQ(keychain::get_key(name), std::nullopt);
  }
  ASSERT_TRUE(keychain::save_key("openai", "sk-good"));
  const std::string before = read_file(b.store());
  // The explicit length 4 keeps the NUL, where a plain literal would end before it. The last two
  // are DEL and U+0085, a control character that takes two bytes in UTF-8, so a test for bytes
  // below 0x20 would let both through.
  for (const std::string& key : std::vector<std::string>{"sk-secret\n", "sk-se\tcret", std::string("sk-\0x", 4), "sk-\x7f",
                                                         "sk-\u0085"}) {
    const auto refused = keychain::save_key("openai", key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), keychain::kControlCharacters);
    EXPECT_THAT(refused.error(), testing::Not(testing::HasSubstr("sk-")));
  }
  // Five refusals later the good key is still stored and the file has not changed by a byte.
  EXPECT_EQ(read_file(b.store()), before);
  EXPECT_TRUE(keychain::save_key("openai", "")) << "an empty key is stored, and reads as none";
  EXPECT_EQ(keychain::get_key("openai"), std::nullopt);
}

// A write that was cut short leaves its temporary file behind. The next save must replace it and
// leave no trace, and its half-written contents must not reach the store.
TEST(KeyStore, ALeftoverTemporaryFileDoesNotBlockTheNextWrite) {
  FileBackend b;
  write_file(b.store().parent_path() / "api_keys.json.tmp", "half a store");
  ASSERT_TRUE(keychain::save_key("mistral", "m-1"));
  EXPECT_FALSE(fs::exists(b.store().parent_path() / "api_keys.json.tmp"));
  EXPECT_EQ(read_file(b.store()), "{\n  \"mistral\": \"m-1\"\n}");
  ASSERT_TRUE(keychain::clear_key("mistral"));
  // Removing the last key leaves an empty object, not an empty or missing file.
  EXPECT_EQ(read_file(b.store()), "{}");
}

// Runs only in the ctest entry that starts a headless keyring on a private session bus
// (TARNO_TEST_KEYRING=1): it must never touch the keyring of the person running the tests.
class KeyStoreKeyring : public testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so nothing is written to a
  // keyring that was not meant for it.
  void SetUp() override {
    if (!std::getenv("TARNO_TEST_KEYRING")) GTEST_SKIP() << "needs the headless keyring (ctest -R keyring)";
    ASSERT_TRUE(keychain::secret::available()) << keychain::secret::available().error();
    // The keyring is shared by the tests of one run while the folder is new for each, so the
    // accounts are emptied before every test.
    for (const auto& a : keychain::PROVIDER_ACCOUNTS) ASSERT_TRUE(keychain::secret::clear(a.member));
  }
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  fs::path store() const { return dir.path() / "Tarno" / "api_keys.json"; }
};

// With a keyring the key goes there and the file keeps just the other members. Readers and the
// engine's environment see the same value as they would from the file.
TEST_F(KeyStoreKeyring, KeysLiveInTheKeyringAndTheRestInTheFile) {
  ASSERT_TRUE(keychain::save_key("openai", "sk-in-keyring"));
  ASSERT_TRUE(keychain::set_gemini_tier("free"));
  EXPECT_EQ(keychain::secret::lookup("openai").value(), "sk-in-keyring");
  EXPECT_EQ(read_file(store()), "{\n  \"gemini_tier\": \"free\"\n}") << "no key in the file";
  EXPECT_EQ(fs::status(store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(keychain::get_key_statuses().statuses.at("openai"));
  EXPECT_EQ(keychain::get_key("openai"), "sk-in-keyring");
  EXPECT_THAT(engine_env(), ElementsAre(Pair("OPENAI_API_KEY", "sk-in-keyring")));

  ASSERT_TRUE(keychain::clear_key("openai"));
  EXPECT_EQ(keychain::secret::lookup("openai").value(), std::nullopt);
  // Clearing reaches the keyring itself; there was no copy in the file to remove.
  EXPECT_FALSE(keychain::get_key_statuses().statuses.at("openai"));
}

TEST_F(KeyStoreKeyring, KeysFoundInTheFileMoveToTheKeyringOnTheNextWrite) {
  // Written directly, as a store would look that was filled while no keyring answered.
  write_file(store(), R"({"anthropic": "a-from-file", "custom_mode": "chat"})");
  EXPECT_EQ(keychain::get_key("anthropic"), "a-from-file") << "readable before the move";
  // Saving one account moves the others too: anthropic leaves the file although the call names
  // deepseek.
  ASSERT_TRUE(keychain::save_key("deepseek", "d-1"));
  EXPECT_EQ(keychain::secret::lookup("anthropic").value(), "a-from-file");
  EXPECT_EQ(keychain::secret::lookup("deepseek").value(), "d-1");
  EXPECT_EQ(read_file(store()), "{\n  \"custom_mode\": \"chat\"\n}");

  // A damaged file still blocks every change, keyring or not.
  write_file(store(), "[]");
  EXPECT_FALSE(keychain::save_key("openai", "sk-2"));
  // The refusal comes before the keyring is touched, so no key is stored there while the file is
  // damaged.
  EXPECT_EQ(keychain::secret::lookup("openai").value(), std::nullopt);
  EXPECT_EQ(read_file(store()), "[]");
}

// A lookup that fails (a D-Bus error, a timeout) during a change must not turn into
// "not set" and so into a deletion of that account's key.
TEST_F(KeyStoreKeyring, AFailedLookupChangesNothingAndReadsUnreadable) {
  ASSERT_TRUE(keychain::save_key("openai", "sk-kept"));
  ASSERT_TRUE(keychain::save_key("anthropic", "a-kept"));
  const std::string file_before = read_file(store());
  // Makes lookups of openai fail with this text until the call with nullopt below; the other
  // accounts still answer.
  keychain::secret::fail_lookups_for_test(std::pair<std::string, std::string>{"openai", "the keyring did not answer in time"});
  struct Change {
    const char* name;
    std::function<std::expected<void, std::string>()> run;
  };
  // None of these changes concerns openai, yet each must be refused, because a change looks at the
  // other accounts as well.
  const std::vector<Change> changes{
      {"saving another account", [] { return keychain::save_key("mistral", "m-new"); }},
      {"clearing another account", [] { return keychain::clear_key("anthropic"); }},
      {"the tier", [] { return keychain::set_gemini_tier("free"); }},
  };
  for (const auto& c : changes) {
    const auto changed = c.run();
    ASSERT_FALSE(changed) << c.name;
    EXPECT_EQ(changed.error(),
              "The keyring did not answer for openai (the keyring did not answer in time), so nothing was changed. "
              "Try again in a moment.")
        << c.name;
  }
  const auto statuses = keychain::get_key_statuses();
  // The failed account reads "unreadable" while the rest keep their booleans, so one bad lookup
  // does not hide the others.
  EXPECT_EQ(nlohmann::ordered_json(statuses)["statuses"].dump(),
            R"({"anthropic":true,"custom":false,"deepseek":false,"gemini":false,"mistral":false,)"
            R"("openai":"unreadable","openrouter":false})");
  EXPECT_EQ(statuses.unreadable, std::nullopt) << "the other accounts still read";
  // Lifted before the checks below, which look up openai themselves and would otherwise get the
  // simulated error.
  keychain::secret::fail_lookups_for_test(std::nullopt);

  EXPECT_EQ(keychain::secret::lookup("openai").value(), "sk-kept");
  EXPECT_EQ(keychain::secret::lookup("anthropic").value(), "a-kept");
  EXPECT_EQ(keychain::secret::lookup("mistral").value(), std::nullopt);
  EXPECT_EQ(read_file(store()), file_before);
}

// Last of its suite: it leaves the headless keyring locked (unlocking needs a prompt).
TEST_F(KeyStoreKeyring, ALockedKeyringCountsAsNoKeyring) {
  ASSERT_TRUE(keychain::save_key("mistral", "m-in-keyring"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects were locked, or -1 on an error.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 0);
  // Frees the list alone; the collection in it is a reference of its own and is released next.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  EXPECT_EQ(keychain::secret::available().error(), "the keyring is locked");
  // A locked lookup would answer "not set": the store does not ask it, and writes go to the file.
  ASSERT_TRUE(keychain::save_key("openai", "sk-while-locked"));
  // The key from before the lock is not copied here: the file holds just what was saved while the
  // keyring was locked.
  EXPECT_EQ(read_file(store()), "{\n  \"openai\": \"sk-while-locked\"\n}");
  EXPECT_EQ(keychain::get_key("openai"), "sk-while-locked");
  // Clearing would leave the key in the locked keyring: an error, not success.
  const auto cleared = keychain::clear_key("mistral");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "The keyring is locked, so the key cannot be removed. Unlock the keyring and try again.");
  // The refused clear left the file as it was too.
  EXPECT_EQ(read_file(store()), "{\n  \"openai\": \"sk-while-locked\"\n}");
}

}  // namespace
