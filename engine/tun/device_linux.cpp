#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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
constexpr uint8_t kNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
constexpr uint8_t kSegmentTcp4 = 1;    // VIRTIO_NET_HDR_GSO_TCPV4
constexpr uint8_t kSegmentTcp6 = 4;    // VIRTIO_NET_HDR_GSO_TCPV6
constexpr uint8_t kProtoTcp = 6;
constexpr size_t kTcpChecksumAt = 16;
// IPv6 header and a TCP header with the most options.
constexpr size_t kMaxHeaders = 40 + 60;

uint32_t sum16(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t{p[i]} << 8) | p[i + 1];
  return sum;
}

// For a TCP packet from the stack: the offload header that leaves its
// checksum to the system (and cuts it into segments of the MTU when it is
// larger), and its IP and TCP headers with the checksum field holding the
// pseudo-header's sum, as the system expects then. Other packets go as
// they are (nullopt).
std::optional<size_t> describeTcp(std::span<const uint8_t> p, size_t mtu, OffloadHeader& header, uint8_t* headers) {
  size_t ip = 0;
  bool v6 = false;
  if (p.size() >= 20 && (p[0] >> 4) == 4 && p[9] == kProtoTcp && (p[6] & 0x3f) == 0 && p[7] == 0) {
    ip = (p[0] & 0x0f) * 4u;  // not a fragment: a whole segment
  } else if (p.size() >= 40 && (p[0] >> 4) == 6 && p[6] == kProtoTcp) {
    ip = 40;
    v6 = true;
  } else {
    return std::nullopt;
  }
  if (ip < 20 || p.size() < ip + 20) return std::nullopt;
  const size_t tcp = (p[ip + 12] >> 4) * 4u;
  if (tcp < 20 || p.size() < ip + tcp) return std::nullopt;
  std::memcpy(headers, p.data(), ip + tcp);
  const size_t tcp_length = p.size() - ip;
  uint32_t sum = v6 ? sum16(p.data() + 8, 32) : sum16(p.data() + 12, 8);
  sum += kProtoTcp + static_cast<uint32_t>(tcp_length >> 16) + static_cast<uint32_t>(tcp_length & 0xffff);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  headers[ip + kTcpChecksumAt] = static_cast<uint8_t>(sum >> 8);
  headers[ip + kTcpChecksumAt + 1] = static_cast<uint8_t>(sum);
  header.flags = kNeedsChecksum;
  header.csum_start = static_cast<uint16_t>(ip);
  header.csum_offset = kTcpChecksumAt;
  // Segments on the link carry no options beyond what this one has.
  if (mtu > ip + tcp && p.size() - ip - tcp > mtu - ip - tcp) {
    const size_t segment = mtu - ip - tcp;
    header.gso_type = v6 ? kSegmentTcp6 : kSegmentTcp4;
    header.gso_size = static_cast<uint16_t>(segment);
    header.hdr_len = static_cast<uint16_t>(ip + tcp);
  }
  return ip + tcp;
}

Error sysError(std::string_view what, int err) { return Error(Sprintf("tun: %s: %s", what, std::strerror(err)), err); }

class LinuxDevice final : public Device {
 public:
  LinuxDevice(asio::posix::stream_descriptor fd, int mtu) : fd_(std::move(fd)), mtu_(static_cast<size_t>(mtu)) {}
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
    OffloadHeader header{};
    uint8_t headers[kMaxHeaders];
    iovec parts[3] = {{&header, sizeof header}};
    int count = 1;
    if (auto at = describeTcp(packet, mtu_, header, headers)) {
      parts[count++] = {headers, *at};
      parts[count++] = {const_cast<uint8_t*>(packet.data() + *at), packet.size() - *at};
    } else {
      // A whole packet with its checksums in place: nothing for the kernel to do.
      parts[count++] = {const_cast<uint8_t*>(packet.data()), packet.size()};
    }
    // Non-blocking: a full transmit queue or a packet the kernel refuses is
    // dropped, as on any link.
    (void)!::writev(fd_.native_handle(), parts, count);
  }

  size_t MaxPacketSize() const override { return kMaxPacket; }
  bool TakesLargeSegments() const override { return true; }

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
  size_t mtu_;
};

}  // namespace

struct Driver::State {};

Driver::Driver() = default;
Driver::~Driver() = default;

Result<std::unique_ptr<Device>> Driver::Open(const asio::any_io_executor& executor, const std::string& name, int mtu) {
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
  return std::unique_ptr<Device>(new LinuxDevice(std::move(owned), mtu));
}

}  // namespace orlix::engine::tun
