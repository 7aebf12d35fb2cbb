#pragma once
// What every benchmark program prints: one line per figure, "name: value unit",
// optionally with the peer's figure beside ours.

#include <chrono>
#include <cstdio>
#include <string>

namespace orlix::bench {

inline void Report(const std::string& name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name.c_str(), value, unit);
}

inline void ReportVsPeer(const std::string& name, double ours, double peer, const char* unit) {
  std::printf("%s: %.3f %s (peer %.3f %s)\n", name.c_str(), ours, unit, peer, unit);
}

// Runs fn repeatedly for about `budget` and returns nanoseconds per call.
template <class Fn>
double NanosPerCall(Fn fn, std::chrono::milliseconds budget = std::chrono::milliseconds(500)) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  long n = 0;
  while (clock::now() - start < budget) {
    for (int i = 0; i < 64; ++i) fn();
    n += 64;
  }
  return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(n);
}

}  // namespace orlix::bench
