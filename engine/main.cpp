#include <iostream>

#include "engine/command_loop.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  engine::run_command_loop(std::cin, std::cerr);
  return 0;
}
