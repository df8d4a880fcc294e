#pragma once
// Identifies one generation of engines: each engine started with a signal fires it
// once when its process ends. Compared by identity (the shared pointer), never by value.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sidecar {

class InstanceSignal {
 public:
  // Wakes one waiter; with nobody waiting, the wake-up is kept (at most one) for the next wait.
  void fire();

  // True when woken (or a kept wake-up was there), false on timeout. Any thread.
  bool wait_for(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace sidecar
