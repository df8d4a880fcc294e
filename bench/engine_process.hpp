/*
 * Runs the engine as a child process with a pipe as its standard input, writes it one command per
 * line, and learns what it did by polling its SQLite file. Construction ends once the job_state
 * table exists; after that a caller sends a job and hands its id to wait_end. Each query opens its
 * own read-only connection, and a missing file, a failed open and an empty result all come back as
 * an empty string, which the polling loops read as "not yet". Peak memory comes from the live
 * process, so it must be read before shutdown.
 */
#pragma once
// The real engine, started as the window starts it, on a scratch state database: the
// whole-run benchmarks send it their lines and time the rows it writes.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/sqlite.hpp"

namespace bench {

class EngineProcess {
 public:
  // Starts the engine (TARNO_SIDECAR, else `built`) with exactly `env` and returns once
  // its database is ready; `program` names the benchmark in its messages.
  EngineProcess(std::string program, const char* built, std::filesystem::path db, const std::vector<std::string>& env)
      : program_(std::move(program)), db_(std::move(db)) {
    const char* engine_bin = std::getenv("TARNO_SIDECAR") ? std::getenv("TARNO_SIDECAR") : built;
    int input[2];
    if (::pipe(input) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::close(input[0]);
      ::close(input[1]);
      // The pointers borrow from env, which stays alive until execve replaces the process; envp
      // and args must both end in a null pointer.
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* args[] = {const_cast<char*>(engine_bin), nullptr};
      ::execve(engine_bin, args, envp.data());
      std::_Exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    const auto spawned = std::chrono::steady_clock::now();
    // The database has to be a new one: a job_state table left by an earlier run would end this
    // wait at once.
    while (query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1", "job_state") != "job_state") {
      if (std::chrono::steady_clock::now() - spawned > std::chrono::seconds(30)) die("the engine did not start within 30 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess() { shutdown(); }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("cannot write to the engine");
  }

  // The job's "status error" once it has ended.
  std::string wait_end(const std::string& job_id) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
      // In SQL a null operand makes the whole concatenation null, so without coalesce a job that
      // completed with no error would read as an empty string and never end the wait. With it the
      // result is "complete" and a trailing space.
      const std::string status =
          query_text("SELECT coalesce(status, '') || ' ' || coalesce(error, '') FROM job_state WHERE job_id = ?1", job_id);
      if (status.starts_with("complete") || status.starts_with("failed") || status.starts_with("cancelled")) return status;
      if (std::chrono::steady_clock::now() - began > std::chrono::seconds(300)) die("no end within 300 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string query_text(const std::string& sql, const std::string& param) const {
    if (!std::filesystem::exists(db_)) return "";
    auto conn = util::sqlite::Connection::open_readonly(db_);
    if (!conn) return "";
    auto stmt = conn->prepare(sql);
    if (!stmt || !stmt->bind(1, std::string_view(param))) return "";
    auto row = stmt->step();
    return row && *row ? stmt->text(0).value_or("") : "";
  }

  // VmHWM is the high-water mark in kB, so 153600 gives 150. The result is -1 when the line cannot
  // be read, as after shutdown has reaped the process.
  double peak_rss_mb() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }

  // Resetting input_ makes a second call do nothing, so the destructor may follow an explicit
  // shutdown.
  void shutdown() {
    if (input_ < 0) return;
    send(R"({"cmd":"shutdown"})");
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  [[noreturn]] void die(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), what.c_str());
    std::exit(2);
  }

 private:
  std::string program_;
  std::filesystem::path db_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace bench
