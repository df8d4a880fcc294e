/*
 * Turns input lines into sink calls on the calling thread, one at a time, so a slow sink call
 * holds back the next line.
 */
#include "engine/command_loop.hpp"

#include <istream>
#include <string>

#include "engine/commands.hpp"
#include "engine/log/engine_log.hpp"

namespace engine {

LoopEnd run_command_loop(std::istream& in, CommandSink& sink) {
  std::string line;
  while (std::getline(in, line)) {
    auto command = parse_command(line);
    if (!command) {
      log::line(command.error());
      continue;
    }
    // Returns without telling the sink; commands after this line are not dispatched.
    if (std::holds_alternative<Shutdown>(*command)) return LoopEnd::Shutdown;
    if (auto* s = std::get_if<StartJob>(&*command)) sink.start(s->request);
    else if (auto* r = std::get_if<RejectedStart>(&*command)) sink.reject(*r);
    else if (auto* c = std::get_if<CancelJob>(&*command)) sink.cancel(c->job_id);
  }
  return LoopEnd::EndOfInput;
}

}  // namespace engine
