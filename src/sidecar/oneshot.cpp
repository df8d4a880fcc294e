/*
 * Runs the engine as a child process for a single subcommand and turns what it prints into an
 * answer or an error text. The public run functions all end in run_output, which builds the
 * command, spawns the child and blocks on a Collector. The child's reader thread feeds that
 * Collector, while a StreamWatch can end the wait early through a cancel or a silence limit.
 * Stdout is gathered whole and parsed only after the end; stderr is scanned for progress lines as
 * it arrives, but only when a tick callback was given. Staged files belong to the run and are
 * removed as soon as the engine has ended.
 */
#include "sidecar/oneshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <variant>

#include "keychain/keychain.hpp"
#include "platform/child_process.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/sidecar.hpp"
#include "sidecar/sorted_reply.hpp"
#include "common/contract/progress.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/fd_io.hpp"
#include "common/uuid.hpp"

namespace sidecar {
namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The parser stores a non-negative literal as unsigned and a negative one as signed, so both kinds
// are handled: 5 comes through the second test, -5 through the first. 9223372036854775808 is one
// above the signed maximum and gives nullopt, as do 3.0 and "3".
std::optional<std::int64_t> as_int64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

// The object after the prefix: phase, done and total required in any order, other
// keys ignored, any key given twice refused.
std::optional<PdfConvertProgress> parse_tick(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> seen;
  // The finished object keeps one value per key, so a repeat can only be noticed while parsing.
  // Depth 1 is the outermost object: {"done":1,"done":2} is caught, a repeat inside a nested value
  // is not. Returning true keeps every value in the result.
  const auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  // The last argument turns exceptions off; bad text then gives a discarded value, tested on the
  // next line.
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), watch_keys, false);
  if (doc.is_discarded() || !doc.is_object() || duplicate) return std::nullopt;
  const auto phase = doc.find("phase");
  const auto done = doc.find("done");
  const auto total = doc.find("total");
  if (phase == doc.end() || done == doc.end() || total == doc.end() || !phase->is_string()) return std::nullopt;
  const auto d = as_int64(*done), t = as_int64(*total);
  if (!d || !t) return std::nullopt;
  return PdfConvertProgress{phase->get<std::string>(), *d, *t};
}

std::expected<nlohmann::ordered_json, std::string> parse_answer(std::string_view subcommand, const std::string& out) {
  // The parser refuses invalid UTF-8, so the bytes are converted before it sees them.
  const std::string text = util::utf8_lossy(out);
  try {
    // The whole text must be one JSON value: output that is empty after trimming, or has more text
    // after the value, throws and becomes the invalid JSON error.
    return nlohmann::ordered_json::parse(trim(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kOneshotInvalidJson), subcommand, e.what()));
  }
}

// Waits for the child's last event; its events arrive on the child's reader thread.
struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  std::string out;
  // An explicit flag, because an empty `out` cannot tell "no line yet" from "the first line was
  // empty": the lines "" and "a" must give "\na".
  bool first_line = true;
  bool ended = false;
  // Starts at construction, before the spawn, so the engine's start-up counts towards the quiet
  // limit.
  std::chrono::steady_clock::time_point last_sign = std::chrono::steady_clock::now();

  void add_stdout(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (first_line) out = std::move(line);
    else out.append("\n").append(line);
    first_line = false;
    last_sign = std::chrono::steady_clock::now();
  }
  void sign() {
    std::lock_guard<std::mutex> lock(mutex);
    last_sign = std::chrono::steady_clock::now();
  }
  // Changes nothing itself; the cancel flag lives in OneshotCancel under another mutex. Taking
  // this mutex for a moment means a waiter that has just read "not cancelled" is already inside
  // its wait when the notify comes, so the wake-up is not lost.
  void wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    cv.notify_all();
  }
  // Waits for the end, or for a cancel or a silence that ends the run early (None when
  // the child ended first).
  enum class Stop { None, Cancelled, Stalled };
  Stop wait_watched(const StreamWatch& watch) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Tested before the cancel and the deadline, so a child that has already ended gives its
      // output even when a cancel came at the same time.
      if (ended) return Stop::None;
      if (watch.cancel && watch.cancel->cancelled()) return Stop::Cancelled;
      if (watch.quiet_limit.count() > 0) {
        // Output moves last_sign without notifying, so the deadline is worked out again after each
        // wake-up. With a limit of 30 s and a line at 10 s, the wait returns at 30 s, finds the
        // deadline now at 40 s and sleeps on.
        const auto deadline = last_sign + watch.quiet_limit;
        if (std::chrono::steady_clock::now() >= deadline) return Stop::Stalled;
        cv.wait_until(lock, deadline);
      } else {
        cv.wait(lock);
      }
    }
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    cv.notify_all();
  }
  // Moves the text out, so only the first call gets it.
  std::string wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return ended; });
    return std::move(out);
  }
};

// The engine's whole stdout once it has ended.
std::expected<std::string, std::string> run_output(OneshotRun& run,
                                                   const std::function<void(const PdfConvertProgress&)>* on_tick,
                                                   const StreamWatch& watch = {}) {
  auto program = sidecar_command();
  if (!program) return std::unexpected(program.error());
  platform::ChildCommand command = engine_child_command(*program);
  if (run.with_keys) command = keychain::inject_keychain_keys(std::move(command));
  command.args.push_back(run.subcommand);
  command.args.insert(command.args.end(), run.args.begin(), run.args.end());

  // Shared with the handler, since the reader thread may still be inside end() when the waiting
  // thread returns from here.
  auto collector = std::make_shared<Collector>();
  // `on_tick` is the caller's pointer and is used on the reader thread. It stays valid because,
  // once the child is spawned, this function does not return before the end event.
  auto handler = [collector, on_tick](platform::ChildEvent event) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, platform::Stdout>) {
            collector->add_stdout(std::move(e.line));
          } else if constexpr (std::is_same_v<E, platform::Stderr>) {
            // Any stderr line counts as a sign of life, whether or not it holds a tick.
            collector->sign();
            if (on_tick)
              for (const auto& tick : parse_progress_ticks(util::utf8_lossy(e.line))) (*on_tick)(tick);
          } else {
            // Every event other than stdout and stderr lands here and ends the wait; a new event
            // type would need its own branch.
            collector->end();
          }
        },
        event);
  };
  auto child = platform::ChildProcess::spawn(command, std::move(handler));
  if (!child) {
    run.staged.clear();
    return std::unexpected(fmt::format(fmt::runtime(kOneshotSpawnFailed), run.subcommand, child.error()));
  }
  if (watch.cancel || watch.quiet_limit.count() > 0) {
    // Registered before the first look at the flag: a cancel that came earlier is seen by that
    // look, a later one by the waker.
    if (watch.cancel) watch.cancel->on_cancel([collector] { collector->wake(); });
    const auto stop = collector->wait_watched(watch);
    if (watch.cancel) watch.cancel->on_cancel({});
    if (stop != Collector::Stop::None) {
      (void)(*child)->kill();
      child->reset();
      collector->wait();  // the reader has delivered its last event
      run.staged.clear();
      if (stop == Collector::Stop::Cancelled)
        return std::unexpected(fmt::format(fmt::runtime(kOneshotCancelled), run.subcommand));
      // Whole seconds, rounded down: a limit of 1500 ms is reported as 1.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(watch.quiet_limit).count();
      return std::unexpected(fmt::format(fmt::runtime(kOneshotStalled), run.subcommand, seconds));
    }
  }
  // Nothing goes to its stdin: dropping the handle closes it (the engine runs on).
  child->reset();
  std::string out = collector->wait();
  run.staged.clear();
  return out;
}

std::expected<nlohmann::ordered_json, std::string> run(OneshotRun run,
                                                       const std::function<void(const PdfConvertProgress&)>* on_tick,
                                                       const StreamWatch& watch = {}) {
  auto out = run_output(run, on_tick, watch);
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_answer(run.subcommand, *out);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PdfConvertProgress& tick) {
  j = nlohmann::ordered_json{{"phase", tick.phase}, {"done", tick.done}, {"total", tick.total}};
}

std::vector<PdfConvertProgress> parse_progress_ticks(std::string_view text) {
  std::vector<PdfConvertProgress> ticks;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still read, and the emptied view then ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = trim(line);
    if (!line.starts_with(contract::kProgressPrefix)) continue;
    if (auto tick = parse_tick(line.substr(contract::kProgressPrefix.size()))) ticks.push_back(std::move(*tick));
  }
  return ticks;
}

std::expected<StagedFile, std::string> StagedFile::create(std::string_view name_template, std::string_view bytes) {
  auto folder = util::private_temp_folder();
  if (!folder) return std::unexpected(folder.error());
  std::string name;
  try {
    name = fmt::format(fmt::runtime(name_template), util::random_uuid());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A name from outside our own templates must not leave the folder.
  if (name.find('/') != std::string::npos || name == "." || name == "..")
    return std::unexpected(util::os_error_text(EINVAL));
  // Owns the path from here on, so a failed write or close below removes the partial file on
  // return.
  StagedFile file(*folder / name);
  util::UniqueFd fd(::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    const int err = errno;
    file.path_.clear();  // not ours: nothing to remove
    return std::unexpected(util::os_error_text(err));
  }
  if (auto written = util::write_fully(fd.get(), bytes); !written)
    return std::unexpected(util::os_error_text(written.error()));
  // Closed by hand because a write error may only show up at close, where a destructor could not
  // report it.
  if (auto closed = fd.close(); !closed) return std::unexpected(util::os_error_text(closed.error()));
  return file;
}

// Empties the source explicitly, since a moved-from path has no promised value and a leftover one
// would be unlinked twice.
StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Takes the old path and unlinks that file at the end of this block.
    StagedFile gone(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<nlohmann::ordered_json, std::string> run_oneshot(OneshotRun r) { return run(std::move(r), nullptr); }

std::expected<nlohmann::ordered_json, std::string> run_oneshot(std::string_view subcommand,
                                                               std::vector<std::string> args, bool with_keys) {
  return run(OneshotRun{std::string(subcommand), std::move(args), with_keys, {}}, nullptr);
}

std::expected<std::string, std::string> run_oneshot_sorted(std::string_view subcommand, std::vector<std::string> args,
                                                           bool with_keys) {
  return run_oneshot_sorted(OneshotRun{std::string(subcommand), std::move(args), with_keys, {}});
}

std::expected<std::string, std::string> run_oneshot_sorted(OneshotRun r) {
  auto out = run_output(r, nullptr);
  if (!out) return std::unexpected(std::move(out.error()));
  return sorted_reply(r.subcommand, std::move(*out));
}

std::expected<nlohmann::ordered_json, std::string> run_oneshot_streaming(
    OneshotRun r, const std::function<void(const PdfConvertProgress&)>& on_tick, StreamWatch watch) {
  return run(std::move(r), &on_tick, watch);
}

void OneshotCancel::cancel() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    // Copied here and called after unlocking. The waker takes the Collector's mutex, while
    // wait_watched holds that mutex when it asks cancelled() for this one; calling it under the
    // lock could deadlock.
    wake = wake_;
  }
  if (wake) wake();
}

bool OneshotCancel::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void OneshotCancel::on_cancel(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace sidecar
