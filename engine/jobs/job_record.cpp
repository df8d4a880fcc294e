/*
 * Holds what a job reports about itself: the extra object, the usage per model and the total cost.
 * The setters change memory only, so a change reaches the row when the caller serialises the
 * record and hands it to the store. There is no lock here, so one thread at a time may use a
 * record.
 */
#include "engine/jobs/job_record.hpp"

#include <nlohmann/json.hpp>
#include "common/contract/job_extra.hpp"

namespace engine {

using json = nlohmann::ordered_json;

// Defined here so that the header needs only the forward declarations of the JSON library. Both
// values start as objects, so an untouched one is written as {} and not as null.
struct JobRecord::Impl {
  json extra = json::object();
  json usage = json::object();
  double cost = 0;
};

JobRecord::JobRecord(const JobRequest& request) : impl_(std::make_unique<Impl>()) {
  const Journey& j = request.journey;
  impl_->extra[contract::job_extra::kPhaseLabelKey] = "phase.starting";
  impl_->extra[contract::job_extra::kJourney] = {{"glossary", j.glossary}, {"voice", j.voice}, {"series", j.series},
                             {"reviewer", j.reviewer}, {"bilingual", j.bilingual}};
  if (request.cost_estimate_usd) impl_->extra[contract::job_extra::kCostEstimateUsd] = *request.cost_estimate_usd;
}

// These must be defined where Impl is complete, because unique_ptr deletes it. A moved-from record
// has no Impl, and its other methods must not be called.
JobRecord::~JobRecord() = default;
JobRecord::JobRecord(JobRecord&&) noexcept = default;
JobRecord& JobRecord::operator=(JobRecord&&) noexcept = default;

void JobRecord::set_phase_key(std::optional<std::string_view> key) {
  if (key) impl_->extra[contract::job_extra::kPhaseLabelKey] = std::string(*key);
  else impl_->extra.erase(contract::job_extra::kPhaseLabelKey);
  // The parameters belong to the phase before, so set_phase_params must come after set_phase_key,
  // not ahead of it.
  impl_->extra.erase(contract::job_extra::kPhaseLabelParams);
}

void JobRecord::set_error_key(std::string_view key, std::string_view param_name, std::string_view param_value) {
  impl_->extra[contract::job_extra::kErrorKey] = std::string(key);
  impl_->extra[contract::job_extra::kErrorParams] = {{std::string(param_name), std::string(param_value)}};
}

void JobRecord::set_error_key(std::string_view key, const std::vector<std::pair<std::string, std::string>>& params) {
  impl_->extra[contract::job_extra::kErrorKey] = std::string(key);
  // Starts as an object so that an empty list gives {}; of two parameters with the same name the
  // later one wins.
  json object = json::object();
  for (const auto& [name, value] : params) object[name] = value;
  impl_->extra[contract::job_extra::kErrorParams] = std::move(object);
}

// Replaces any value under the key, those of the setters above included.
void JobRecord::set(std::string_view key, const json& value) { impl_->extra[std::string(key)] = value; }

void JobRecord::set_phase_params(const json& params) { impl_->extra[contract::job_extra::kPhaseLabelParams] = params; }

void JobRecord::set_rate_limit(std::string_view provider, int failures, std::string_view error_class,
                               double waiting_seconds, bool waiting_is_rate_limit) {
  impl_->extra[contract::job_extra::kRateLimit] = {{"provider", std::string(provider)},
                                {"consecutive_failures", failures},
                                {"last_error", std::string(error_class)},
                                {"waiting_seconds", waiting_seconds},
                                {"waiting_is_rate_limit", waiting_is_rate_limit}};
}

void JobRecord::clear_rate_limit() { impl_->extra.erase(contract::job_extra::kRateLimit); }

double JobRecord::add_usage(std::string_view model, const providers::Usage& usage, double cost_usd) {
  json& entry = impl_->usage[std::string(model)];
  // A model's first call finds null and gets zeros. An entry taken over by seed_spent skips this
  // and must already hold all of these counters as numbers, or get() below throws.
  if (!entry.is_object()) {
    entry = {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"cache_read_tokens", 0},
             {"cache_write_tokens", 0}, {"reasoning_tokens", 0}, {"requests", 0}, {"cost_usd", 0.0}};
  }
  const auto& t = usage.tokens;
  // Cached tokens count as prompt tokens and are listed again on their own: input 100, cache read
  // 50 and cache write 10 give 160 prompt tokens, so the three fields must not be summed.
  entry["prompt_tokens"] = entry["prompt_tokens"].get<std::int64_t>() + t.input + t.cache_read + t.cache_write;
  entry["completion_tokens"] = entry["completion_tokens"].get<std::int64_t>() + t.output;
  entry["cache_read_tokens"] = entry["cache_read_tokens"].get<std::int64_t>() + t.cache_read;
  entry["cache_write_tokens"] = entry["cache_write_tokens"].get<std::int64_t>() + t.cache_write;
  entry["reasoning_tokens"] = entry["reasoning_tokens"].get<std::int64_t>() + usage.reasoning;
  entry["requests"] = entry["requests"].get<std::int64_t>() + 1;
  entry["cost_usd"] = entry["cost_usd"].get<double>() + cost_usd;
  impl_->cost += cost_usd;
  return impl_->cost;
}

// Replaces instead of adding, so it belongs before the first add_usage: seeded with 0.40, a call
// of 0.05 returns 0.45. Text that does not parse to an object leaves the usage empty but keeps the
// cost.
void JobRecord::seed_spent(double cost_usd, std::string_view usage_json) {
  json usage = json::parse(usage_json, nullptr, false);
  impl_->usage = usage.is_object() ? std::move(usage) : json::object();
  impl_->cost = cost_usd;
}

std::string JobRecord::extra_json() const {
  // Invalid UTF-8, as a file name can contain, is replaced; the default handler would throw and
  // the row would not be written.
  return impl_->extra.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string JobRecord::usage_json() const {
  return impl_->usage.dump(-1, ' ', false, json::error_handler_t::replace);
}

double JobRecord::cost_usd() const { return impl_->cost; }

}  // namespace engine
