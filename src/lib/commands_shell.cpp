// The application shell's own commands: the preference and flag stores and the
// quit prompt's texts.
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
}

}  // namespace lib
