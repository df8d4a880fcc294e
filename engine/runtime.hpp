#pragma once
// The long-lived engine's state: its store, its provider client and its running jobs,
// and what each command line does to them.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/command_loop.hpp"
#include "engine/commands.hpp"
#include "engine/jobs/job_record.hpp"
#include "engine/jobs/job_registry.hpp"
#include "engine/providers/client.hpp"
#include "engine/state/state_store.hpp"

namespace engine {

inline constexpr std::string_view kNoStateDatabase = "cannot record job {}: {}";
inline constexpr std::string_view kAlreadyRunning = "ignoring a second start of job {}: it is running";
inline constexpr std::string_view kBatchUnresumable = "the record of batch {} is missing from the book folder";
inline constexpr std::string_view kUnknownJob = "ignoring a cancel of job {}: no such job runs here";

class Runtime final : public CommandSink {
 public:
  // `store` is none when no state database can be used; start commands are then only logged.
  Runtime(std::optional<state::StateStore> store, std::optional<std::string> store_problem,
          providers::ProviderClient client, std::optional<std::filesystem::path> data_folder);
  ~Runtime() override;

  // Writes the job's row before returning, then runs the job on its own thread.
  void start(const JobRequest& request) override;
  void reject(const RejectedStart& rejected) override;
  void cancel(const std::string& job_id) override;
  // At start-up: the batch jobs a previous engine left in flight, polled again.
  void resume_batches();
  // Stops every job; rows of jobs that did not end within `grace` are recorded here.
  // True when every job thread ended.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  std::optional<state::StateStore> store_;
  std::optional<std::string> store_problem_;
  providers::ProviderClient client_;
  std::optional<std::filesystem::path> data_folder_;
  std::mutex commands_mutex_;
  std::map<std::string, JobCommand> commands_;  // of jobs started here, for the shutdown
  void launch(JobRequest request, JobRecord record);
  JobRegistry registry_;
};

}  // namespace engine
