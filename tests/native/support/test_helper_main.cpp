// Modes are added by the tests that need them; see each mode's comment.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: native_test_helper <mode>\n");
    return 2;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
