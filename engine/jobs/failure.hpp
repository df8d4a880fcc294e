#pragma once
// Why a job ended failed: the row's plain text and, where the page has a catalogue
// text for it, the key and its parameters.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct Failure {
  std::string error;
  std::optional<std::string> error_key;
  std::vector<std::pair<std::string, std::string>> params;

  static Failure plain(std::string error) { return Failure{std::move(error), std::nullopt, {}}; }
  static Failure keyed(std::string error, std::string key, std::string param, std::string value) {
    return Failure{std::move(error), std::move(key), {{std::move(param), std::move(value)}}};
  }
};

}  // namespace engine
