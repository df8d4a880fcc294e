#pragma once
// Channel traffic for the page in the browser, which fetches it by long polling:
// every event gets a sequence number, and a poll answers with the events after the
// last one its page has seen, as soon as there are any.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scripted_shell.hpp"

namespace devhost {

class ChannelQueue {
 public:
  // Any thread.
  void push(const platform::ChannelEvent& event);
  // Calls `respond` with a JSON array of the events numbered above `after`: at once
  // when there are some, else with the next ones to arrive.
  void poll(std::uint64_t after, std::function<void(std::string)> respond);

 private:
  std::string events_after(std::uint64_t after) const;  // mutex held

  std::mutex mutex_;
  std::vector<std::string> events_;  // event seq = position + 1
  std::vector<std::pair<std::uint64_t, std::function<void(std::string)>>> waiting_;
};

}  // namespace devhost
