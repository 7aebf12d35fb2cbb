// The download speed test: four parallel downloads for six seconds, through
// the app's own system proxy when it set one, so that the figure is the
// tunnel's.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/app/core.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/net/http_client.h"

namespace orlix::app {
namespace {

constexpr int kWorkers = 4;
constexpr auto kDuration = std::chrono::seconds(6);
constexpr size_t kReadSize = 256 << 10;
constexpr uint64_t kFewestBytes = 65535;
constexpr const char* kDownloadPath = "/__down?bytes=25000000";

// The last failure any worker saw; each one overwrites the one before.
class LastFailure {
 public:
  void Set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::string Get() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace

Result<double> App::Core::SpeedTest() {
  std::string via;
  {
    std::lock_guard lock(proxyMu);
    via = proxyOn;
  }
  net::ClientOptions o;
  // No time-out of its own: the test's deadline ends every download.
  o.timeout = std::chrono::hours(1);
  o.resolver = options.api.systemResolver;
  o.extra_root_ca_pem = options.api.extraRootCaPem;
  if (!via.empty()) o.proxy = "http://" + via;
  net::Client client(std::move(o));
  const std::string url = options.endpoints.speedTestOrigin + kDownloadPath;

  std::stop_source stop;
  std::atomic<uint64_t> bytes{0};
  LastFailure failure;
  const auto start = std::chrono::steady_clock::now();
  {
    // A copy of the stop source shares its state, so the timer may outlive
    // this call.
    auto deadline = RealClock().After(kDuration, [stop]() mutable { stop.request_stop(); });
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&] {
        net::Request req;
        req.url = url;
        req.cancel = stop.get_token();
        const Error badStatus("status");
        while (!stop.stop_requested()) {
          auto r = client.Stream(
              req,
              [&](const net::Response& head) -> Result<void> {
                if (head.status == 200) return {};
                failure.Set(Sprintf("%d %s", head.status, head.reason));
                return Fail(badStatus);
              },
              [&](std::string_view chunk) -> Result<void> {
                bytes += chunk.size();
                return {};
              },
              kReadSize);
          if (r) continue;
          if (r.error() == badStatus) return;
          if (!stop.stop_requested()) failure.Set(r.error().Text());
          return;
        }
      });
    }
    for (auto& w : workers) w.join();
    deadline->Stop();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (bytes.load() > kFewestBytes && seconds > 0) return static_cast<double>(bytes.load()) * 8 / seconds / 1e6;
  if (std::string last = failure.Get(); !last.empty()) system::appLog("speed test: %s", last);
  return Fail("Не удалось измерить скорость");
}

}  // namespace orlix::app
