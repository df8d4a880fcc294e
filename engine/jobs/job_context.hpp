#pragma once
// What a job's work is handed besides its command: the state database, the provider
// client and the data folder, all owned by the engine's run time.

#include <filesystem>
#include <optional>

#include "engine/commands.hpp"
#include "engine/jobs/job_record.hpp"
#include "engine/providers/client.hpp"
#include "engine/state/state_store.hpp"
#include "engine/stop_token.hpp"

namespace engine {

struct JobContext {
  const state::StateStore& store;
  const providers::ProviderClient& client;
  std::optional<std::filesystem::path> data_folder;
};

}  // namespace engine
