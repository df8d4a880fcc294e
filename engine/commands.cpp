/*
 * Turns a line of text into a Command for the job runner. The contract's parser reads the line
 * first; parse_command then sorts the result into start, rejected start, cancel or shutdown, and
 * job_request copies the fields jobs have in common out of the typed command. JobCommand values
 * double as indexes into JobLine and the tag table, so all three must keep the same order.
 */
#include "engine/commands.hpp"

#include <utility>

namespace engine {

namespace {

using namespace contract;

// Required and optional members alike, as optional.
template <class T>
std::optional<T> maybe(const T& v) { return v; }
template <class T>
std::optional<T> maybe(const std::optional<T>& v) { return v; }

bool on(const std::optional<bool>& v) { return v.value_or(false); }
bool on(bool v) { return v; }

// The requires tests read a member only where the command type has it, so one template serves all
// commands. A step that no branch sets stays false.
template <class C>
Journey journey_of(const C& c) {
  Journey j;
  if constexpr (requires { c.series_seed_epub_id; }) j.series = c.series_seed_epub_id && !c.series_seed_epub_id->empty();
  if constexpr (requires { c.bilingual_mode; }) j.bilingual = on(c.bilingual_mode);
  if constexpr (std::is_same_v<C, StartCommand> || std::is_same_v<C, StartBatchCommand>) {
    j.glossary = !c.glossary_mode.empty() && c.glossary_mode != "none" && c.glossary_mode != "off";
    j.voice = on(c.deep_analysis);
    j.reviewer = on(c.review_translation);
  } else if constexpr (std::is_same_v<C, StartPreviewCommand>) {
    j.glossary = c.enable_glossary;
    j.voice = c.enable_voice_analysis;
  } else if constexpr (std::is_same_v<C, StartGlossaryCommand>) {
    j.glossary = true;
    j.voice = on(c.deep_analysis);
  } else if constexpr (std::is_same_v<C, StartPolishCommand> || std::is_same_v<C, StartPolishBatchCommand>) {
    // The flag is negative: a polish command that leaves critic_disable out or false gets the
    // reviewer.
    j.reviewer = !on(c.critic_disable);
  }
  return j;
}

}  // namespace

std::string_view command_tag(JobCommand command) {
  constexpr std::string_view kTags[] = {StartCommand::tag,       StartBatchCommand::tag,       StartPreviewCommand::tag,
                                        StartGlossaryCommand::tag, StartPolishCommand::tag,    StartPolishBatchCommand::tag,
                                        StartPolishPreviewCommand::tag, RecoverBatchCommand::tag};
  // Checks only the number of tags, not their order; a new command must take the same position
  // here, in JobCommand and in JobLine.
  static_assert(std::size(kTags) == std::variant_size_v<JobLine>);
  return kTags[static_cast<std::size_t>(command)];
}

JobRequest job_request(JobLine line) {
  JobRequest r;
  r.command = static_cast<JobCommand>(line.index());
  std::visit(
      [&r](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        r.job_id = c.job_id;
        if constexpr (requires { c.epub_path; }) r.epub_path = maybe(c.epub_path);
        if constexpr (requires { c.epub_id; }) r.epub_id = maybe(c.epub_id);
        if constexpr (requires { c.target; }) r.target_language = c.target;
        if constexpr (requires { c.target_language; }) r.target_language = c.target_language;
        if constexpr (std::is_same_v<C, StartGlossaryCommand>) {
          // The fast model wins; the style model is recorded only when no fast one was sent.
          r.model = c.glossary_fast_model ? c.glossary_fast_model : c.glossary_style_model;
        } else if constexpr (requires { c.model; }) {
          r.model = maybe(c.model);
        }
        if constexpr (requires { c.glossary_mode; }) r.glossary_mode = c.glossary_mode;
        if constexpr (requires { c.output_path; }) r.output_path = maybe(c.output_path);
        if constexpr (requires { c.cost_estimate_usd; }) r.cost_estimate_usd = c.cost_estimate_usd;
        r.batch = std::is_same_v<C, StartBatchCommand> || std::is_same_v<C, StartPolishBatchCommand> ||
                  std::is_same_v<C, RecoverBatchCommand>;
        // Has to follow the general assignment above, which sets false for a glossary command.
        if constexpr (std::is_same_v<C, StartGlossaryCommand>) r.batch = on(c.batch);
        r.journey = journey_of(c);
      },
      line);
  // Moved only after the visit, because the visitor reads from line by reference.
  r.line = std::move(line);
  return r;
}

std::expected<Command, std::string> parse_command(std::string_view text) {
  auto parsed = parse_command_line(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto* rejected = std::get_if<RejectedCommand>(&*parsed)) {
    // Stays Start if no tag equals the rejected one.
    JobCommand kind = JobCommand::Start;
    for (int i = 0; i < static_cast<int>(std::variant_size_v<JobLine>); ++i) {
      if (command_tag(static_cast<JobCommand>(i)) == rejected->tag) kind = static_cast<JobCommand>(i);
    }
    return RejectedStart{kind, std::move(rejected->job_id), std::move(rejected->error)};
  }
  return std::visit(
      [](auto&& c) -> Command {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ShutdownCommand>) {
          return Shutdown{};
        } else if constexpr (std::is_same_v<C, CancelCommand>) {
          return CancelJob{std::move(c.job_id)};
        } else {
          // All types without a branch above land here and must be alternatives of JobLine, so a
          // new command that starts no job needs its own branch.
          return StartJob{job_request(JobLine(std::move(c)))};
        }
      },
      std::get<EngineCommand>(std::move(*parsed)));
}

}  // namespace engine
