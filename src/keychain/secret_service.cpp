#include "keychain/secret_service.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

namespace keychain::secret {
namespace {

using namespace std::chrono_literals;

// A D-Bus answer that takes longer than this will not come without a prompt.
constexpr auto kCallTimeout = 3000ms;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "org.tarno.Tarno.ProviderKey";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

// One asynchronous libsecret call driven on a private main context of this thread, so
// that it neither depends on nor disturbs the window's main loop; cancelled at the
// timeout.
class AsyncCall {
 public:
  AsyncCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~AsyncCall() {
    if (result_) g_object_unref(result_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<AsyncCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }

  // The call's result; a call past the timeout finishes with a cancelled error.
  GAsyncResult* wait() {
    GSource* timer = g_timeout_source_new(static_cast<guint>(kCallTimeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_, nullptr);
    g_source_attach(timer, context_);
    while (!result_) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return result_;
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
};

std::string take_error(GError* error, std::string_view fallback) {
  if (!error) return std::string(fallback);
  std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "the keyring did not answer in time"
                                                                              : std::string(error->message);
  g_error_free(error);
  return text;
}

GHashTable* attributes_for(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

// Without a session bus address GLib would try to launch a bus; never do that here.
bool session_bus_known() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return runtime && *runtime && ::stat(fmt::format("{}/bus", runtime).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct LookupFailure {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> account_and_error;
};

LookupFailure& lookup_failure() {
  static LookupFailure f;
  return f;
}

std::optional<std::string> injected_failure(const std::string& account) {
  auto& f = lookup_failure();
  std::lock_guard lock(f.mutex);
  if (f.account_and_error && f.account_and_error->first == account) return f.account_and_error->second;
  return std::nullopt;
}

}  // namespace

void fail_lookups_for_test(std::optional<std::pair<std::string, std::string>> account_and_error) {
  auto& f = lookup_failure();
  std::lock_guard lock(f.mutex);
  f.account_and_error = std::move(account_and_error);
}

std::expected<void, std::string> available() {
  if (!session_bus_known()) return std::unexpected(std::string("no session bus"));
  GError* error = nullptr;
  SecretService* service = nullptr;
  {
    AsyncCall call;
    secret_service_get(SECRET_SERVICE_NONE, call.cancellable(), &AsyncCall::done, &call);
    service = secret_service_get_finish(call.wait(), &error);
  }
  if (!service) return std::unexpected(take_error(error, "no Secret Service"));
  SecretCollection* collection = nullptr;
  {
    AsyncCall call;
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                                &AsyncCall::done, &call);
    collection = secret_collection_for_alias_finish(call.wait(), &error);
  }
  g_object_unref(service);
  if (!collection) return std::unexpected(take_error(error, "the keyring has no default collection"));
  // A lookup in a locked collection answers "not set": that must not pass for an answer.
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) return std::unexpected(std::string(kLocked));
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view account) {
  const std::string name(account);
  if (auto failure = injected_failure(name)) return std::unexpected(std::move(*failure));
  GHashTable* attributes = attributes_for(name);
  GError* error = nullptr;
  gchar* value = nullptr;
  {
    AsyncCall call;
    secret_password_lookupv(schema(), attributes, call.cancellable(), &AsyncCall::done, &call);
    value = secret_password_lookup_finish(call.wait(), &error);
  }
  g_hash_table_unref(attributes);
  if (error) return std::unexpected(take_error(error, ""));
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

std::expected<void, std::string> store(std::string_view account, std::string_view value) {
  const std::string name(account), secret(value);
  const std::string label = fmt::format("Tarno API key ({})", name);
  GHashTable* attributes = attributes_for(name);
  GError* error = nullptr;
  gboolean ok = FALSE;
  {
    AsyncCall call;
    secret_password_storev(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                           call.cancellable(), &AsyncCall::done, &call);
    ok = secret_password_store_finish(call.wait(), &error);
  }
  g_hash_table_unref(attributes);
  if (!ok) return std::unexpected(take_error(error, "the keyring refused the key"));
  return {};
}

std::expected<void, std::string> clear(std::string_view account) {
  const std::string name(account);
  GHashTable* attributes = attributes_for(name);
  GError* error = nullptr;
  {
    AsyncCall call;
    secret_password_clearv(schema(), attributes, call.cancellable(), &AsyncCall::done, &call);
    (void)secret_password_clear_finish(call.wait(), &error);
  }
  g_hash_table_unref(attributes);
  if (error) return std::unexpected(take_error(error, ""));
  return {};
}

}  // namespace keychain::secret
