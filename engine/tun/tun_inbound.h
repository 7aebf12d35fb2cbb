#pragma once
// The "tun" inbound: packets from the TUN device run through a userspace
// TCP/IP stack, and each TCP connection and UDP flow it finds goes to the
// router like a connection of any other inbound. The device, the stack and
// every flow live on one worker, so nothing is shared between threads.

#include <chrono>
#include <memory>

#include "common/clock.h"
#include "common/error.h"
#include "engine/config/config.h"
#include "engine/inbound/inbound.h"
#include "engine/runtime/runtime.h"

namespace orlix::engine::tun {

class Device;
class Driver;

struct TunSettings {
  // A UDP flow without a datagram either way for this long is closed.
  std::chrono::seconds udp_idle = kUdpIdleTimeout;
  // Datagrams waiting for their flow's outbound; later ones are dropped.
  size_t udp_queue = 64;
};

class TunInbound {
 public:
  // Opens the device through `driver` (none: a driver of its own, which ends
  // with the device) and takes the TCP/IP stack. The adapter-still-held
  // failure (kSessionHeldKind) and a stack held by another instance fail
  // here; other device failures are reported by Start, where they belong to
  // the driver rather than to the configuration.
  static Result<std::unique_ptr<TunInbound>> Create(const InboundConfig& config, Dispatcher& dispatcher, Worker& worker,
                                                    Clock& clock, const std::shared_ptr<Driver>& driver,
                                                    TunSettings settings = {});
  // Destroy only once the worker no longer runs (after the runtime stopped).
  ~TunInbound();
  TunInbound(const TunInbound&) = delete;
  TunInbound& operator=(const TunInbound&) = delete;

  // Starts reading packets on the worker.
  Result<void> Start();

  struct State;

 private:
  explicit TunInbound(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orlix::engine::tun
