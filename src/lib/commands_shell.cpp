// The application shell's own commands: the preference and flag stores, the quit
// prompt's texts and the desktop commands.
#include <optional>
#include <string>

#include "lib/desktop.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "lib/quit_prompt.hpp"
#include "ui_flags/commands.hpp"
#include "ui_prefs/commands.hpp"

namespace lib {

void register_shell_commands(Commands& commands) {
  commands.add("set_quit_prompt", [](const CommandContext& ctx, JsonText strings) {
    return set_quit_prompt(ctx.states().quit_prompt, strings.text);
  });
  commands.add("ui_flag_get", &ui_flags::ui_flag_get);
  commands.add("ui_flag_set", &ui_flags::ui_flag_set);
  commands.add("ui_pref_get_num", &ui_prefs::ui_pref_get_num);
  commands.add("ui_pref_set_num", &ui_prefs::ui_pref_set_num);

  commands.add("set_dock_progress", [](const CommandContext& ctx, bool running, std::optional<double> percent) {
    return set_dock_progress(ctx.shell(), running, percent);
  });
  // Each answer keeps a copy of the context, and with it the shell, until it is sent.
  commands.add("notify_job_done", [](const CommandContext& ctx, Reply reply, std::string title, std::string body) {
    notify_job_done(ctx.shell(), std::move(title), std::move(body), [ctx, reply](DesktopResult r) { reply(r); });
  });
  commands.add("reveal_in_finder", [](const CommandContext& ctx, Reply reply, std::string path) {
    reveal_in_finder(ctx.shell(), path, [ctx, reply](DesktopResult r) { reply(r); });
  });
  commands.add("toggle_devtools", [](const CommandContext& ctx, Reply reply) {
    toggle_devtools(ctx.shell(), [ctx, reply](DesktopResult r) { reply(r); });
  });
}

}  // namespace lib
