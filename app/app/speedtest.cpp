// The download speed test: four parallel downloads for six seconds, through
// the app's own system proxy when it set one, so that the figure is the
// tunnel's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/app/core.h"
#include "common/clock.h"
#include "common/detached.h"
#include "common/format.h"
#include "common/net/http_client.h"

namespace orlix::app {
namespace {

constexpr int kWorkers = 4;
constexpr auto kDuration = std::chrono::seconds(6);
constexpr size_t kReadSize = 256 << 10;
constexpr uint64_t kFewestBytes = 65535;
constexpr const char* kDownloadPath = "/__down?bytes=25000000";
// How long past the deadline the downloads have to end their reads; a worker
// still in one then is left behind and the figure stands without it.
constexpr auto kGrace = std::chrono::seconds(2);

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

// What the workers share. It lives as long as the last of them, which may be
// longer than the test: a socket that never ends a cancelled read keeps its
// worker, and the test must end all the same.
struct Downloads {
  explicit Downloads(net::ClientOptions o) : client(std::move(o)) {}
  net::Client client;
  std::stop_source stop;
  std::atomic<uint64_t> bytes{0};
  LastFailure failure;
  std::mutex mu;
  std::condition_variable ended;
  int running = kWorkers;
};

// Downloads `url` again and again until the stop, or until a failure.
void Download(Downloads& d, const std::string& url) {
  net::Request req;
  req.url = url;
  req.cancel = d.stop.get_token();
  const Error badStatus("status");
  while (!d.stop.stop_requested()) {
    auto r = d.client.Stream(
        req,
        [&](const net::Response& head) -> Result<void> {
          if (head.status == 200) return {};
          d.failure.Set(Sprintf("%d %s", head.status, head.reason));
          return Fail(badStatus);
        },
        [&](std::string_view chunk) -> Result<void> {
          d.bytes += chunk.size();
          return {};
        },
        kReadSize);
    if (r) continue;
    if (r.error() == badStatus) return;
    if (!d.stop.stop_requested()) d.failure.Set(r.error().Text());
    return;
  }
}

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
  auto d = std::make_shared<Downloads>(std::move(o));
  const std::string url = options.endpoints.speedTestOrigin + kDownloadPath;

  const auto start = std::chrono::steady_clock::now();
  auto deadline = RealClock().After(kDuration, [stop = d->stop]() mutable { stop.request_stop(); });
  for (int i = 0; i < kWorkers; ++i) {
    RunDetached([d, url] {
      Download(*d, url);
      std::lock_guard lock(d->mu);
      if (--d->running == 0) d->ended.notify_all();
    });
  }
  uint64_t bytes;
  double seconds;
  {
    std::unique_lock lock(d->mu);
    d->ended.wait_until(lock, start + kDuration + kGrace, [&] { return d->running == 0; });
    bytes = d->bytes.load();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  d->stop.request_stop();
  deadline->Stop();
  if (bytes > kFewestBytes && seconds > 0) return static_cast<double>(bytes) * 8 / seconds / 1e6;
  if (std::string last = d->failure.Get(); !last.empty()) system::appLog("speed test: %s", last);
  return Fail("Не удалось измерить скорость");
}

}  // namespace orlix::app
