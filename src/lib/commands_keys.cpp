// Provider accounts and keys: the key commands, the key and endpoint tests, the own
// endpoint's settings, the balances and the Gemini tier. Store work and provider
// requests run on the blocking pool; a save restarts an idle engine so that it reads
// the new keys.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/state_db.hpp"
#include "keychain/balances.hpp"
#include "keychain/custom_endpoint.hpp"
#include "keychain/gemini_tier.hpp"
#include "keychain/key_test.hpp"
#include "keychain/keychain.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "lib/state_db_path.hpp"
#include "sidecar/launch.hpp"

namespace lib {

namespace {

using json = nlohmann::ordered_json;

// The answer of a key or endpoint save. The save itself has succeeded whenever this
// is answered; a restart that failed afterwards is reported beside it, not instead.
struct SaveKeyResult {
  bool restarted = false;
  bool job_running = false;
  std::optional<std::string> restart_error;
};

json to_json(const SaveKeyResult& r) {
  return json{{"saved", true},
              {"restarted", r.restarted},
              {"job_running", r.job_running},
              {"restart_error", r.restart_error ? json(*r.restart_error) : json(nullptr)}};
}

// Restarts the engine when one runs and no job may be running. A job check that cannot
// read the database counts as a running job: a restart would kill it.
SaveKeyResult restart_after_save(const sidecar::SidecarState& state) {
  bool present = false;
  {
    auto guard = state.lock();
    if (!guard) return {false, false, guard.error()};
    present = (*guard)->child != nullptr;
  }
  if (!present) return {};
  if (sidecar::job_may_be_running(state, lib::state_db_path())) return {false, true, std::nullopt};
  if (auto restarted = sidecar::respawn_sidecar(state); !restarted) return {false, false, restarted.error()};
  return {true, false, std::nullopt};
}

template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

void register_key_commands(Commands& commands) {
  commands.add("get_key_statuses", []() -> Result { return json(keychain::get_key_statuses()); });
  commands.add("save_key", [](const CommandContext& ctx, std::string provider, std::string key) -> Result {
    if (auto saved = keychain::save_key(provider, key); !saved) return std::unexpected(saved.error());
    // A new Google key gets its own tier; failures leave the save standing.
    if (provider == "gemini") (void)keychain::set_gemini_tier(keychain::probe_gemini_tier(key));
    return to_json(restart_after_save(ctx.states().sidecar));
  });
  commands.add("clear_key", [](std::string provider) -> Result {
    if (auto cleared = keychain::clear_key(provider); !cleared) return std::unexpected(cleared.error());
    return nullptr;
  });
  commands.add("test_key", [](const CommandContext& ctx, Reply reply, std::string provider, std::string key) {
    answer_from_pool(ctx, reply, [provider, key]() -> Result {
      if (auto problem = keychain::test_key(provider, key)) return std::unexpected(*problem);
      return nullptr;
    });
  });

  commands.add("get_custom_endpoint", []() -> Result { return json(keychain::get_custom_endpoint()); });
  commands.add("save_custom_endpoint",
               [](const CommandContext& ctx, std::string base_url, std::string mode, std::optional<std::string> timeout_s,
                  std::optional<std::string> parallel, std::optional<std::string> max_blocks,
                  std::optional<std::string> retries, std::optional<std::string> min_wait_s,
                  std::optional<std::string> stream, std::optional<std::string> max_tokens,
                  std::optional<std::string> reasoning) -> Result {
                 const keychain::CustomEndpointInput input{base_url,   mode,    timeout_s,  parallel, max_blocks,
                                                           retries,    min_wait_s, stream, max_tokens, reasoning};
                 if (auto saved = keychain::save_custom_endpoint(input); !saved) return std::unexpected(saved.error());
                 return to_json(restart_after_save(ctx.states().sidecar));
               });
  commands.add("test_custom_endpoint",
               [](const CommandContext& ctx, Reply reply, std::string base_url, std::string api_key) {
                 answer_from_pool(ctx, reply, [base_url, api_key]() -> Result {
                   auto ids = keychain::test_custom_endpoint(base_url, api_key);
                   if (!ids) return std::unexpected(ids.error());
                   return json(*ids);
                 });
               });

  commands.add("get_account_balance",
               [](std::string provider) -> Result { return or_null(keychain::get_account_balance(provider)); });
  commands.add("get_manual_balance", [](std::string provider) -> Result {
    return or_null(keychain::get_manual_balance(provider, lib::state_db_path()));
  });
  commands.add("set_manual_balance", [](std::string provider, std::optional<double> amount) -> Result {
    if (auto set = keychain::set_manual_balance(provider, amount); !set) return std::unexpected(set.error());
    return nullptr;
  });

  commands.add("get_gemini_tier", []() -> Result { return or_null(keychain::get_gemini_tier()); });
  commands.add("ensure_gemini_tier", []() -> Result { return or_null(keychain::ensure_gemini_tier()); });
}

}  // namespace lib
