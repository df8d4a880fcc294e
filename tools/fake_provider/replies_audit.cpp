/*
 * Answers a name audit by reading the numbered list after the "Names:" line and writing the
 * numbers of the names that count as real into a JSON array.
 */
#include "replies_audit.hpp"

#include <algorithm>
#include <regex>
#include <sstream>

namespace fake_provider {

namespace {

constexpr std::string_view kFamous[] = {"Napoleon Bonaparte", "Charles Dickens", "Queen Victoria", "Moby-Dick",
                                        "War and Peace"};

}  // namespace

std::optional<std::string> audit_answer(std::string_view user_text) {
  const auto list = user_text.find("\nNames:\n");
  if (list == std::string_view::npos || user_text.find(" of 3.\n") == std::string_view::npos) return std::nullopt;
  const bool first_pass = user_text.find("Pass 1 of 3.") != std::string_view::npos;
  std::istringstream lines{std::string(user_text.substr(list + 8))};
  const std::regex item(R"((\d+)\. (.+))");
  std::string answer = "[";
  bool listed = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Other lines are skipped rather than ending the list.
    if (!std::regex_match(line, m, item)) continue;
    listed = true;
    const std::string name = m[2];
    const bool real = std::ranges::find(kFamous, name) != std::end(kFamous) || name.starts_with("Real ") ||
                      (first_pass && name.starts_with("Maybe "));
    if (!real) continue;
    // Anything beyond the bracket means a number is already there: 2 and 5 give "[2, 5]".
    if (answer.size() > 1) answer += ", ";
    answer += m[1];
  }
  // A list without real names is answered "[]"; nullopt is for a text with no numbered line.
  if (!listed) return std::nullopt;
  return answer + "]";
}

}  // namespace fake_provider
