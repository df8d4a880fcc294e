#include "engine/parent_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/contract/parent.hpp"
#include "common/fd_io.hpp"

namespace engine {

void watch_parent(std::function<void()> on_gone) {
  const char* named = std::getenv(std::string(contract::kParentPidVariable).c_str());
  if (!named) return;
  const std::string_view text(named);
  pid_t parent = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parent);
  if (ec != std::errc() || end != text.data() + text.size() || parent <= 1) return;

  // The core may start the engine through a wrapper that runs it as a child: the named
  // process is watched, whether or not it is the direct parent.
  util::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)));
  if (!pidfd && errno == ESRCH) {
    on_gone();
    return;
  }
  std::thread([pidfd = std::move(pidfd), parent, on_gone = std::move(on_gone)] {
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      // Without pidfds: asked once a second whether the process is still there.
      while (::kill(parent, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    on_gone();
  }).detach();
}

}  // namespace engine
