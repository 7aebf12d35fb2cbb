#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/format.h"
#include "engine/tun/device.h"

namespace orlix::engine::tun {
namespace {

constexpr int kQueueLength = 4096;

Error sysError(std::string_view what, int err) { return Error(Sprintf("tun: %s: %s", what, std::strerror(err)), err); }

class LinuxDevice final : public Device {
 public:
  explicit LinuxDevice(asio::posix::stream_descriptor fd) : fd_(std::move(fd)) {}
  ~LinuxDevice() override { Close(); }

  awaitable<size_t> ReadPacket(std::span<uint8_t> buffer) override {
    // Tries a read before it waits for readiness.
    co_return co_await fd_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_awaitable);
  }

  size_t TryReadPacket(std::span<uint8_t> buffer) override {
    if (!fd_.is_open()) return 0;
    ssize_t n = ::read(fd_.native_handle(), buffer.data(), buffer.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  void WritePacket(std::span<const uint8_t> packet) override {
    if (!fd_.is_open()) return;
    // Non-blocking: a full transmit queue or a packet the kernel refuses is
    // dropped, as on any link.
    (void)!::write(fd_.native_handle(), packet.data(), packet.size());
  }

  void Close() override {
    boost::system::error_code ec;
    fd_.close(ec);
  }

 private:
  asio::posix::stream_descriptor fd_;
};

}  // namespace

Result<std::unique_ptr<Device>> OpenDevice(const asio::any_io_executor& executor, const std::string& name, int mtu) {
  if (name.empty() || name.size() >= IFNAMSIZ) return Fail(Error(Sprintf("tun: interface name %q is not usable", name)));
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(sysError("open /dev/net/tun", errno));
  // Owned at once; watched for readiness only once attached to the
  // interface, as the device has nothing to wait on before.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) return Fail(sysError(Sprintf("create interface %q", name), errno));
  // The MTU and the link state are set through a socket on the interface.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(sysError("socket", errno));
  ifreq mtu_req{};
  std::memcpy(mtu_req.ifr_name, name.data(), name.size());
  mtu_req.ifr_mtu = mtu;
  int err = ::ioctl(s, SIOCSIFMTU, &mtu_req) < 0 ? errno : 0;
  // The kernel drops what does not fit this queue while the engine is busy;
  // about as deep as the Windows driver's ring.
  ifreq qlen{};
  std::memcpy(qlen.ifr_name, name.data(), name.size());
  qlen.ifr_qlen = kQueueLength;
  if (!err && ::ioctl(s, SIOCSIFTXQLEN, &qlen) < 0) err = errno;
  ifreq flags{};
  std::memcpy(flags.ifr_name, name.data(), name.size());
  if (!err && ::ioctl(s, SIOCGIFFLAGS, &flags) < 0) err = errno;
  flags.ifr_flags |= IFF_UP;
  if (!err && ::ioctl(s, SIOCSIFFLAGS, &flags) < 0) err = errno;
  ::close(s);
  if (err) return Fail(sysError(Sprintf("configure interface %q", name), err));
  asio::posix::stream_descriptor owned(executor, std::exchange(closer.fd, -1));
  return std::unique_ptr<Device>(new LinuxDevice(std::move(owned)));
}

}  // namespace orlix::engine::tun
