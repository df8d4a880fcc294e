#pragma once
// The command sets the application serves, each with the bodies that have landed.
// A feature adds its bodies in its own commands_<subsystem>.cpp through a
// register_*_commands function listed here and called from application_command_set().

#include "lib/dispatcher.hpp"

namespace lib {

// The 103 application commands.
Commands application_command_set();
void register_shell_commands(Commands& commands);     // commands_shell.cpp
void register_state_db_commands(Commands& commands);  // commands_state_db.cpp
void register_sidecar_commands(Commands& commands);   // commands_sidecar.cpp
void register_import_commands(Commands& commands);    // commands_import.cpp
void register_translate_commands(Commands& commands); // commands_translate.cpp
void register_library_commands(Commands& commands);   // commands_library.cpp
void register_key_commands(Commands& commands);       // commands_keys.cpp
void register_glossary_commands(Commands& commands);  // commands_glossary.cpp
void register_feed_commands(Commands& commands);      // commands_feeds.cpp
void register_polish_commands(Commands& commands);    // commands_polish.cpp
void register_compare_commands(Commands& commands);   // commands_compare.cpp
void register_proof_commands(Commands& commands);     // commands_proof.cpp
void register_ereader_commands(Commands& commands);   // commands_ereader.cpp
void register_collect_commands(Commands& commands);   // commands_collect.cpp
void register_bug_report_commands(Commands& commands); // commands_bug_report.cpp

// The window shell's plugin commands that the page uses.
CommandTable plugin_commands();
Commands plugin_command_set();
void register_plugin_commands(Commands& commands);

// Commands for test runs only ("test:..."): never served unless a test asks for them.
CommandTable test_commands();
Commands test_command_set();

}  // namespace lib
