/*
 * Sends one polish request at a time through a shared gate and keeps trying while the failure
 * looks temporary. Each round takes a place at the gate, calls the client, logs the outcome, then
 * either records the answer's cost or waits and goes round again. Answers that came by batch enter
 * at the recording step alone and get the same pricing. Two locks are in play: the sender's own
 * guards its counters, and the caller's guards the job record.
 */
#include "engine/polish/sender.hpp"

#include <chrono>

#include "engine/log/engine_log.hpp"
#include "engine/pricing/prices.hpp"

namespace engine::polish {

namespace {

using providers::ProviderError;
using providers::ProviderErrorKind;

// Rounds after the first, so one send makes at most five client calls, on top of the tries the
// client makes within a call.
constexpr int kExtraRounds = 4;
constexpr std::chrono::milliseconds kRoundWait{2000};
constexpr std::chrono::milliseconds kMaxRoundWait{60000};

// Whether another round could help. An HTTP error counts only when it has a status and that status
// is retryable; cancellation and other kinds are final.
bool transient(const ProviderError& e) {
  return e.kind == ProviderErrorKind::Timeout || e.kind == ProviderErrorKind::Connection ||
         e.kind == ProviderErrorKind::Malformed ||
         (e.kind == ProviderErrorKind::Http && e.status && providers::retryable_status(*e.status));
}

}  // namespace

Sender::Sender(const JobRequest& request, JobRecord& record, const JobContext& context, std::mutex& record_mutex,
               int concurrency, std::unique_ptr<translate::ExchangeLog> log)
    : r_(request), record_(record), ctx_(context), record_mutex_(record_mutex), gate_(concurrency), log_(std::move(log)) {}

std::expected<providers::ChatReply, ProviderError> Sender::send(const providers::ModelRoute& route,
                                                                const providers::ChatRequest& request,
                                                                std::string_view caller, int attempt,
                                                                const StopToken& stop) {
  const ProviderError cancelled{ProviderErrorKind::Cancelled, "", "cancelled", std::nullopt, std::nullopt};
  using translate::Exchange;
  for (int round = 0;; ++round) {
    // Waiting for a place ends early when the job is stopped, and then there is no ticket and no
    // place to give back.
    auto ticket = gate_.acquire(stop);
    if (!ticket) return std::unexpected(cancelled);
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // Tracks whether this call has a place at the gate, so that the release after the client
    // returns gives back exactly what is held.
    bool holding = true;
    // A try that waits to go again gives its place to another request meanwhile.
    const auto observer = [&](const providers::RetryNotice& n) {
      if (n.rate_limit) gate_.slow_down(*ticket);
      gate_.release();
      holding = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(n.rate_limit ? rate_limit_waits_ : provider_retry_waits_);
      }
      log_->append(Exchange{std::string(caller), attempt, route.model, std::nullopt, request.max_tokens, seconds(),
                            nullptr, nullptr, n.error_class, n.rate_limit ? std::optional<long>(429) : std::nullopt});
    };
    // The other half of the observer: a new place is taken before the client's next try, and false
    // tells it that the stop came first.
    const auto resume = [&] {
      ticket = gate_.acquire(stop);
      holding = ticket.has_value();
      return holding;
    };
    auto reply = ctx_.client.chat(route, request, stop, observer, resume);
    if (holding) gate_.release();
    if (reply) {
      // The gate hears of successes as well as rate limits, so this must follow each answered
      // request.
      gate_.succeeded();
      log_->append(Exchange{std::string(caller), attempt, route.model, std::nullopt, request.max_tokens, seconds(),
                            &*reply, nullptr, std::nullopt, std::nullopt});
      record(route, *reply, false);
      return reply;
    }
    if (reply.error().kind == ProviderErrorKind::Cancelled) return reply;
    log_->append(Exchange{std::string(caller), attempt, route.model, std::nullopt, request.max_tokens, seconds(), nullptr,
                          &reply.error(), std::nullopt, std::nullopt});
    // Rounds count from 0, so the error of round 4 is returned as it is, without another wait.
    if (!transient(reply.error()) || round >= kExtraRounds) return reply;
    const bool limited = reply.error().status == std::optional<long>(429);
    if (limited) gate_.slow_down(*ticket);
    // The wait doubles by round: 2, 4, 8, then 16 s. A longer retry_after from the provider wins,
    // even above the one-minute cap: with 90 s asked in round 0, the wait is 90 s.
    const auto wait = std::max(std::min(kMaxRoundWait, kRoundWait * (1 << round)),
                               reply.error().retry_after.value_or(std::chrono::milliseconds(0)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(limited ? rate_limit_waits_ : provider_retry_waits_);
    }
    log::notef("job {}: {}; trying again in {} s", r_.job_id, reply.error().text, wait.count() / 1000);
    // The place was given back before this wait, so other requests can run meanwhile; a stop ends
    // it at once.
    if (stop.wait_for(wait)) return std::unexpected(cancelled);
  }
}

void Sender::record(const providers::ModelRoute& route, const providers::ChatReply& reply, bool batch) {
  const auto now = std::chrono::system_clock::now();
  const auto& prices = pricing::PriceTable::builtin();
  // The savings below reuse the same instant, so both prices fall under the same rates and window.
  const double cost = prices.call_cost_usd(route.model, reply.usage.tokens, batch, now);
  pricing::TokenCounts uncached = reply.usage.tokens;
  // Prices the call as if nothing had been cached: input 1000 with 9000 read from the cache
  // becomes input 10000. The saving is that price less the real one, and it can be negative where
  // writing to the cache costs more than plain input.
  uncached.input += uncached.cache_read + uncached.cache_write;
  uncached.cache_read = uncached.cache_write = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_savings_usd_ += prices.call_cost_usd(route.model, uncached, batch, now) - cost;
  }
  // Held over both the addition and the store, so totals reach the row in the order they were
  // made. The sender's own lock is already released, so the two are never held together.
  std::lock_guard<std::mutex> lock(record_mutex_);
  const double total = record_.add_usage(route.model, reply.usage, cost);
  if (auto written = ctx_.store.record_cost(r_.job_id, total, record_.usage_json(), record_.extra_json()); !written)
    log::write("cannot record job {}: {}", r_.job_id, written.error());
}

std::int64_t Sender::rate_limit_waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_limit_waits_;
}

std::int64_t Sender::provider_retry_waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return provider_retry_waits_;
}

double Sender::cache_savings_usd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_savings_usd_;
}

}  // namespace engine::polish
