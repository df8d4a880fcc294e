#pragma once
// The long-lived engine's command lines as the job runner takes them: the typed
// command read by the shared contract, with what every job needs drawn out of it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/contract/engine_commands.hpp"

namespace engine {

// Which command started a job; the order of contract::JobLine.
enum class JobCommand { Start, StartBatch, StartPreview, StartGlossary, StartPolish, StartPolishBatch,
                        StartPolishPreview, RecoverBatch };

std::string_view command_tag(JobCommand command);

// What the run screens rebuild after a reload: the steps this run takes.
struct Journey {
  bool glossary = false;
  bool voice = false;
  bool series = false;
  bool reviewer = false;
  bool bilingual = false;
};

struct JobRequest {
  JobCommand command = JobCommand::Start;
  contract::JobLine line;  // every field as sent, typed
  std::string job_id;
  std::optional<std::string> epub_path;
  std::optional<std::string> epub_id;
  std::optional<std::string> target_language;  // "target" or "target_language", as the command names it
  std::optional<std::string> model;            // the model the row records (a glossary's: its fast model)
  std::optional<std::string> glossary_mode;
  std::optional<std::string> output_path;
  std::optional<double> cost_estimate_usd;
  bool batch = false;  // the work goes to a provider's batch service
  // A start_batch taken up again at start-up: its batch row, still in flight.
  std::optional<std::int64_t> resume_batch_row;
  Journey journey;
};

// The request of a job started by `line`.
JobRequest job_request(contract::JobLine line);

struct StartJob {
  JobRequest request;
};
// A start command with a job id whose fields do not hold: the job fails at once.
struct RejectedStart {
  JobCommand command;
  std::string job_id;
  std::string error;
};
struct CancelJob {
  std::string job_id;
};
struct Shutdown {};

using Command = std::variant<StartJob, RejectedStart, CancelJob, Shutdown>;

// A command, or the log text saying why the line is ignored.
std::expected<Command, std::string> parse_command(std::string_view line);

}  // namespace engine
