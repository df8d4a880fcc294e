#include "keychain/secret_service.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "platform/gobject_ptr.hpp"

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

// The private main context of one call, this thread's default while the call runs.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  GMainContext* context_;
};

// One asynchronous libsecret call driven on a private main context of this thread, so
// that it neither depends on nor disturbs the window's main loop; cancelled at the
// timeout.
class AsyncCall {
 public:
  AsyncCall() = default;
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<AsyncCall*>(self)->result_ = platform::ref_object(result);
  }

  // The call's result; a call past the timeout finishes with a cancelled error.
  GAsyncResult* wait() {
    const platform::GSourcePtr timer(g_timeout_source_new(static_cast<guint>(kCallTimeout.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    g_source_attach(timer.get(), context_.get());
    while (!result_) g_main_context_iteration(context_.get(), TRUE);
    g_source_destroy(timer.get());
    return result_.get();
  }

 private:
  // Released bottom up: the result, then the context stops being this thread's
  // default before it goes.
  platform::GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  platform::GMainContextPtr context_{g_main_context_new()};
  ThreadDefaultContext thread_default_{context_.get()};
  platform::GObjectPtr<GAsyncResult> result_;
};

std::string take_error(platform::GErrorPtr error, std::string_view fallback) {
  if (!error) return std::string(fallback);
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "the keyring did not answer in time"
                                                                        : std::string(error->message);
}

// Its values point into `account`, which must outlive it.
platform::GHashTablePtr attributes_for(const std::string& account) {
  platform::GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

// A looked-up secret, wiped when it goes.
using SecretText = std::unique_ptr<gchar, platform::GDeleter<secret_password_free>>;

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
  platform::GErrorPtr error;
  platform::GObjectPtr<SecretService> service;
  {
    AsyncCall call;
    secret_service_get(SECRET_SERVICE_NONE, call.cancellable(), &AsyncCall::done, &call);
    service.reset(secret_service_get_finish(call.wait(), platform::out(error)));
  }
  if (!service) return std::unexpected(take_error(std::move(error), "no Secret Service"));
  platform::GObjectPtr<SecretCollection> collection;
  {
    AsyncCall call;
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                call.cancellable(), &AsyncCall::done, &call);
    collection.reset(secret_collection_for_alias_finish(call.wait(), platform::out(error)));
  }
  if (!collection)
    return std::unexpected(take_error(std::move(error), "the keyring has no default collection"));
  // A lookup in a locked collection answers "not set": that must not pass for an answer.
  if (secret_collection_get_locked(collection.get())) return std::unexpected(std::string(kLocked));
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view account) {
  const std::string name(account);
  if (auto failure = injected_failure(name)) return std::unexpected(std::move(*failure));
  const platform::GHashTablePtr attributes = attributes_for(name);
  platform::GErrorPtr error;
  SecretText value;
  {
    AsyncCall call;
    secret_password_lookupv(schema(), attributes.get(), call.cancellable(), &AsyncCall::done, &call);
    value.reset(secret_password_lookup_finish(call.wait(), platform::out(error)));
  }
  if (error) return std::unexpected(take_error(std::move(error), ""));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

std::expected<void, std::string> store(std::string_view account, std::string_view value) {
  const std::string name(account), secret(value);
  const std::string label = fmt::format("Tarno API key ({})", name);
  const platform::GHashTablePtr attributes = attributes_for(name);
  platform::GErrorPtr error;
  gboolean ok = FALSE;
  {
    AsyncCall call;
    secret_password_storev(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                           call.cancellable(), &AsyncCall::done, &call);
    ok = secret_password_store_finish(call.wait(), platform::out(error));
  }
  if (!ok) return std::unexpected(take_error(std::move(error), "the keyring refused the key"));
  return {};
}

std::expected<void, std::string> clear(std::string_view account) {
  const std::string name(account);
  const platform::GHashTablePtr attributes = attributes_for(name);
  platform::GErrorPtr error;
  {
    AsyncCall call;
    secret_password_clearv(schema(), attributes.get(), call.cancellable(), &AsyncCall::done, &call);
    (void)secret_password_clear_finish(call.wait(), platform::out(error));
  }
  if (error) return std::unexpected(take_error(std::move(error), ""));
  return {};
}

}  // namespace keychain::secret
