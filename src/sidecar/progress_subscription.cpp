/*
 * Keeps a process-wide map from job id to a shared Poll, with one detached thread behind an entry.
 * A subscription either swaps the sink of the entry it finds or adds one and starts a PollTask,
 * which loops over taking the sink, reading the row and sending what changed. A poll drops its
 * entry under the registry mutex that subscribers also hold. Where both mutexes are needed, the
 * registry's is taken before the poll's.
 */
#include "sidecar/progress_subscription.hpp"

#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "db/job_status.hpp"
#include "sidecar/cancel_row.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/progress_event.hpp"
#include "common/thread_name.hpp"

namespace sidecar {
namespace fs = std::filesystem;

namespace {

struct Poll {
  std::mutex mutex;  // guards both members
  ProgressSink sink;
  bool taken_over = false;  // a new subscription arrived: start again with a full message
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Poll>> polls;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A missing status, or a string outside these four, counts as still going.
bool is_terminal(const std::optional<std::string>& status) {
  return status && (*status == "complete" || *status == "failed" || *status == "cancelled" || *status == "interrupted");
}

// dump() throws on a string that is not valid UTF-8; the read loop treats the empty result like a
// sink that refused.
std::optional<std::string> serialise(const ProgressEvent& event) {
  try {
    return nlohmann::ordered_json(event).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

class PollTask {
 public:
  PollTask(SidecarState state, std::string job_id, fs::path state_db, std::shared_ptr<Poll> poll, PollTiming timing)
      : state_(std::move(state)),
        job_id_(std::move(job_id)),
        state_db_(std::move(state_db)),
        poll_(std::move(poll)),
        timing_(timing) {}

  void run() {
    run_reads();
    if (timing_.after_end) timing_.after_end();
  }

 private:
  void run_reads() {
    for (;;) {
      if (timing_.before_wait) timing_.before_wait();
      std::this_thread::sleep_for(timing_.period);
      ProgressSink sink = current_sink();
      // Asked before the read: an end written just before the engine said otherwise is
      // then still seen in the row.
      const auto gone = unrecorded_end(state_, job_id_);
      // An error and an absent row both fall through to the empty-poll count below.
      std::expected<std::optional<db::JobStatus>, std::string> row;
      try {
        row = db::get_job_status(state_db_, job_id_);
      } catch (...) {
        return end_now();  // the read itself broke: end silently, the page has its own watchdog
      }
      // No job runs behind the row any more, and the row will not say so soon.
      if (gone && !(row && *row && is_terminal((*row)->status))) {
        mark_job_seen(state_, job_id_);
        return end_with_message(unrecorded_end_event(job_id_, *gone));
      }
      if (row && *row) {
        // The limit is on consecutive reads without a row, so one row starts the count again.
        empty_polls_ = 0;
        mark_job_seen(state_, job_id_);
        ProgressEvent event = progress_event_from_row(job_id_, **row);
        if (!progress_changed(last_sent_, event)) continue;
        const bool terminal = is_terminal(event.status);
        const auto text = serialise(event);
        // After a takeover the failure belongs to the old sink, so the loop goes on with the new
        // one.
        if (!text || !sink(*text)) {
          if (end_unless_taken_over()) return;
          continue;
        }
        last_sent_ = std::move(event);
        // A subscriber that arrived during the final send gets another pass, and with it the final
        // state.
        if (terminal && end_unless_taken_over()) return;
        continue;
      }
      ++empty_polls_;
      bool engine_runs = false;
      // If the lock fails, engine_runs stays false and the poll ends as if no engine ran.
      if (auto guard = state_.lock()) engine_runs = (*guard)->child != nullptr;
      std::string_view reason;
      if (!engine_runs) reason = kDidNotStartText;
      else if (empty_polls_ >= timing_.empty_poll_limit) reason = kNeverReportedText;
      else continue;
      (void)db::cancel_job(state_db_, job_id_);
      return end_with_message(failed_progress_event(job_id_, reason));
    }
  }

  ProgressSink current_sink() {
    // Flag and sink are read under one lock, so a takeover is seen together with its sink.
    std::lock_guard<std::mutex> lock(poll_->mutex);
    if (poll_->taken_over) last_sent_.reset();
    poll_->taken_over = false;
    return poll_->sink;
  }

  void forget() {
    auto& r = registry();
    // The caller holds the registry mutex. Comparing pointers spares an entry that a newer poll
    // has made for the same job.
    if (auto it = r.polls.find(job_id_); it != r.polls.end() && it->second == poll_) r.polls.erase(it);
  }

  void end_now() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    forget();
  }

  // Ends the task unless a new subscription arrived since this poll's last read.
  bool end_unless_taken_over() {
    // Holding both locks keeps a takeover from slipping in between the check and the erase.
    std::lock_guard<std::mutex> registry_lock(registry().mutex);
    std::lock_guard<std::mutex> lock(poll_->mutex);
    if (poll_->taken_over) return false;
    forget();
    return true;
  }

  void end_with_message(const ProgressEvent& event) {
    ProgressSink sink;
    {
      std::lock_guard<std::mutex> registry_lock(registry().mutex);
      forget();
      std::lock_guard<std::mutex> lock(poll_->mutex);
      sink = poll_->sink;  // the newest subscriber's, should one have taken over meanwhile
    }
    // Sent with no lock held, so a slow sink does not hold up other subscriptions.
    if (auto text = serialise(event)) (void)sink(*text);
  }

  SidecarState state_;
  std::string job_id_;
  fs::path state_db_;
  std::shared_ptr<Poll> poll_;
  PollTiming timing_;
  std::optional<ProgressEvent> last_sent_;
  std::uint32_t empty_polls_ = 0;
};

}  // namespace

void subscribe_progress(const SidecarState& state, const std::string& job_id, const fs::path& state_db,
                        ProgressSink sink, PollTiming timing) {
  auto& r = registry();
  std::lock_guard<std::mutex> registry_lock(r.mutex);
  if (auto it = r.polls.find(job_id); it != r.polls.end()) {
    std::lock_guard<std::mutex> lock(it->second->mutex);
    it->second->sink = std::move(sink);
    // The running poll keeps its own state_db and timing; those passed with this call are not
    // used.
    it->second->taken_over = true;
    return;
  }
  auto poll = std::make_shared<Poll>();
  poll->sink = std::move(sink);
  r.polls.emplace(job_id, poll);
  try {
    std::thread([task = PollTask(state, job_id, state_db, poll, timing)]() mutable {
      util::set_thread_name("progress-poll");
      task.run();
    }).detach();
  } catch (const std::system_error& e) {
    // Without this, later subscriptions would hand their sink to a poll that has no thread.
    r.polls.erase(job_id);
    fmt::print(stderr, "[progress] cannot start the poll of {}: {}\n", job_id, e.what());
  }
}

}  // namespace sidecar
