#include "engine/command_loop.hpp"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace engine {

namespace {

constexpr std::string_view kNotAnObject = "[engine] ignoring a line that is not a JSON object";
constexpr std::string_view kUnknownCommand = "[engine] ignoring unknown command ";
constexpr std::string_view kMissingCommand = "[engine] ignoring a command object without a \"cmd\" text";

}  // namespace

LoopEnd run_command_loop(std::istream& in, std::ostream& diag) {
  std::string line;
  while (std::getline(in, line)) {
    const auto command = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!command.is_object()) {
      diag << kNotAnObject << std::endl;
      continue;
    }
    const auto cmd = command.find("cmd");
    if (cmd == command.end() || !cmd->is_string()) {
      diag << kMissingCommand << std::endl;
      continue;
    }
    if (*cmd == "shutdown") return LoopEnd::Shutdown;
    // Quoted as JSON so that odd bytes cannot break the log line.
    diag << kUnknownCommand << cmd->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  }
  return LoopEnd::EndOfInput;
}

}  // namespace engine
