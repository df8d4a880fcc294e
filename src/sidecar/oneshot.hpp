#pragma once
// One-shot engine runs: the engine started once with a subcommand, its one JSON
// document on stdout answered unchanged; payloads staged as files in the private temp
// folder; the streaming form forwards the progress lines of stderr as ticks.
//
// Every run blocks until the engine has ended: call it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sidecar {

// "<subcommand> spawn failed: {}" and "<subcommand> returned invalid JSON: {}".
inline constexpr std::string_view kOneshotSpawnFailed = "{} spawn failed: {}";
inline constexpr std::string_view kOneshotInvalidJson = "{} returned invalid JSON: {}";

// One progress tick; on a channel {"phase":..,"done":..,"total":..}.
struct PdfConvertProgress {
  std::string phase;
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool operator==(const PdfConvertProgress&) const = default;
};
void to_json(nlohmann::ordered_json& j, const PdfConvertProgress& tick);

// The ticks of every well-formed progress line in `text`, in order; other lines and
// malformed progress lines are skipped.
std::vector<PdfConvertProgress> parse_progress_ticks(std::string_view text);

// A payload file in the private temp folder, created exclusive with mode 0600 and
// removed when the object goes (a failed removal is ignored). Move-only.
class StagedFile {
 public:
  // `name_template` holds one "{}" for a new UUID, e.g. "tarno-edits-{}.json". The
  // error is the system's text alone; each issuer words its own message around it
  // ("could not stage edits: {}").
  static std::expected<StagedFile, std::string> create(std::string_view name_template, std::string_view bytes);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct OneshotRun {
  std::string subcommand;                // e.g. "assess"
  std::vector<std::string> args;         // after the subcommand, staged paths among them
  bool with_keys = false;                // add the provider keys to the environment
  std::vector<StagedFile> staged;        // removed once the engine has ended (or failed to start)
};

// Runs the engine to its end and answers its stdout parsed as one JSON value (key
// order kept), else "sidecar config error: {}", "<sub> spawn failed: {}" or
// "<sub> returned invalid JSON: {}". The exit status and stderr are not looked at.
std::expected<nlohmann::ordered_json, std::string> run_oneshot(OneshotRun run);
// The same for a subcommand without staged files.
std::expected<nlohmann::ordered_json, std::string> run_oneshot(std::string_view subcommand,
                                                               std::vector<std::string> args, bool with_keys);

// The same, answered as JSON text in the form the page receives (sorted_reply.hpp).
std::expected<std::string, std::string> run_oneshot_sorted(OneshotRun run);
std::expected<std::string, std::string> run_oneshot_sorted(std::string_view subcommand, std::vector<std::string> args,
                                                           bool with_keys);

// "<subcommand> was cancelled" and "<subcommand> stopped: no sign of progress for {} seconds".
inline constexpr std::string_view kOneshotCancelled = "{} was cancelled";
inline constexpr std::string_view kOneshotStalled = "{} stopped: no sign of progress for {} seconds";

// Ends a streaming run from another thread: the engine is killed and the run answers
// kOneshotCancelled. Cancelling before the run starts ends it as soon as it starts.
class OneshotCancel {
 public:
  void cancel();
  bool cancelled() const;
  // The run's waker; called (outside the lock) on cancel().
  void on_cancel(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

struct StreamWatch {
  std::shared_ptr<OneshotCancel> cancel;  // may be null
  // A run that prints nothing, on stdout or stderr, for this long is killed and
  // answers kOneshotStalled; zero waits for ever.
  std::chrono::milliseconds quiet_limit{0};
};

// The same, reading stderr while the engine runs: every tick of every progress line
// goes to `on_tick` in the order printed, before the answer is returned.
std::expected<nlohmann::ordered_json, std::string> run_oneshot_streaming(
    OneshotRun run, const std::function<void(const PdfConvertProgress&)>& on_tick, StreamWatch watch = {});

}  // namespace sidecar
