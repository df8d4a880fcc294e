#include "lib/run.hpp"

namespace lib {
int run(int, char**) { return 0; }
}  // namespace lib
