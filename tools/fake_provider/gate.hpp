#pragma once
// Replies held back until the test lets them go, so that "a request is in flight" is a
// state a test holds instead of a race against the machine's speed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace fake_provider {

struct Reply;
struct Request;

class Gate {
 public:
  // Later replies wait at the gate.
  void hold();
  // Later replies pass; the ones held stay held.
  void open();
  // Opens the gate and lets every held reply go.
  void release();
  // Lets the `count` oldest held replies go; the gate stays as it is.
  void pass(std::size_t count);
  std::size_t held() const;
  bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;

  // The server's side: a ticket when the reply must wait, none when it may go at once.
  std::optional<std::uint64_t> enter();
  // Blocks until the ticket is let go or the gate is closed.
  void wait(std::uint64_t ticket) const;
  // The server stops: every wait ends.
  void close();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool shut_ = false;
  bool closed_ = false;
  std::uint64_t next_ = 0;
  std::deque<std::uint64_t> held_;  // oldest first
};

// Where a test outside the process works the gate: POST /__fake/gate/hold, /open,
// /release, /pass?count=N; GET /__fake/gate/held answers {"held":N}. None for any
// other target.
std::optional<Reply> gate_control(Gate& gate, const Request& request);

}  // namespace fake_provider
