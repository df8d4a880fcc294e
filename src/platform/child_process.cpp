/*
 * Spawns a child with three pipes and turns its output into line events. The caller's object keeps
 * the write end of stdin, while a detached reader thread owns the two read ends, splits the output
 * into lines, reaps the child and delivers the exit as the last event. Both sides hold the same
 * Shared block, whose mutex orders kill() against the reaping. The parent must drop its copies of
 * the child's pipe ends after the spawn, or the reader would never see the end of the output.
 */
#include "platform/child_process.hpp"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/errors.hpp"
#include "common/thread_name.hpp"

extern char** environ;

namespace platform {

// Held by shared_ptr because the detached reader can outlive the ChildProcess. The pid is written
// by the spawn before the reader thread starts and does not change afterwards, so it is read
// without the lock.
struct ChildProcess::Shared {
  pid_t pid = -1;
  std::mutex mutex;
  bool reaped = false;  // guarded by mutex; kill() must not reach a recycled pid
};

namespace {

// Writing to a pipe whose reader is gone must fail with EPIPE, not end the process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Only the default action is replaced; a handler that something else in the process installed
    // stays in place.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL)
      ::signal(SIGPIPE, SIG_IGN);
  });
}

struct Pipe {
  util::UniqueFd read, write;
  // Returns 0 or the errno value. Close-on-exec keeps these descriptors out of other children; a
  // leaked write end would hold a stream open after its own child had ended.
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return 0;
  }
};

// With PATH=/bin inherited and PATH set to /opt in the command, the inherited entry is skipped and
// PATH=/opt is appended. Names are compared whole, up to the first '='.
std::vector<std::string> build_environment(const ChildCommand& command) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : command.env) replaced = replaced || k == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) out.push_back(k + "=" + v);
  return out;
}

// The result points into the given strings, which must outlive it and stay unchanged; the closing
// null marks the end of the list for posix_spawn.
std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class EventSink {
 public:
  explicit EventSink(ChildProcess::EventHandler handler) : handler_(std::move(handler)) {}
  void deliver(ChildEvent event) {
    if (!handler_) return;
    try {
      handler_(std::move(event));
    } catch (...) {
      // An exception that left the detached reader thread would terminate the whole process, so it
      // stops here and the handler is dropped.
      handler_ = nullptr;
    }
  }

 private:
  ChildProcess::EventHandler handler_;
};

struct Stream {
  util::UniqueFd fd;  // none once the child closed its end
  bool is_stdout;
  std::string pending;
  std::size_t scanned = 0;  // `pending` holds no line feed before this: a long line is searched once
};

// Delivers the complete lines and keeps the rest. For "ab\ncd" it sends "ab" and keeps "cd" with
// scanned at 2; when "e\n" follows, the search starts at index 2, finds the line feed at 3 and
// sends "cde". An empty line is delivered as an empty string.
void emit_lines(Stream& s, EventSink& sink, bool at_end) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.pending.find('\n', std::max(start, s.scanned))) != std::string::npos; start = nl + 1) {
    std::string line = s.pending.substr(start, nl - start);
    if (s.is_stdout) sink.deliver(Stdout{std::move(line)});
    else sink.deliver(Stderr{std::move(line)});
  }
  s.pending.erase(0, start);
  s.scanned = s.pending.size();
  if (at_end && !s.pending.empty()) {
    if (s.is_stdout) sink.deliver(Stdout{std::move(s.pending)});
    else sink.deliver(Stderr{std::move(s.pending)});
    s.pending.clear();
  }
}

// Body of the reader thread. Polling both streams together keeps a child from blocking on a full
// stderr pipe while only stdout is being read, or the other way round.
void read_events(std::shared_ptr<ChildProcess::Shared> shared, util::UniqueFd out_fd, util::UniqueFd err_fd,
                 ChildProcess::EventHandler handler) {
  util::set_thread_name("child-output");
  EventSink sink(std::move(handler));
  std::array<Stream, 2> streams{{{std::move(out_fd), true, {}, 0}, {std::move(err_fd), false, {}, 0}}};
  std::array<char, 65536> buf;
  while (streams[0].fd || streams[1].fd) {
    std::array<pollfd, 2> fds{};
    for (std::size_t i = 0; i < 2; ++i) fds[i] = {streams[i].fd.get(), POLLIN, 0};  // poll skips fd -1
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      Stream& s = streams[i];
      // Not only POLLIN counts: a hang-up or error also leads to the read, which returns what is
      // left in the pipe or reports the end.
      if (!s.fd || fds[i].revents == 0) continue;
      const ssize_t n = ::read(s.fd.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        s.pending.append(buf.data(), static_cast<std::size_t>(n));
        emit_lines(s, sink, false);
      } else {
        // End of file and a real read error are treated alike: the unfinished last line is
        // delivered and the stream is closed.
        emit_lines(s, sink, true);
        s.fd.reset();
      }
    }
  }
  for (auto& s : streams) s.fd.reset();

  // Wait without reaping first, so that kill() never races with the pid being freed.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    // kill() takes the same mutex, so it either runs while the ended child still holds its pid or
    // finds reaped set. The child has already exited here, so waitpid does not hold the lock for
    // long.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->reaped = true;
    while (::waitpid(shared->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Terminated end;
  // An exit with status 3 gives code 3 and no signal; a child ended by SIGKILL gives signal 9 and
  // no code.
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  sink.deliver(end);
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<Shared> shared, util::UniqueFd stdin_fd)
    : shared_(std::move(shared)), stdin_fd_(std::move(stdin_fd)) {}

ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const { return shared_->pid; }

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ChildCommand& command,
                                                                              EventHandler on_event) {
  // The system would cut a text at a NUL: the child would get another argument than asked
  // for (a path that names a different file), so such a command is not started.
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  bool cut = has_nul(command.program.native());
  for (const auto& a : command.args) cut = cut || has_nul(a);
  for (const auto& [k, v] : command.env) cut = cut || has_nul(k) || has_nul(v);
  if (cut) return std::unexpected(util::os_error_text(EINVAL));
  ignore_sigpipe_once();
  Pipe in, out, err;
  // If a later pipe fails to open, the ones opened before are closed by their owners on return.
  for (Pipe* p : {&in, &out, &err})
    if (const int e = p->open()) return std::unexpected(util::os_error_text(e));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 leaves close-on-exec off on the target, so the copies at 0, 1 and 2 survive the exec
  // while the original pipe descriptors close.
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // The child starts with no blocked signals and SIGPIPE back at its default.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // setting made by ignore_sigpipe_once.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // These string vectors own the text that argv and envp point into, so they must live until
  // posix_spawn has returned.
  std::vector<std::string> argv_strings{command.program.string()};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_strings = build_environment(command);
  std::vector<char*> argv = as_argv(argv_strings);
  std::vector<char*> envp = as_argv(env_strings);

  auto shared = std::make_shared<Shared>();
  // The error comes back as the return value, not in errno.
  const int rc = ::posix_spawn(&shared->pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(util::os_error_text(rc));

  // The child's ends are its own now; ours would keep its output open past its end.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  // The child is already running when the thread is created. Should that throw, nobody would read
  // its output or reap it, so it is killed and reaped before the error is returned.
  try {
    // The reader thread owns the read ends, also when it could not start.
    std::thread(read_events, shared, std::move(out.read), std::move(err.read), std::move(on_event)).detach();
  } catch (const std::system_error& e) {
    ::kill(shared->pid, SIGKILL);
    ::waitpid(shared->pid, nullptr, 0);
    return std::unexpected(util::os_error_text(e.code().value()));
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(shared), std::move(in.write)));
}

// A pipe may take only part of the data: if 4 of 10 bytes are written, the loop goes on with the
// other 6. The call blocks while the pipe is full and the child does not read.
std::expected<void, std::string> ChildProcess::write_stdin(std::string_view bytes) {
  if (!stdin_fd_) return std::unexpected(util::os_error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(util::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The end of the child is still reported by the reader thread, as a Terminated event with the
// signal.
std::expected<void, std::string> ChildProcess::kill() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->reaped) return std::unexpected(util::os_error_text(ESRCH));
  if (::kill(shared_->pid, SIGKILL) != 0) return std::unexpected(util::os_error_text(errno));
  return {};
}

}  // namespace platform
