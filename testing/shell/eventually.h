#pragma once
// Test support: waits for what a program under test does on its own time,
// with nothing to wait on but looking again.

#include <chrono>
#include <functional>
#include <thread>

namespace orlix::testing {

// True once `pred` holds; false when it still does not after `limit` (a
// guard against hanging, not a speed goal).
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orlix::testing
