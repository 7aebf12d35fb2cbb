/*
 * Measures servers through short-lived engine instances. Many shares the servers among a few
 * threads, and each calls One, which builds a configuration, starts an engine, dials the check
 * endpoint and runs up to three exchanges under one deadline. Failures end as -1 rather than as
 * errors. Many calls the engine and clock from several threads at once.
 */
#include "service/ping/ping.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "service/ping/exchange.h"

namespace orlix::ping {
namespace {

// Lets the exchange deadline abort a connection that may already be gone.
struct AbortGuard {
  // Held during the abort itself, so Release cannot return while the connection is still being
  // used.
  std::mutex mu;
  ProbeConn* conn = nullptr;
  void Abort() {
    std::lock_guard lock(mu);
    if (conn != nullptr) conn->Abort();
  }
  void Release() {
    std::lock_guard lock(mu);
    conn = nullptr;
  }
};

// Warm exchanges follow the first one, which may also carry the cost of setting up the path to the
// server.
constexpr int kWarmExchanges = 2;

}  // namespace

Result<json::Value> ProbeConfig(const std::vector<json::Value>& outbounds, const std::string& interface_name) {
  json::Value list = json::Value::array();
  for (size_t i = 0; i < outbounds.size(); ++i) {
    // A copy, so the caller's outbounds stay as they were.
    json::Value o = outbounds[i];
    if (!o.is_object()) return Fail(Errorf("outbounds[%d]: expected an object", i));
    if (i == 0) o["tag"] = "proxy";
    if (!interface_name.empty()) {
      // A value of the wrong type is replaced by an object, while other keys of a valid one are
      // kept.
      if (!o.contains("streamSettings") || !o["streamSettings"].is_object()) o["streamSettings"] = json::Value::object();
      json::Value& stream = o["streamSettings"];
      if (!stream.contains("sockopt") || !stream["sockopt"].is_object()) stream["sockopt"] = json::Value::object();
      stream["sockopt"]["interface"] = interface_name;
    }
    list.push_back(std::move(o));
  }
  json::Value config = json::Value::object();
  config["log"] = json::Value{{"loglevel", "none"}};
  config["outbounds"] = std::move(list);
  return config;
}

std::optional<Options> OptionsFromSetting(std::string_view setting) {
  Options o;
  // Splits at the last colon; an earlier one stays in the host and is refused below, so "::1"
  // gives nothing.
  size_t colon = setting.rfind(':');
  std::string_view host = setting;
  if (colon != std::string_view::npos) {
    std::string_view port = setting.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text after the colon must be a number from 1 to 65535; "8o" stops at the "o" and
    // is refused.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    o.port = static_cast<uint16_t>(value);
    host = setting.substr(0, colon);
  }
  // A name or an IPv4 address: nothing that would change the request line.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                          std::string_view::npos)
    return std::nullopt;
  o.host = std::string(host);
  return o;
}

Prober::Prober(Engine& engine, Clock& clock, Options options)
    : engine_(engine), clock_(clock), options_(std::move(options)) {}

int64_t Prober::One(const std::vector<json::Value>& outbounds, const std::string& interface_name) {
  if (outbounds.empty()) return -1;
  auto config = ProbeConfig(outbounds, interface_name);
  if (!config) return -1;
  auto instance = engine_.Start(json::Dump(*config));
  if (!instance) return -1;
  auto conn = (*instance)->DialTCP(options_.host, options_.port, options_.dial_timeout);
  if (!conn) return -1;

  auto guard = std::make_shared<AbortGuard>();
  guard->conn = conn->get();
  // The callback shares ownership of the guard, so it can still run after One has returned.
  auto deadline = clock_.After(options_.exchange_timeout, [guard] { guard->Abort(); });
  // Declared after the connection and so destroyed before it on every return: the timer is stopped
  // and the pointer cleared while the connection still exists. A callback that runs later finds
  // null.
  struct Disarm {
    std::shared_ptr<Timer> timer;
    std::shared_ptr<AbortGuard> guard;
    ~Disarm() {
      timer->Stop();
      guard->Release();
    }
  } disarm{deadline, guard};

  std::string host_header = options_.port == 80 ? options_.host : options_.host + ":" + std::to_string(options_.port);
  Exchanger exchanger(**conn, clock_, host_header, options_.path);
  auto first = exchanger.Exchange();
  // Without reuse there can be no warm exchange, so even a successful first answer counts as a
  // failure.
  if (!first || first->close) return -1;
  int64_t best = -1;
  for (int i = 0; i < kWarmExchanges; ++i) {
    auto warm = exchanger.Exchange();
    if (!warm || warm->close) break;
    best = best < 0 ? warm->millis : std::min(best, warm->millis);
  }
  // The first time is used only if no warm exchange succeeded: 5, 30 and 40 ms give 30, while 70
  // ms followed by a drop gives 70.
  return best > 0 ? best : first->millis;
}

ipc::PingResult Prober::Many(const std::map<std::string, std::vector<json::Value>>& servers,
                             const std::string& interface_name) {
  std::vector<const std::pair<const std::string, std::vector<json::Value>>*> work;
  for (const auto& entry : servers) work.push_back(&entry);
  std::atomic<size_t> next{0};
  std::mutex mu;
  ipc::PingResult result;
  // Each worker is one of the slots: it takes the next server when its probe ends.
  auto worker = [&] {
    // The atomic step gives each index to one worker; a worker that draws an index past the end
    // stops.
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      int64_t ms = One(work[i]->second, interface_name);
      // Locked only after the probe, so the workers wait for each other just to store a result.
      std::lock_guard lock(mu);
      result[work[i]->first] = ms;
    }
  };
  // Two servers with four slots need two threads, and a slot count below 1 is treated as 1.
  size_t n = std::min(work.size(), static_cast<size_t>(std::max(options_.slots, 1)));
  std::vector<std::jthread> workers;
  for (size_t i = 0; i < n; ++i) workers.emplace_back(worker);
  // Destroying the threads joins them, so the result is complete before it is returned.
  workers.clear();
  return result;
}

}  // namespace orlix::ping
