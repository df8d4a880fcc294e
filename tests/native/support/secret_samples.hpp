#pragma once
// Made-up provider keys in each provider's published shape: every text that leaves
// the native core for the page or a report is tested against them.

#include <string>
#include <vector>

namespace testsupport {

struct KeyFormat {
  const char* provider;
  std::string key;
  bool shaped;  // recognisable by its own prefix, without a name beside it
};

inline const std::vector<KeyFormat>& key_formats() {
  static const std::vector<KeyFormat> formats = [] {
    const auto run = [](char c, std::size_t n) { return std::string(n, c); };
    return std::vector<KeyFormat>{
        {"openai project", "sk-proj-" + run('A', 20) + "b9_c-" + run('d', 23), true},
        {"openai legacy", "sk-" + run('Q', 24) + "T3BlbkFJ" + run('x', 16), true},
        {"anthropic", "sk-ant-api03-" + run('K', 40) + "_-" + run('z', 40) + "AA", true},
        {"gemini", "AIzaSy" + run('D', 20) + "-_" + run('q', 11), true},
        {"deepseek", "sk-" + run('4', 16) + run('f', 16), true},
        {"openrouter", "sk-or-v1-" + run('a', 32) + run('0', 32), true},
        {"github", "ghp_" + run('R', 18) + run('7', 18), true},
        {"mistral", run('M', 16) + "x9Y8" + run('w', 12), false},
    };
  }();
  return formats;
}

}  // namespace testsupport
