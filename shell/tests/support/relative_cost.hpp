#pragma once
// How many times longer one piece of work takes than another on this machine: the best of
// several rounds of each, so a busy machine moves the figure little. For tests of how a cost
// grows, never for a time limit.

#include <algorithm>
#include <chrono>
#include <functional>

namespace qb::test {

inline double relative_cost(const std::function<void()>& work, const std::function<void()>& baseline,
                            int repeats = 50) {
  const auto best = [repeats](const std::function<void()>& fn) {
    std::chrono::nanoseconds fastest = std::chrono::nanoseconds::max();
    for (int round = 0; round < 7; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < repeats; ++i) fn();
      fastest = std::min(fastest, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - start));
    }
    return static_cast<double>(std::max<std::int64_t>(fastest.count(), 1));
  };
  return best(work) / best(baseline);
}

}  // namespace qb::test
