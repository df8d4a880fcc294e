/*
 * Forks a one-shot engine run, polls the kernel's lock table until that process is blocked on a
 * lock, then kills and reaps it. The caller must already hold the lock.
 */
#include "helpers/lock_wait.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// True once a process waits for a flock (a "->" line of /proc/locks names its pid).
bool waits_for_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // The spaces around the pid keep 12 from matching 123.
    if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

bool kill_while_waiting_for_lock(const std::vector<std::string>& args, const Env& env, std::chrono::milliseconds limit) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken in a second loop, because a growing vector would move the strings. All this
  // happens before the fork, leaving the child just execve and _exit.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {TARNO_ENGINE_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  bool waiting = false;
  for (const auto until = std::chrono::steady_clock::now() + limit; !waiting && std::chrono::steady_clock::now() < until;) {
    waiting = waits_for_lock(pid);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  // Reaping leaves no zombie, whether or not the wait was seen.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return waiting;
}

}  // namespace testsupport
