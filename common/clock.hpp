#pragma once
// The time value native writers store in state.db: Unix seconds as a double.

#include <chrono>

namespace util {

// Whole seconds plus nanoseconds / 1e9; 0 for a time before the epoch.
double unix_seconds(std::chrono::system_clock::time_point t);

double unix_now_seconds();

}  // namespace util
