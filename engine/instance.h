#pragma once
// A running proxy engine built from one configuration: its inbounds listen,
// its router sends each connection to an outbound, its counters count the
// bytes that crossed each tagged outbound. Nothing here throws; failures are
// Error values with one line of text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/config/config.h"

namespace orlix {
class Clock;
}

namespace orlix::net {
class SystemRoots;
}

namespace orlix::engine {

class Runtime;
class Stream;
struct Engine;
namespace tun {
class Driver;
}

// A TCP connection opened through an instance's first outbound for a caller
// outside the engine (the latency probe): the engine's stream, whose calls
// block the calling thread. Closing the instance ends the connection.
class BlockingConn {
 public:
  ~BlockingConn();
  BlockingConn(const BlockingConn&) = delete;
  BlockingConn& operator=(const BlockingConn&) = delete;

  // Reads at least one byte; 0 when the peer closed its side.
  Result<size_t> Read(std::span<uint8_t> buffer);
  Result<void> Write(std::span<const uint8_t> data);
  // Reads and writes that have not finished by `deadline` fail with a
  // "timeout" error and the connection is closed.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  void Close();

  struct State;  // the engine's side of the connection

 private:
  friend class Instance;
  explicit BlockingConn(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// What an instance takes from its program besides the configuration.
struct InstanceOptions {
  // The folder of geoip.dat and geosite.dat, which routing rules name.
  std::string asset_dir = ".";
  // What the "tun" inbounds open their devices through. The program keeps
  // one for its life, as the Windows adapter lasts only as long as it; none:
  // each inbound opens its device through a driver of its own.
  std::shared_ptr<tun::Driver> tun_driver;
  // The system's trusted roots for the outbounds' TLS, which the program
  // reads once for all its instances; none: each instance reads them.
  std::shared_ptr<const net::SystemRoots> tls_roots;
  // The clock of the engine's timed waits (idle UDP flows of SOCKS and TUN,
  // the resolver's cache); the real one when null.
  Clock* clock = nullptr;
};

class Instance {
 public:
  // Builds outbounds, router, resolver and inbounds (nothing listens yet).
  static Result<std::unique_ptr<Instance>> Create(const Config& config, const InstanceOptions& options = {});
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Opens the listeners and starts serving.
  Result<void> Start();
  // Stops serving and releases every listener and socket at once, never
  // waiting on a connection (stuck relays and pending dials are dropped);
  // safe to call twice.
  Result<void> Close();

  // "outbound>>>TAG>>>traffic>>>uplink" / "...>>>downlink": bytes since
  // the start; present only when the configuration's stats and policy ask.
  std::optional<uint64_t> Counter(std::string_view name) const;

  // A TCP connection to host:port through the first outbound, set up within
  // `timeout`. Needs a started instance.
  Result<std::unique_ptr<BlockingConn>> DialTCP(const std::string& host, uint16_t port,
                                                std::chrono::milliseconds timeout);

  // The port an inbound listens on (useful with port 0 in tests); 0 if none.
  uint16_t ListeningPort(std::string_view inbound_tag) const;

 private:
  explicit Instance(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace orlix::engine
