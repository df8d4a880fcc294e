// tarno-sidecar: without arguments the long-lived engine (command lines on stdin);
// with a subcommand a one-shot run (one JSON document on stdout).
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/log/engine_log.hpp"
#include "engine/long_lived.hpp"
#include "engine/oneshot/oneshot.hpp"
#include "engine/parent_watch.hpp"
#include "engine/providers/settings.hpp"
#include "common/state_db_path.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A reader that went away must end a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc <= 1) return engine::run_long_lived(std::cin);
  // Nobody reads a one-shot's answer once the core is gone; what it leaves behind is
  // swept by the next conversion.
  engine::watch_parent([] { std::_Exit(1); });

  // A one-shot run logs beside the long-lived engine, but never creates the data folder.
  const auto db = util::state_db_path();
  const auto data = db ? util::data_folder(*db) : std::nullopt;
  std::error_code ec;
  engine::log::open(data && std::filesystem::is_directory(*data, ec) ? data : std::nullopt);
  engine::log::add_secrets(engine::providers::ProviderSettings::from_environment().secrets);
  return engine::oneshot::run_one_shot(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
