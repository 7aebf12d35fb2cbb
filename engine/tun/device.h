#pragma once
// The TUN device: whole IP packets in and out of the system's network stack.
// Linux uses /dev/net/tun; Windows uses a Wintun adapter whose driver library
// "wintun.dll" is loaded from the program folder at run time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "engine/core/asio.h"

namespace orlix::engine::tun {

// Error kinds of Driver::Open's failures (see FindKind).
// The adapter's packet session is still held inside this process.
inline constexpr const char* kSessionHeldKind = "tun.session_held";
// The driver failed: its library, the adapter or the session.
inline constexpr const char* kDriverKind = "tun.driver";

class Device {
 public:
  virtual ~Device() = default;

  // Waits for the next packet and copies it into `buffer` (a packet larger
  // than the buffer is cut short). Throws boost::system::system_error once
  // the device is closed or fails.
  virtual awaitable<size_t> ReadPacket(std::span<uint8_t> buffer) = 0;
  // The next packet if one is waiting already, else 0; never waits. Reading
  // what queued up in one go lets a connection's segments reach the relay
  // together instead of one wake-up each.
  virtual size_t TryReadPacket(std::span<uint8_t> buffer) = 0;
  // Hands one packet to the system without waiting. A full queue drops the
  // packet as a network card would; TCP sends it again.
  virtual void WritePacket(std::span<const uint8_t> packet) = 0;
  // The largest packet a read can return: the MTU, or more where the device
  // takes whole segments that the system did not cut to the MTU.
  virtual size_t MaxPacketSize() const = 0;
  // Whether WritePacket takes TCP segments of up to 64 KiB whose checksum is
  // left to the system, which cuts them to the MTU only where it must: one
  // packet in place of some forty, and no checksum to compute here.
  virtual bool TakesLargeSegments() const { return false; }
  // Ends the packet session; a pending ReadPacket fails. Safe to call twice.
  virtual void Close() = 0;
};

// The system's TUN driver as this process holds it. On Windows: the driver
// library and the adapter, loaded and opened (or created with its fixed GUID)
// on the first Open and kept until the driver and its last device are gone;
// closing the adapter removes it from the system, so the program keeps one
// driver for its whole life and opens every device through it. On Linux each
// device is a queue of its own and the driver holds nothing.
class Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Opens the device named `name` for I/O on `executor`; on Windows each
  // Device is one packet session on the adapter.
  Result<std::unique_ptr<Device>> Open(const asio::any_io_executor& executor, const std::string& name, int mtu);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the devices it opened
};

}  // namespace orlix::engine::tun
