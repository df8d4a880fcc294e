#pragma once
// What a running job has to say in its row: the `extra` object and the usage per
// model, kept in memory and written whole at each change.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/commands.hpp"
#include "engine/providers/chat.hpp"

namespace engine {

class JobRecord {
 public:
  explicit JobRecord(const JobRequest& request);
  ~JobRecord();
  JobRecord(JobRecord&&) noexcept;
  JobRecord& operator=(JobRecord&&) noexcept;

  // Catalogue key (family "phase.") of the current phase; none clears it.
  void set_phase_key(std::optional<std::string_view> key);
  // An error the page names by catalogue key (family "error."), with its parameters as
  // texts; the raw text stays in the row's `error`.
  void set_error_key(std::string_view key, std::string_view param_name, std::string_view param_value);
  void set_error_key(std::string_view key, const std::vector<std::pair<std::string, std::string>>& params);
  // Any other key of `extra` (chapter lists, counters, preview facts).
  void set(std::string_view key, const nlohmann::ordered_json& value);
  void set_phase_params(const nlohmann::ordered_json& params);
  // The rate-limit readout while a provider call waits to be tried again.
  void set_rate_limit(std::string_view provider, int failures, std::string_view error_class, double waiting_seconds,
                      bool waiting_is_rate_limit);
  void clear_rate_limit();

  // Adds one answered call; returns the job's spend so far in US dollars.
  double add_usage(std::string_view model, const providers::Usage& usage, double cost_usd);
  // Starts from what an earlier run under the same job id spent.
  void seed_spent(double cost_usd, std::string_view usage_json);

  std::string extra_json() const;
  std::string usage_json() const;
  double cost_usd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
