// Round trips through the real pipe transport: the app's Client against the
// service's Server, one client and sixteen at once.

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "common/clock.h"
#include "service/ipc/client.h"
#include "service/server/server.h"
#include "service/server/standins.h"
#include "testing/spine/spine.h"

namespace {

using namespace orlix;
using Clock = std::chrono::steady_clock;

// Measure fills this by position, so the field order matters.
struct Figures {
  double p50_us, p99_us, calls_per_s;
};

// Each thread has its own Client and writes only to lat[c]. The outer vector is sized before any
// thread starts and never grows, so no lock is needed.
Figures Measure(const std::string& pipe, const char* method, int clients, int calls_each) {
  std::vector<std::vector<double>> lat(clients);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ipc::Client client(pipe);
      (void)client.Call(method);  // dial outside the figures
      // Reserving up front keeps reallocation out of the loop, whose length counts towards
      // calls_per_s.
      lat[c].reserve(calls_each);
      for (int i = 0; i < calls_each; ++i) {
        auto t0 = Clock::now();
        // One failed call ends the whole benchmark, so the percentiles always rest on exactly
        // clients * calls_each samples.
        if (!client.Call(method)) std::abort();
        lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Wall time from before the first thread starts until the last one is joined, covering all
  // clients together.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // With 16 clients of 5000 calls there are 80000 sorted samples: p50 is index 40000 and p99 index
  // 79200.
  return {all[all.size() / 2], all[all.size() * 99 / 100], double(all.size()) / secs};
}

}  // namespace

int main() {
  RealClock clock;
  spine::TempDir dir;
  server::Server srv("1.0.1", dir.path(), dir.path(), std::make_unique<server::StandInTunnel>(clock),
                     std::make_unique<server::StandInLatencyProbe>(), server::StandInFactories(), clock);
  if (!srv.Init()) return 1;
  // Set before Listen; Measure dials the same name through srv.Pipe.
  srv.Pipe = spine::TestPipeName();
  if (!srv.Listen()) return 1;
  for (const char* method : {"hello", "status"}) {
    for (int clients : {1, 16}) {
      // One client makes 20000 timed calls, sixteen make 80000 between them.
      int calls = clients == 1 ? 20000 : 5000;
      Figures f = Measure(srv.Pipe, method, clients, calls);
      std::string name = std::string(method) + "_" + std::to_string(clients) + "client";
      bench::Report(name + "_p50", f.p50_us, "us");
      bench::Report(name + "_p99", f.p99_us, "us");
      bench::Report(name + "_calls", f.calls_per_s, "calls/s");
    }
  }
  // Measure has joined its threads by now, so every Client is already destroyed.
  srv.Close();
  return 0;
}
