#pragma once
// What every benchmark program prints: one line per figure, "name: value unit",
// optionally with the peer's figure beside ours. Figures taken over several
// runs are printed as the median with the lowest and highest run beside it,
// and against a peer with the ratio of the medians: the machine is shared,
// so one run says little and a mean hides how far the runs spread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace orlix::bench {

inline void Report(const std::string& name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name.c_str(), value, unit);
}

inline void ReportVsPeer(const std::string& name, double ours, double peer, const char* unit) {
  std::printf("%s: %.3f %s (peer %.3f %s)\n", name.c_str(), ours, unit, peer, unit);
}

// The median and range of one figure over runs.
struct Spread {
  double median = 0, min = 0, max = 0;
  size_t runs = 0;
};

inline Spread SpreadOf(std::vector<double> samples) {
  Spread s;
  s.runs = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  size_t n = samples.size();
  s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  s.min = samples.front();
  s.max = samples.back();
  return s;
}

// The value below which `fraction` of the samples lie (nearest rank).
inline double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(fraction * static_cast<double>(samples.size()));
  return samples[std::min(rank, samples.size() - 1)];
}

inline std::string FormatSpread(const Spread& s, const char* unit) {
  char line[160];
  std::snprintf(line, sizeof line, "%.3f %s [%.3f-%.3f, %zu runs]", s.median, unit, s.min, s.max, s.runs);
  return line;
}

// "name: median unit [min-max, n runs]"
inline void ReportSpread(const std::string& name, const std::vector<double>& ours, const char* unit) {
  std::printf("%s: %s\n", name.c_str(), FormatSpread(SpreadOf(ours), unit).c_str());
}

// "name: median unit [min-max, n runs] (peer median unit [min-max, n runs]; 2.10x)"
inline void ReportSpreadVsPeer(const std::string& name, const std::vector<double>& ours, const std::vector<double>& peer,
                               const char* unit) {
  Spread a = SpreadOf(ours), b = SpreadOf(peer);
  std::printf("%s: %s (peer %s; %.2fx)\n", name.c_str(), FormatSpread(a, unit).c_str(), FormatSpread(b, unit).c_str(),
              b.median != 0 ? a.median / b.median : 0.0);
}

// The machine's load average over 1, 5 and 15 minutes, as /proc has it.
inline std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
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
