#pragma once
// The long-lived engine's command lines: one JSON object per line, its tag under "cmd".
// Keys may come in any order; unknown keys are ignored.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace engine {

inline constexpr std::string_view kNotAnObject = "ignoring a line that is not a JSON object";
inline constexpr std::string_view kMissingCommand = "ignoring a command object without a \"cmd\" text";
inline constexpr std::string_view kUnknownCommand = "ignoring unknown command {}";
inline constexpr std::string_view kMissingJobId = "ignoring a \"{}\" command without a \"job_id\" text";
inline constexpr std::string_view kMissingField = "invalid \"{}\" command: \"{}\" is missing";
inline constexpr std::string_view kWrongFieldType = "invalid \"{}\" command: \"{}\" must be {}";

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
  std::string job_id;
  std::optional<std::string> epub_path;
  std::optional<std::string> epub_id;
  std::optional<std::string> target_language;  // "target" or "target_language", as the command names it
  std::optional<std::string> model;            // the model the row records (a glossary's: its fast model)
  std::optional<std::string> glossary_mode;
  std::optional<std::string> output_path;
  std::optional<double> cost_estimate_usd;
  bool batch = false;  // the work goes to a provider's batch service
  Journey journey;
  // Every field the command defines, as sent and checked for type, for the work steps.
  std::shared_ptr<const nlohmann::ordered_json> fields;
};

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
