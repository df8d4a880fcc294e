#pragma once
// Calling commands the way the transports do, and waiting for the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/dispatcher_router.hpp"

namespace dispatcher_calls {

// Answers in the order they arrive.
class Answers {
 public:
  lib::Respond respond(std::string tag = {}) {
    return [this, tag](lib::Answer answer) {
      std::lock_guard lock(mutex_);
      arrived_.push_back({tag, std::move(answer)});
      changed_.notify_all();
    };
  }

  struct Arrival {
    std::string tag;
    lib::Answer answer;
  };

  // Waits until `count` answers have arrived (fails the test after 30 s).
  std::vector<Arrival> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_.size() >= count; });
    EXPECT_TRUE(done) << "only " << arrived_.size() << " of " << count << " answers arrived";
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arrival> arrived_;
};

inline lib::Call make_call(std::string name, std::string body, lib::Respond respond) {
  return lib::Call{std::move(name), std::move(body), 0, std::move(respond)};
}

// Routes one call from the main window's app page and waits for its answer.
inline lib::Answer route(const lib::Router& router, std::string name, std::string body,
                         platform::CallSource source = {"main", true}) {
  Answers answers;
  router.route(make_call(std::move(name), std::move(body), answers.respond()), source);
  auto arrived = answers.wait(1);
  return arrived.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : arrived.front().answer;
}

}  // namespace dispatcher_calls
