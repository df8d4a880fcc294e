#pragma once
// The `compare` run: every chapter of a library book in reading order with its source,
// translated and polished text, its state, its block count, and the saved edits of
// both passes.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::compare {

nlohmann::ordered_json comparison(const std::vector<std::string>& args);

}  // namespace engine::compare
