#pragma once
// The `compare` run: every chapter of a library book in reading order with its source,
// translated and polished text, its state, its block count, and the saved edits of
// both passes, as JSON text.

#include <string>
#include <vector>

namespace engine::compare {

std::string comparison(const std::vector<std::string>& args);

}  // namespace engine::compare
