/*
 * Keeps each pushed event as JSON text and hands polls the ones they lack. A poll with nothing new
 * is parked, and the next push answers it. Both build answers under the mutex but call responders
 * after releasing it, so a responder may poll again without deadlock.
 */
#include "channel_queue.hpp"

#include <fmt/format.h>

namespace devhost {

void ChannelQueue::push(const platform::ChannelEvent& event) {
  std::vector<std::pair<std::uint64_t, std::function<void(std::string)>>> ready;
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = events_.size() + 1;
    // The message is pasted in unquoted, so event.json must already be valid JSON.
    events_.push_back(event.end ? fmt::format(R"({{"seq":{},"id":{},"end":true,"count":{}}})", seq, event.channel,
                                              event.index)
                                : fmt::format(R"({{"seq":{},"id":{},"index":{},"message":{}}})", seq, event.channel,
                                              event.index, event.json));
    ready.swap(waiting_);
    for (const auto& [after, respond] : ready) answers.push_back(events_after(after));
  }
  for (std::size_t i = 0; i < ready.size(); ++i) ready[i].second(std::move(answers[i]));
}

void ChannelQueue::poll(std::uint64_t after, std::function<void(std::string)> respond) {
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    if (after >= events_.size()) {
      waiting_.emplace_back(after, std::move(respond));
      return;
    }
    answer = events_after(after);
  }
  respond(std::move(answer));
}

std::string ChannelQueue::events_after(std::uint64_t after) const {
  std::string out = "[";
  // Sequence numbers start at 1, so `after` is also the index of the first unseen event: after 3,
  // index 3 holds number 4.
  for (std::size_t i = after; i < events_.size(); ++i) {
    if (out.size() > 1) out += ',';
    out += events_[i];
  }
  return out + "]";
}

}  // namespace devhost
