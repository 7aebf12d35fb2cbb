#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/format.h"
#include "engine/tun/device.h"

namespace orlix::engine::tun {
namespace {

constexpr int kQueueLength = 4096;
// With checksum and segmentation offload the kernel hands over TCP segments
// of up to 64 KiB in one read, as it built them, instead of MTU-sized pieces.
constexpr unsigned kOffloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
constexpr size_t kMaxPacket = 0xffff;

// The header in front of every packet on a device opened with IFF_VNET_HDR
// (struct virtio_net_hdr, which <linux/virtio_net.h> declares in a form C++
// cannot include). Multi-byte fields are in the host's byte order.
struct OffloadHeader {
  uint8_t flags;
  uint8_t gso_type;  // 0: not a segment to cut
  uint16_t hdr_len;
  uint16_t gso_size;
  uint16_t csum_start;
  uint16_t csum_offset;
};
static_assert(sizeof(OffloadHeader) == 10);

Error sysError(std::string_view what, int err) { return Error(Sprintf("tun: %s: %s", what, std::strerror(err)), err); }

class LinuxDevice final : public Device {
 public:
  explicit LinuxDevice(asio::posix::stream_descriptor fd) : fd_(std::move(fd)) {}
  ~LinuxDevice() override { Close(); }

  awaitable<size_t> ReadPacket(std::span<uint8_t> buffer) override {
    while (true) {
      int err = EAGAIN;
      if (size_t n = read(buffer, err)) co_return n;
      if (err != EAGAIN && err != EINTR)
        throw boost::system::system_error(boost::system::error_code(err, boost::system::system_category()));
      co_await fd_.async_wait(asio::posix::stream_descriptor::wait_read, use_awaitable);
    }
  }

  size_t TryReadPacket(std::span<uint8_t> buffer) override {
    int err = EAGAIN;
    return read(buffer, err);
  }

  void WritePacket(std::span<const uint8_t> packet) override {
    if (!fd_.is_open()) return;
    // A whole packet with its checksums in place: nothing for the kernel to do.
    OffloadHeader header{};
    iovec parts[] = {{&header, sizeof header}, {const_cast<uint8_t*>(packet.data()), packet.size()}};
    // Non-blocking: a full transmit queue or a packet the kernel refuses is
    // dropped, as on any link.
    (void)!::writev(fd_.native_handle(), parts, 2);
  }

  size_t MaxPacketSize() const override { return kMaxPacket; }

  void Close() override {
    boost::system::error_code ec;
    fd_.close(ec);
  }

 private:
  // Every packet comes after its offload header, which the stack needs
  // nothing of: a segment larger than the MTU is one TCP segment to it, and
  // checksums left to the receiver are not checked.
  size_t read(std::span<uint8_t> buffer, int& err) {
    if (!fd_.is_open()) {
      err = EBADF;
      return 0;
    }
    OffloadHeader header;
    iovec parts[] = {{&header, sizeof header}, {buffer.data(), buffer.size()}};
    ssize_t n = ::readv(fd_.native_handle(), parts, 2);
    if (n < 0) err = errno;
    return n > static_cast<ssize_t>(sizeof header) ? static_cast<size_t>(n) - sizeof header : 0;
  }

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
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) return Fail(sysError(Sprintf("create interface %q", name), errno));
  if (::ioctl(fd, TUNSETOFFLOAD, kOffloads) < 0) return Fail(sysError(Sprintf("offloads on %q", name), errno));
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
