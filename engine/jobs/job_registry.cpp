/*
 * Starts each job on its own thread and keeps its stop token and thread under one mutex. A thread
 * marks its entry done as it ends; the entry stays until the next launch or stop_all joins and
 * removes it.
 */
#include "engine/jobs/job_registry.hpp"

#include <algorithm>
#include <exception>

#include "engine/log/engine_log.hpp"
#include "common/thread_name.hpp"

namespace engine {

JobRegistry::~JobRegistry() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, entry] : jobs_) {
    if (entry.thread.joinable()) {
      // Destroying a joinable thread ends the process, so one still running is detached.
      if (entry.done) entry.thread.join();
      else entry.thread.detach();
    }
  }
}

// The caller holds the mutex. Joining under it works because a thread sets done in its last locked
// section.
void JobRegistry::reap_locked() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->second.done) {
      if (it->second.thread.joinable()) it->second.thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool JobRegistry::launch(const std::string& job_id, std::move_only_function<void(const StopToken&)> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clears ended jobs first, so their ids can be launched again.
  reap_locked();
  if (jobs_.contains(job_id)) return false;
  Entry& entry = jobs_[job_id];
  const StopToken stop = entry.stop;
  // The new thread cannot mark itself done before launch releases the mutex, so entry.thread is
  // assigned by then.
  entry.thread = std::thread([this, job_id, stop, body = std::move(body)]() mutable {
    util::set_thread_name("job " + job_id.substr(0, 8));
    // An exception leaving a thread's function would end the whole process.
    try {
      body(stop);
    } catch (const std::exception& e) {
      log::write("job {} ended by an unexpected error: {}", job_id, e.what());
    }
    {
      std::lock_guard<std::mutex> done_lock(mutex_);
      jobs_[job_id].done = true;
    }
    ended_.notify_all();
  });
  return true;
}

bool JobRegistry::cancel(const std::string& job_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end() || it->second.done) return false;
  // Only asks: the job runs on until its body notices the token.
  it->second.stop.request(StopReason::Cancel);
  return true;
}

bool JobRegistry::running(const std::string& job_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = jobs_.find(job_id);
  return it != jobs_.end() && !it->second.done;
}

std::vector<std::string> JobRegistry::stop_all(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& [id, entry] : jobs_) entry.stop.request(StopReason::Shutdown);
  // The wait releases the mutex, which the ending threads need to set done.
  ended_.wait_for(lock, grace, [this] {
    return std::ranges::all_of(jobs_, [](const auto& job) { return job.second.done; });
  });
  reap_locked();
  std::vector<std::string> left;
  // Whatever survived the reaping is still running. The entries stay in the map, detached, for
  // their threads to mark.
  for (auto& [id, entry] : jobs_) {
    left.push_back(id);
    entry.thread.detach();
  }
  return left;
}

}  // namespace engine
