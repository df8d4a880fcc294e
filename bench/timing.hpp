#pragma once
// The benches' clock. Each round runs every piece of work once, in turn, so that a busy
// moment of the machine weighs on all of them alike; each is judged by its median.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

inline double time_us(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// The rounds asked for on the command line: at least 3, 30 when not given.
inline int rounds_from(int argc, char** argv) { return argc > 1 ? std::max(3, std::atoi(argv[1])) : 30; }

// The median microseconds of each work over `rounds` alternating rounds; a work is
// handed the round's number.
inline std::vector<double> alternating_medians(int rounds, const std::vector<std::function<void(int)>>& works) {
  std::vector<std::vector<double>> times(works.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t w = 0; w < works.size(); ++w) times[w].push_back(time_us([&] { works[w](r); }));
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(median(std::move(t)));
  return medians;
}

}  // namespace bench
