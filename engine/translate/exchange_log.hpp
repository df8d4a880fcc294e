#pragma once
// exchange_log.jsonl: one line per model request of a run (the page's model log), every
// key the engine knows removed from its texts.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"

namespace engine::translate {

struct Exchange {
  std::string caller;
  int attempt = 1;
  std::string model;
  std::optional<std::string> thinking;
  std::int64_t max_tokens = 0;
  double seconds = 0;
  const providers::ChatReply* reply = nullptr;      // an answer
  const providers::ProviderError* error = nullptr;  // or a failure
  std::optional<std::string> error_class;           // a failed try the sender tries again
  std::optional<long> status;
};

class ExchangeLog {
 public:
  ExchangeLog(std::filesystem::path file, std::vector<std::string> secrets)
      : file_(std::move(file)), secrets_(std::move(secrets)) {}
  // Appends one whole line; a log that cannot be written is not worth failing a run for.
  void append(const Exchange& e);

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
  std::vector<std::string> secrets_;
};

}  // namespace engine::translate
