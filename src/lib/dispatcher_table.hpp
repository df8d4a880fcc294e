#pragma once
// The command table: every command the page may name, its kind and its ordered,
// typed parameters. Fixed at build time; bodies are attached separately.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lib {

enum class CommandKind : std::uint8_t {
  sync,      // read and run inside the dispatcher, on the caller's (main) thread
  async,     // a task on the asynchronous run time
  blocking,  // a task whose work runs on the blocking pool
};

enum class ParamType : std::uint8_t {
  text,       // JSON string
  flag,       // JSON boolean
  number,     // any JSON number, as a double
  whole,      // unsigned 32-bit integer
  text_list,  // array of strings
  flag_map,   // object whose values are booleans
  any,        // any JSON value
  any_list,   // array of any values
  record,     // object (or array) read by the body's own record reader
  channel,    // the page's Channel handle
};

struct ParamSpec {
  std::string_view key;  // camelCase, as the page sends it
  ParamType type = ParamType::text;
  bool optional = false;        // absent or null reads as none
  std::string_view record = {}; // record name, for ParamType::record
};

struct CommandSpec {
  std::string_view name;
  int subsystem = 0;  // owning subsystem, 0 for the shell's plugins and test commands
  CommandKind kind = CommandKind::async;
  std::span<const ParamSpec> params;  // read in this order
};

using CommandTable = std::span<const CommandSpec>;

// The application's 103 commands.
CommandTable application_commands();

std::string_view kind_name(CommandKind kind);

// Exact-name lookup that compares a name only with the entries of its own length.
class CommandIndex {
 public:
  explicit CommandIndex(CommandTable table);

  // The entry whose name equals `name` byte for byte; null otherwise. Allocates nothing.
  const CommandSpec* find(std::string_view name) const;
  // Positions in the table of the entries a name of `length` bytes is compared with.
  std::span<const std::uint16_t> group(std::size_t length) const;
  CommandTable table() const { return table_; }

 private:
  CommandTable table_;
  std::vector<std::vector<std::uint16_t>> groups_;  // by name length
};

}  // namespace lib
