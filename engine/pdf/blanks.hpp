#pragma once
// Text trimmed of the blanks the caller names: page lines, model answers and option
// values each have their own.

#include <string>
#include <string_view>

namespace engine::pdf {

inline std::string trim(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

}  // namespace engine::pdf
