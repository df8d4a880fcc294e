// The operating system line of a report, from os-release: no tool is run for it.
#include <sys/utsname.h>

#include <map>

#include <fmt/format.h>

#include "bug_report/report.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace bug_report {
namespace fs = std::filesystem;

namespace {

// Once a first character to keep is found, the search from the end must find one too, so the
// length cannot underflow. Line feeds are not in the set: read_fields has already split on them.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A value as os-release writes it: bare, or in single or double quotes with backslash
// escapes.
std::string unquote(std::string_view value) {
  value = trim(value);
  // The size test keeps a lone quote from counting as both the opening and closing one. A value
  // without matching quotes is returned trimmed but otherwise unchanged.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
    return std::string(value);
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only double quotes give the backslash a meaning: it is dropped and the next character is
    // kept. A backslash at the very end stays, as nothing follows it.
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// An unreadable file gives an empty map rather than an error, and a key that appears twice keeps
// its last value.
std::map<std::string, std::string, std::less<>> read_fields(const fs::path& file) {
  std::map<std::string, std::string, std::less<>> fields;
  auto text = util::read_whole_file(file);
  if (!text) return fields;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    // The split is at the first equals sign, so a value may contain more of them.
    fields[std::string(trim(line.substr(0, eq)))] = unquote(line.substr(eq + 1));
  }
  return fields;
}

// An absent key and a blank value both give an empty string, so callers need one test for either.
std::string field(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : std::string(trim(it->second));
}

}  // namespace

// Chosen when the program is compiled, so it names the build's target; only the last branch asks
// the running system.
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  // Static so that uname runs once and the returned view stays valid after the call.
  static const std::string machine = [] {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
  }();
  return machine;
#endif
}

// Tries the full name, then name and version, then a bare "linux". On x86_64, NAME=Foo with
// VERSION_ID=3 gives "Foo 3 (x86_64)", and an empty file gives "linux x86_64".
std::string os_line_from(const fs::path& os_release) {
  const auto fields = read_fields(os_release);
  std::string name = util::utf8_lossy(field(fields, "PRETTY_NAME"));
  if (name.empty()) {
    const std::string joined = fmt::format("{} {}", field(fields, "NAME"), field(fields, "VERSION_ID"));
    // Trimming removes the space left over when one or both fields are missing.
    name = util::utf8_lossy(trim(joined));
  }
  if (name.empty()) return fmt::format("linux {}", build_arch());
  return fmt::format("{} ({})", name, build_arch());
}

std::string os_line() {
  // The standard's own order: the file in /etc, else the vendor's copy.
  std::error_code ec;
  const fs::path etc = "/etc/os-release";
  // With an error code passed in, exists does not throw; a failed check counts as absent and
  // selects the vendor's copy.
  return os_line_from(fs::exists(etc, ec) ? etc : fs::path("/usr/lib/os-release"));
}

}  // namespace bug_report
