#pragma once
// The jobs this engine runs, each on a thread of its own, with the stop token through
// which a cancel or a shutdown reaches it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/stop_token.hpp"

namespace engine {

class JobRegistry {
 public:
  JobRegistry() = default;
  // Joins the threads that ended; one still running at this point is a fault of the
  // caller, who must stop_all first.
  ~JobRegistry();
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Runs `body` on a new thread; false (and nothing runs) when the job id already runs.
  bool launch(const std::string& job_id, std::move_only_function<void(const StopToken&)> body);
  // False when no such job runs.
  bool cancel(const std::string& job_id);
  bool running(const std::string& job_id);

  // Asks every job to stop for a shutdown and waits up to `grace` for them to end.
  // Returns the ids of jobs still running then; their threads are left behind, so the
  // process must end without unwinding.
  std::vector<std::string> stop_all(std::chrono::milliseconds grace);

 private:
  struct Entry {
    StopToken stop;
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, Entry> jobs_;
};

}  // namespace engine
