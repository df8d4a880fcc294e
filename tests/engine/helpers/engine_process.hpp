#pragma once
// The real engine as a child process on a temp data folder, and the rows it writes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace testsupport {

using Env = std::vector<std::pair<std::string, std::string>>;

// Every provider key and address variable emptied, so that nothing of the test
// runner's own environment reaches the engine, then `extra` on top.
Env engine_env(const std::filesystem::path& state_db, const Env& extra = {});

class EngineProcess {
 public:
  // Starts the long-lived engine (no arguments).
  explicit EngineProcess(const Env& env);
  ~EngineProcess();

  void send(std::string_view line);  // a line feed is added
  // Closes the engine's stdin.
  void close_input();
  void kill();
  void terminate();  // SIGTERM, as a system shutdown sends it
  std::optional<platform::Terminated> end_within(std::chrono::milliseconds limit);
  std::vector<std::string> stderr_lines();
  std::vector<std::string> stdout_lines();
  // The stdout lines once there are at least `count` (throws after `limit`).
  std::vector<std::string> wait_for_stdout(std::size_t count, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable output_;
  std::vector<std::string> stderr_;
  std::vector<std::string> stdout_;
  std::promise<platform::Terminated> ended_;
  std::shared_future<platform::Terminated> end_ = ended_.get_future().share();
  std::unique_ptr<platform::ChildProcess> child_;
};

struct OneShotRun {
  std::string out;  // stdout lines joined with line feeds
  std::vector<std::string> err;
  std::optional<int> code;
};
OneShotRun run_one_shot(const std::vector<std::string>& args, const Env& env);

// A job's row as the tests look at it.
struct JobRow {
  std::optional<std::string> status, phase, phase_label, job_kind, model, provider, error, extra, usage_by_model;
  std::optional<std::int64_t> cancelled;
  std::optional<double> submitted_at, finished_at, updated_at, cost_usd;
};
std::optional<JobRow> read_job(const std::filesystem::path& state_db, const std::string& job_id);
// Polls every 20 ms until the row's status is `status`.
std::optional<JobRow> wait_for_status(const std::filesystem::path& state_db, const std::string& job_id,
                                      std::string_view status, std::chrono::milliseconds limit);

// A complete "start" line for `model`, reading `epub_path`.
std::string start_line(const std::string& job_id, const std::string& model, const std::string& epub_path);
// The first bytes of a ZIP file: what the engine checks before it spends anything.
void write_epub_stub(const std::filesystem::path& path);

}  // namespace testsupport
