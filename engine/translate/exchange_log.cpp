/*
 * Turns one Exchange into a JSON object and appends it to the log file as a single line. The
 * object is built and serialized before the mutex is taken, so threads sharing a log wait on each
 * other only for the open and write. The file is opened anew for each record.
 */
#include "engine/translate/exchange_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/fd_io.hpp"

namespace engine::translate {

using json = nlohmann::ordered_json;

void ExchangeLog::append(const Exchange& e) {
  const auto clean = [this](std::string text) {
    for (const std::string& secret : secrets_) text = providers::without_secret(std::move(text), secret);
    return text;
  };
  json line = {{"ts", util::unix_now_seconds()},
               {"caller", e.caller},
               {"attempt", e.attempt},
               {"outcome", e.reply ? "ok" : "error"},
               {"model", e.model},
               {"thinking", e.thinking ? json(*e.thinking) : json(nullptr)},
               {"max_tokens", e.max_tokens},
               {"seconds", e.seconds}};
  if (e.reply) {
    const auto& t = e.reply->usage.tokens;
    line["finish_reason"] = e.reply->finish_reason;
    line["answer_chars"] = static_cast<std::int64_t>(e.reply->text.size());
    // Cached tokens count as prompt: input 100, cache_read 900 and cache_write 0 log 1000.
    line["prompt_tokens"] = t.input + t.cache_read + t.cache_write;
    line["completion_tokens"] = t.output;
    line["reasoning_tokens"] = e.reply->usage.reasoning;
  } else {
    // Without an error object, message and error both carry error_class, or "error" when that is
    // unset too.
    const std::string text = e.error ? clean(e.error->text) : e.error_class.value_or("error");
    line["error"] = e.error ? (e.error->error_class.empty() ? std::string("error") : e.error->error_class)
                            : e.error_class.value_or("error");
    line["message"] = text;
    const std::optional<long> status = e.error ? e.error->status : e.status;
    if (status) line["status"] = *status;
  }
  // Invalid UTF-8 is replaced instead of throwing, and newlines inside strings are escaped, so the
  // record stays one line.
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Mode 0600 applies only when this call creates the file.
  const util::UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  // One write per line: readers polling the log never see two lines interleaved.
  [[maybe_unused]] const ssize_t written = ::write(fd.get(), text.data(), text.size());
}

}  // namespace engine::translate
