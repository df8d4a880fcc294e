#pragma once
// The e-reader sending state: at most one local-network server serving one book.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/poison_mutex.hpp"

namespace ereader_send {

struct LiveServer {
  std::string address;  // the URL the e-reader opens
  std::string filename;
  // Updated by the server without the state's lock.
  std::shared_ptr<std::atomic<bool>> fetched = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> fetch_count = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::stop_source stop;  // ends the server task
};

// Registered empty at start-up.
struct EreaderSendState {
  util::PoisonMutex<std::optional<LiveServer>> server;
};

}  // namespace ereader_send
