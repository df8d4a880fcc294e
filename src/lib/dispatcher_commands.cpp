/*
 * Builds the two command sets a dispatcher can serve, each starting from a table with no bodies
 * and letting the subsystems fill in their own.
 */
#include "lib/dispatcher_commands.hpp"

namespace lib {

Commands application_command_set() {
  Commands commands(application_commands());
  // Each feature registers its bodies here as it lands.
  register_shell_commands(commands);
  register_state_db_commands(commands);
  register_sidecar_commands(commands);
  register_import_commands(commands);
  register_translate_commands(commands);
  register_library_commands(commands);
  register_key_commands(commands);
  register_glossary_commands(commands);
  register_feed_commands(commands);
  register_polish_commands(commands);
  register_compare_commands(commands);
  register_proof_commands(commands);
  register_ereader_commands(commands);
  register_collect_commands(commands);
  register_bug_report_commands(commands);
  // Names that no registration filled stay in the set; a call to one has its parameters checked
  // and then gets kNotAvailableYet.
  return commands;
}

Commands plugin_command_set() {
  Commands commands(plugin_commands());
  register_plugin_commands(commands);
  return commands;
}

}  // namespace lib
