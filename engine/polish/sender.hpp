#pragma once
// A polish job's requests to its models: each through the job's gate, written to the
// model log, priced and added to the row's cost as it is answered. A provider that keeps
// refusing for its rate is given a few more rounds before its error is final.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/jobs/job_context.hpp"
#include "engine/providers/chat.hpp"
#include "engine/providers/errors.hpp"
#include "engine/translate/exchange_log.hpp"
#include "engine/translate/gate.hpp"

namespace engine::polish {

class Sender {
 public:
  Sender(const JobRequest& request, JobRecord& record, const JobContext& context, std::mutex& record_mutex,
         int concurrency, std::unique_ptr<translate::ExchangeLog> log);

  std::expected<providers::ChatReply, providers::ProviderError> send(const providers::ModelRoute& route,
                                                                     const providers::ChatRequest& request,
                                                                     std::string_view caller, int attempt,
                                                                     const StopToken& stop);

  // An answer that came another way (a provider batch), priced and counted like a sent one.
  void record(const providers::ModelRoute& route, const providers::ChatReply& reply, bool batch);

  std::int64_t rate_limit_waits() const;
  std::int64_t provider_retry_waits() const;
  double cache_savings_usd() const;

 private:
  const JobRequest& r_;
  JobRecord& record_;
  const JobContext& ctx_;
  std::mutex& record_mutex_;
  translate::RequestGate gate_;
  std::unique_ptr<translate::ExchangeLog> log_;
  mutable std::mutex mutex_;
  std::int64_t rate_limit_waits_ = 0;
  std::int64_t provider_retry_waits_ = 0;
  double cache_savings_usd_ = 0;
};

}  // namespace engine::polish
