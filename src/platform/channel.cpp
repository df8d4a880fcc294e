/*
 * Numbers the messages of one page channel and hands them to the shell that shows the page. Copies
 * share one State, whose mutex guards the counter and the end flag; the other fields are set at
 * construction and then only read.
 */
#include "platform/channel.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"

namespace platform {

struct Channel::State {
  std::uint64_t id = 0;
  std::uint64_t page = 0;
  std::weak_ptr<Shell> shell;
  mutable std::mutex mutex;
  std::uint64_t next = 0;  // guarded by mutex
  bool ended = false;      // guarded by mutex
};

Channel::Channel() : state_(std::make_shared<State>()) { state_->ended = true; }

Channel::Channel(std::uint64_t id, std::uint64_t page, std::weak_ptr<Shell> shell)
    : state_(std::make_shared<State>()) {
  state_->id = id;
  state_->page = page;
  state_->shell = std::move(shell);
}

std::uint64_t Channel::id() const { return state_->id; }

bool Channel::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

// Invalid UTF-8 in a string is replaced while dumping; the default error handler would throw.
bool Channel::send(const nlohmann::ordered_json& message) const {
  return send_text(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Channel::send_text(std::string json) const {
  std::uint64_t index = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
    index = state_->next++;
  }
  // Delivered outside the lock: the page puts concurrent senders back in index order.
  if (auto shell = state_->shell.lock()) shell->channel_message(state_->page, state_->id, index, std::move(json));
  // True means the message got a number, even when the shell is already gone.
  return true;
}

void Channel::end() const {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->ended = true;
    // After messages 0, 1 and 2 the count is 3, so the page can tell whether messages are still on
    // their way.
    count = state_->next;
  }
  if (auto shell = state_->shell.lock()) shell->channel_end(state_->page, state_->id, count);
}

}  // namespace platform
