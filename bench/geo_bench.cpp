// Loading the geo entries a connect names from the full geoip.dat the build
// made: time and memory for geoip:ru with geoip:private (the Russian-direct
// rules), for the largest entry, and the cost of one address lookup.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "common/fs.h"
#include "engine/config/config.h"
#include "engine/geo/geo.h"
#include "engine/router/router.h"

namespace {

using namespace orlix;
using Clock = std::chrono::steady_clock;

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
double statusKb(const std::string& key) {
  // The key is matched as a prefix with its colon, so a longer field name that merely begins with
  // the key does not match. std::stod skips the padding after the colon and stops at the unit, so
  // the result is the bare number of kilobytes.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  // A key with no matching line gives 0 rather than an error.
  return 0;
}

// Counts bytes in live allocations, not pages held by the process, so buffers freed during a load
// drop out of a before-and-after difference.
double heapBytes() { return static_cast<double>(mallinfo2().uordblks); }

// `json` is the bare rules array. It is wrapped in a whole configuration whose outbounds carry the
// tags the rules refer to, and only the parsed routing part is returned. A parse error ends the
// process.
engine::RoutingConfig rules(const std::string& json) {
  auto config = engine::Parse(R"({"outbounds": [{"protocol": "freedom", "tag": "proxy"},
      {"protocol": "freedom", "tag": "direct"}], "routing": {"rules": )" + json + "}}");
  if (!config) {
    std::fprintf(stderr, "geo_bench: %s\n", config.error().Text().c_str());
    std::exit(1);
  }
  return config->routing;
}

// Milliseconds of the fastest and the median of `runs` calls.
template <class Fn>
std::pair<double, double> millis(int runs, Fn fn) {
  // `runs` must be at least 1, because front() needs an element. With 20 runs the median is
  // ms[10], the eleventh fastest, not the mean of the two middle values. Whatever `fn` creates and
  // drops is destroyed inside the timed span.
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main() {
  const std::string dir = (fs::ProgramPath().value().parent_path()).string();
  // The same two tags as the outbounds in rules().
  const std::vector<std::string> tags = {"proxy", "direct"};
  const auto ru_rules = rules(R"([{"type": "field", "ip": ["geoip:private"], "outboundTag": "direct"},
      {"type": "field", "ip": ["geoip:ru"], "outboundTag": "direct"}])");
  std::printf("file: %s/geoip.dat, %.1f MB\n", dir.c_str(),
              static_cast<double>(std::filesystem::file_size(dir + "/geoip.dat")) / 1e6);

  // The first load, in a process that has done nothing else yet.
  double rss_before = statusKb("VmRSS"), heap_before = heapBytes();
  // Both memory baselines are taken before this load, so the differences below belong to it.
  auto start = Clock::now();
  auto router = engine::Router::Create(ru_rules, tags, dir);
  double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!router) {
    std::fprintf(stderr, "geo_bench: %s\n", router.error().Text().c_str());
    return 1;
  }
  // `router` is still alive here, so the heap difference is what it keeps, without the temporaries
  // of loading.
  bench::Report("geoip:ru + geoip:private, first load", first_ms, "ms");
  bench::Report("geoip:ru + geoip:private, memory kept", (heapBytes() - heap_before) / 1e6, "MB");
  // VmHWM is a high-water mark that does not fall when memory is freed, so it has to be read
  // before the repeated loads below can raise it.
  bench::Report("geoip:ru + geoip:private, peak resident growth", (statusKb("VmHWM") - rss_before) / 1e3, "MB");

  // Results are discarded unchecked; the first load above has already succeeded with the same
  // arguments.
  auto [ru_min, ru_median] = millis(20, [&] { (void)engine::Router::Create(ru_rules, tags, dir); });
  bench::Report("geoip:ru + geoip:private, load (fastest of 20)", ru_min, "ms");
  bench::Report("geoip:ru + geoip:private, load (median of 20)", ru_median, "ms");
  auto [us_min, us_median] = millis(20, [&] { (void)engine::geo::LoadIp(dir + "/geoip.dat", "US"); });
  bench::Report("geoip:us (the largest entry), decode (median of 20)", us_median, "ms");
  auto [last_min, last_median] = millis(20, [&] { (void)engine::geo::LoadIp(dir + "/geoip.dat", "ZW"); });
  bench::Report("geoip:zw (the last entry), find and decode (median of 20)", last_median, "ms");

  engine::RouteInput in{"socks", {engine::Address::FromHost("8.8.8.8"), 443, engine::Network::kTcp}, "", "", nullptr};
  // The volatile sink makes every result observable, so the compiler cannot drop the lookup; 9 is
  // added when Match yields no value.
  volatile size_t sink = 0;
  bench::Report("route one address past both sets",
                bench::NanosPerCall([&] { sink = sink + router->Match(in).value_or(9); }), "ns");
  return 0;
}
