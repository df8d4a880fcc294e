#pragma once

namespace tarno {

// The whole life of the process: start-up, then the window event loop.
int run(int argc, char** argv);

}  // namespace tarno
