#pragma once
// The block model's fixture table, which the page's suite runs in Chromium and the
// engine's suites run through the engine's parser.

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace testsupport {

inline nlohmann::json block_fixture_table() {
  std::ifstream in(TARNO_SOURCE_DIR "/tests/fixtures/compare/blocks.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace testsupport
