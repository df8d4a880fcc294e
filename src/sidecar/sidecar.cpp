/*
 * Locates the engine program, prepares its environment and writes commands to its stdin.
 * SidecarState reaches the locked state through a shared pointer, so its const lock() still gives
 * a guard that can change that state. Failures to find the program or write a command come back as
 * text.
 */
#include "sidecar/sidecar.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "config/app_config.hpp"
#include "common/errors.hpp"
#include "common/contract/parent.hpp"
#include "common/paths.hpp"

namespace sidecar {
namespace fs = std::filesystem;

SidecarState::SidecarState() : shared_(std::make_shared<util::PoisonMutex<InnerSidecarState>>()) {}

std::expected<SidecarState::Guard, std::string> SidecarState::lock() const { return shared_->lock(); }

SidecarState::Guard SidecarState::lock_even_if_poisoned() const { return shared_->lock_even_if_poisoned(); }

std::expected<fs::path, std::string> sidecar_command() {
  // An empty variable counts as unset; any other value is used as given, without checking that the
  // file exists.
  if (const char* override_path = std::getenv(kSidecarOverrideEnv.data()); override_path && *override_path)
    return fs::path(override_path);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format(kConfigError, util::os_error_text(ec.value())));
  return self.parent_path() / config::kSidecarName;
}

platform::ChildCommand engine_child_command(fs::path program) {
  platform::ChildCommand command{.program = std::move(program), .args = {}, .env = {}};
  // With no private folder, TMPDIR is left out and the command is still returned.
  if (const auto tmp = util::private_temp_folder()) command.env.emplace_back("TMPDIR", tmp->string());
  // The engine must not outlive this process.
  command.env.emplace_back(std::string(contract::kParentPidVariable), std::to_string(::getpid()));
  return command;
}

std::expected<void, std::string> write_stdin_command(ChildHandle& child, const contract::EngineCommand& command) {
  auto line = contract::command_line(command);
  // A command that cannot be encoded returns here, before anything reaches the engine.
  if (!line) return std::unexpected(line.error());
  line->push_back('\n');
  if (auto written = child.write_stdin(*line); !written)
    return std::unexpected(fmt::format(kStdinWriteFailed, written.error()));
  return {};
}

}  // namespace sidecar
