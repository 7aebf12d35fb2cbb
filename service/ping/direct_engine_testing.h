#pragma once
// An engine for probe tests that opens its connections straight to the
// target with real sockets, records the configurations it was started with
// and counts its live instances.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "service/ping/engine.h"

namespace orlix::ping {

class DirectEngine final : public Engine {
 public:
  Result<std::unique_ptr<Instance>> Start(std::string_view config) override;

  bool fail_start = false;
  std::vector<std::string> Configs();
  int MaxLive();
  // Waits (in real time, at most `limit`) until `n` instances are live.
  bool WaitLive(int n, std::chrono::milliseconds limit);
  void InstanceGone();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> configs_;
  int live_ = 0, max_live_ = 0;
};

}  // namespace orlix::ping
