/*
 * Holds replies back by ticket: `enter` queues one while the gate is shut, and `wait` blocks until
 * that ticket has left the queue or the gate is closed. `release` and `pass` take tickets out; one
 * mutex guards all state, and each change a waiter looks for is followed by a notify.
 * `gate_control` offers the same controls over HTTP.
 */
#include "gate.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "replies.hpp"

namespace fake_provider {

void Gate::hold() {
  std::lock_guard lock(mutex_);
  shut_ = true;
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  shut_ = false;
}

void Gate::release() {
  std::lock_guard lock(mutex_);
  shut_ = false;
  held_.clear();
  changed_.notify_all();
}

void Gate::pass(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Clamped, since erasing past the end is undefined; with 1, 2, 3 held, a count of 2 leaves 3.
  held_.erase(held_.begin(), held_.begin() + static_cast<long>(std::min(count, held_.size())));
  changed_.notify_all();
}

std::size_t Gate::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool Gate::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
}

std::optional<std::uint64_t> Gate::enter() {
  std::lock_guard lock(mutex_);
  if (!shut_) return std::nullopt;
  held_.push_back(++next_);
  // Wakes `wait_for_held`, which counts arrivals.
  changed_.notify_all();
  return next_;
}

void Gate::wait(std::uint64_t ticket) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || std::ranges::find(held_, ticket) == held_.end(); });
}

void Gate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<Reply> gate_control(Gate& gate, const Request& request) {
  constexpr std::string_view prefix = "/__fake/gate/";
  const std::string_view target = request.target;
  if (!target.starts_with(prefix)) return std::nullopt;
  // Without a query the subtraction still leaves a huge length, which `substr` cuts to the end.
  const std::string_view what = target.substr(prefix.size(), target.find('?') - prefix.size());
  const auto ok = [&] { return Reply{200, "application/json", {}, fmt::format(R"({{"held":{}}})", gate.held())}; };
  if (what == "held") return ok();
  if (request.method != "POST") return Reply{405, "text/plain", {}, "POST only"};
  if (what == "hold") return gate.hold(), ok();
  if (what == "open") return gate.open(), ok();
  if (what == "release") return gate.release(), ok();
  if (what == "pass") {
    // Stays 1 when the count is missing or not a number, as `from_chars` then leaves it alone.
    std::size_t count = 1;
    if (const auto at = target.find("count="); at != std::string_view::npos) {
      const std::string_view digits = target.substr(at + 6);
      std::from_chars(digits.data(), digits.data() + digits.size(), count);
    }
    return gate.pass(count), ok();
  }
  return Reply{404, "text/plain", {}, "no such gate control"};
}

}  // namespace fake_provider
