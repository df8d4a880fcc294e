/*
 * Process entry point: passes the arguments on and returns the result as exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return tarno::run(argc, argv); }
