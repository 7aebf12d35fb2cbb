/*
 * Turns each call into one rtnetlink request: the method builds a message, sends it on a socket
 * opened for that request alone, and reads answers until the kernel acknowledges, ends the dump or
 * reports an error. Shared helpers do the work in both directions, filling address and route
 * messages on the way out and walking their attributes on the way in. DNS is the exception, going
 * through the resolvectl program or the ResolvConf object. Route notifications use a long-lived
 * socket joined to the kernel's route groups and read by a thread that the subscription owns.
 */
#include "service/tunnel/netif_linux.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "common/format.h"
#include "common/log.h"
#include "common/posix/fd.h"
#include "service/tunnel/program_linux.h"

namespace orlix::tunnel {
namespace {

// <linux/if.h> has it but clashes with <net/if.h>.
constexpr unsigned kIffLowerUp = 1u << 16;

// The errno values callers tell apart get the seam's kinds; every error
// keeps its errno.
Error NetlinkError(std::string_view what, int err) {
  Error e(Sprintf("%s: %s", what, std::strerror(err)), err);
  if (err == EEXIST) return std::move(e).WithKind(kExistsKind);
  // Absence has several spellings: a missing link gives ENODEV, a missing route ESRCH and a
  // missing address EADDRNOTAVAIL, while ENOENT is also what GetIpInterface uses for a family that
  // is switched off. Other errors, such as EPERM, stay without a kind.
  if (err == ENOENT || err == ESRCH || err == ENODEV || err == EADDRNOTAVAIL)
    return std::move(e).WithKind(kNotFoundKind);
  return e;
}

// One rtnetlink request and its answer (an acknowledgement or a dump).
class Request {
 public:
  // Calls must follow the wire layout: constructor, then Body once, then the attributes, then Run.
  // Each step appends to buf_, so the order of calls is the order of bytes.
  Request(uint16_t type, uint16_t flags) {
    buf_.resize(NLMSG_HDRLEN);
    hdr()->nlmsg_type = type;
    hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  }
  // Appends the zeroed fixed part that follows the netlink header. The pointer leads into buf_ and
  // dangles once Attr resizes it, so fill in every field before adding the first attribute.
  template <class T>
  T* Body() {
    size_t at = buf_.size();
    buf_.resize(at + NLMSG_ALIGN(sizeof(T)));
    return reinterpret_cast<T*>(buf_.data() + at);
  }
  // The length field counts the attribute header and data without padding, while the buffer grows
  // by the padded size to keep the next attribute on a 4-byte boundary. A 5-byte value has rta_len
  // 9 and takes 12 bytes; a 4-byte one has 8 for both.
  void Attr(uint16_t type, const void* data, size_t len) {
    size_t at = buf_.size();
    buf_.resize(at + RTA_SPACE(len));
    auto* rta = reinterpret_cast<rtattr*>(buf_.data() + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(rta), data, len);
  }
  void Attr32(uint16_t type, uint32_t v) { Attr(type, &v, sizeof v); }

  // Sends the request and hands every answer message to `each`.
  Result<void> Run(std::string_view what, const std::function<void(const nlmsghdr*)>& each = {}) {
    posix::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return Fail(NetlinkError(what, errno));
    // The length can be set only now, when the attributes are all in. The sequence number can be
    // constant because nothing but this request uses the socket.
    hdr()->nlmsg_len = static_cast<uint32_t>(buf_.size());
    hdr()->nlmsg_seq = 1;
    // A dump ends with NLMSG_DONE, but a change or a single lookup needs this flag to get a
    // closing acknowledgement; without it the loop below would block in recv after success.
    hdr()->nlmsg_flags |= NLM_F_ACK;
    // The port id stays zero, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
      return Fail(NetlinkError(what, errno));
    std::vector<char> rx(64 * 1024);
    for (;;) {
      ssize_t n = ::recv(fd.get(), rx.data(), rx.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(NetlinkError(what, errno));
      }
      // One datagram can hold many messages, and a dump can span many datagrams. NLMSG_NEXT also
      // lowers n by the message's length, which is how NLMSG_OK notices the end.
      for (auto* h = reinterpret_cast<nlmsghdr*>(rx.data()); NLMSG_OK(h, static_cast<uint32_t>(n));
           h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE) return {};
        if (h->nlmsg_type == NLMSG_ERROR) {
          // The kernel sends a negative errno, and zero for a plain acknowledgement: -17 becomes
          // 17, EEXIST, and so kExistsKind.
          int err = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
          if (err == 0) return {};
          return Fail(NetlinkError(what, err));
        }
        if (each) each(h);
      }
    }
  }

 private:
  // Computed on each use, since a resize may move the buffer.
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
  std::vector<char> buf_;
};

// Indexes attributes by type; if a type is repeated the last one wins. The pointers lead into the
// caller's receive buffer, so copy values out before the next recv overwrites it.
std::map<int, const rtattr*> Attrs(const rtattr* rta, int len) {
  std::map<int, const rtattr*> out;
  for (; RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) out[rta->rta_type] = rta;
  return out;
}

// The payload length is checked before copying, so a short attribute or another family gives a
// default IpAddr instead of an overread. UnicastAddresses tests Valid() before it keeps the
// result.
net::IpAddr AddrFrom(const rtattr* rta, int family) {
  if (family == AF_INET && RTA_PAYLOAD(rta) >= 4) {
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), RTA_DATA(rta), 4);
    return net::IpAddr::V4(b);
  }
  if (family == AF_INET6 && RTA_PAYLOAD(rta) >= 16) {
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), RTA_DATA(rta), 16);
    return net::IpAddr::V6(b);
  }
  return {};
}

uint32_t Index(InterfaceId id) { return static_cast<uint32_t>(id.value); }

int AfOf(net::Family f) { return f == net::Family::kV4 ? AF_INET : AF_INET6; }
net::IpAddr Unspecified(net::Family f) {
  return f == net::Family::kV4 ? net::IpAddr::V4(0, 0, 0, 0) : net::IpAddr::V6({});
}

// A link as GetLink decodes it; index 0 marks that no link message came, as the kernel numbers
// interfaces from 1.
struct Link {
  uint32_t index = 0;
  unsigned flags = 0;
  uint32_t mtu = 0;
  std::string name;
};

// Asks for one link without a dump, so the answer is a single RTM_NEWLINK followed by the
// acknowledgement. The callback copies the values it needs while the receive buffer still holds
// them.
Result<Link> GetLink(uint32_t index) {
  Request req(RTM_GETLINK, 0);
  auto* ifi = req.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(index);
  Link link;
  auto r = req.Run(Sprintf("interface %d", index), [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK) return;
    auto* m = reinterpret_cast<const ifinfomsg*>(NLMSG_DATA(h));
    link.index = static_cast<uint32_t>(m->ifi_index);
    link.flags = m->ifi_flags;
    auto attrs = Attrs(IFLA_RTA(m), static_cast<int>(IFLA_PAYLOAD(h)));
    if (attrs.count(IFLA_MTU)) std::memcpy(&link.mtu, RTA_DATA(attrs[IFLA_MTU]), 4);
    if (attrs.count(IFLA_IFNAME)) link.name = static_cast<const char*>(RTA_DATA(attrs[IFLA_IFNAME]));
  });
  if (!r) return Fail(r.error());
  // An acknowledgement alone does not prove that a link was described, so this case is reported as
  // not found too.
  if (link.index == 0) return Fail(NetlinkError(Sprintf("interface %d", index), ENODEV));
  return link;
}

// True only if the kernel's switch can be read and is 0. A file that is absent or unreadable
// counts as IPv6 being off, because the interface then offers no IPv6 settings to work with.
bool Ipv6Enabled(const std::string& name) {
  std::ifstream f("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6");
  int disabled = 1;
  return f && (f >> disabled) && disabled == 0;
}

void AddressAttrs(Request& req, InterfaceId id, const net::Prefix& address) {
  auto* ifa = req.Body<ifaddrmsg>();
  ifa->ifa_family = static_cast<uint8_t>(AfOf(address.addr.family()));
  ifa->ifa_prefixlen = static_cast<uint8_t>(address.bits);
  ifa->ifa_index = static_cast<uint32_t>(id.value);
  // On a point-to-point link IFA_ADDRESS is the peer's address; giving the same value in both
  // attributes means there is no separate peer.
  req.Attr(IFA_LOCAL, address.addr.data(), address.addr.size());
  req.Attr(IFA_ADDRESS, address.addr.data(), address.addr.size());
}

// Builds the message for both adding and deleting. The metric is a parameter of its own because
// DeleteRoute passes the one found in the table, not the caller's.
void RouteAttrs(Request& req, const Route& route, uint32_t metric) {
  auto* rt = req.Body<rtmsg>();
  bool on_link = !route.next_hop.Valid() || route.next_hop.IsUnspecified();
  net::Family f = route.destination.addr.family();
  rt->rtm_family = static_cast<uint8_t>(AfOf(f));
  rt->rtm_dst_len = static_cast<uint8_t>(route.destination.bits);
  rt->rtm_table = RT_TABLE_MAIN;
  rt->rtm_protocol = RTPROT_STATIC;
  rt->rtm_scope = on_link ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  rt->rtm_type = RTN_UNICAST;
  net::Prefix dst = route.destination.Masked();
  if (route.destination.bits > 0) req.Attr(RTA_DST, dst.addr.data(), dst.addr.size());
  if (!on_link) req.Attr(RTA_GATEWAY, route.next_hop.data(), route.next_hop.size());
  req.Attr32(RTA_OIF, static_cast<uint32_t>(route.interface_id.value));
  req.Attr32(RTA_PRIORITY, metric);
}

// Decodes a route message for both Routes and the notification loop, so the two apply the same
// filter: unicast, main table, with an interface. Use `out` only when it returns true.
bool ParseRoute(const nlmsghdr* h, Route* out) {
  auto* rt = reinterpret_cast<const rtmsg*>(NLMSG_DATA(h));
  if (rt->rtm_type != RTN_UNICAST) return false;
  net::Family f = rt->rtm_family == AF_INET ? net::Family::kV4 : net::Family::kV6;
  auto attrs = Attrs(RTM_RTA(rt), static_cast<int>(RTM_PAYLOAD(h)));
  // The header's table field has 8 bits, so a table such as 1000 fits only in RTA_TABLE, which
  // therefore takes precedence.
  uint32_t table = rt->rtm_table;
  if (attrs.count(RTA_TABLE)) std::memcpy(&table, RTA_DATA(attrs[RTA_TABLE]), 4);
  if (table != RT_TABLE_MAIN) return false;
  Route r;
  // A default route carries no destination and an on-link route no gateway; both become the
  // family's unspecified address, the form in which DeleteRoute compares next hops.
  r.destination.addr = attrs.count(RTA_DST) ? AddrFrom(attrs[RTA_DST], rt->rtm_family) : Unspecified(f);
  r.destination.bits = rt->rtm_dst_len;
  r.next_hop = attrs.count(RTA_GATEWAY) ? AddrFrom(attrs[RTA_GATEWAY], rt->rtm_family) : Unspecified(f);
  if (attrs.count(RTA_OIF)) {
    uint32_t oif;
    std::memcpy(&oif, RTA_DATA(attrs[RTA_OIF]), 4);
    r.interface_id = InterfaceId{oif};
  }
  if (attrs.count(RTA_PRIORITY)) std::memcpy(&r.metric, RTA_DATA(attrs[RTA_PRIORITY]), 4);
  *out = r;
  // A route with no RTA_OIF, such as a multipath route that lists its hops separately, has no
  // single interface to report and is dropped.
  return bool(r.interface_id);
}

// Looks for either of the files systemd-resolved keeps under /run, without contacting the service.
bool ResolvedRuns() {
  struct stat st{};
  return ::stat("/run/systemd/resolve/io.systemd.Resolve", &st) == 0 ||
         ::stat("/run/systemd/resolve/resolv.conf", &st) == 0;
}

// Owns the bound socket, the eventfd that stops the loop, and the thread that runs the callback.
class NetlinkSubscription final : public RouteSubscription {
 public:
  NetlinkSubscription(posix::Fd sock, posix::Fd wake, std::function<void(const RouteNotification&)> cb)
      : sock_(std::move(sock)), wake_(std::move(wake)), cb_(std::move(cb)), thread_([this] { Loop(); }) {}
  ~NetlinkSubscription() override {
    // An eventfd takes an 8-byte count; a nonzero one makes it readable and wakes poll. The join
    // then lets a running callback finish before the members it uses are destroyed.
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  // Sleeps without a timeout until the socket or the eventfd is ready. The eventfd is tested
  // first, so once the destructor has written to it, waiting datagrams are no longer read.
  void Loop() {
    std::vector<char> rx(64 * 1024);
    pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // Must not block: a thread stuck in recv would not see the eventfd, and the destructor would
      // hang in join.
      ssize_t n = ::recv(sock_.get(), rx.data(), rx.size(), MSG_DONTWAIT);
      if (n <= 0) {
        // ENOBUFS reports an overflowed receive buffer, which leaves the socket usable, so the
        // loop goes on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOBUFS)) continue;
        return;
      }
      for (auto* h = reinterpret_cast<nlmsghdr*>(rx.data()); NLMSG_OK(h, static_cast<uint32_t>(n));
           h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type != RTM_NEWROUTE && h->nlmsg_type != RTM_DELROUTE) continue;
        RouteNotification note;
        if (!ParseRoute(h, &note.route)) continue;
        // Replacing a route also arrives as RTM_NEWROUTE, so it shows up as kAdded; kChanged is
        // not produced here.
        note.change = h->nlmsg_type == RTM_NEWROUTE ? RouteChange::kAdded : RouteChange::kDeleted;
        cb_(note);
      }
    }
  }

  // Members are initialised in this order, and the thread starts as soon as it is constructed, so
  // thread_ must stay last.
  posix::Fd sock_;
  posix::Fd wake_;
  std::function<void(const RouteNotification&)> cb_;
  std::thread thread_;
};

}  // namespace

LinuxNetIf::LinuxNetIf(ResolvConf* resolv_conf) : resolv_conf_(resolv_conf) {}

Result<InterfaceId> LinuxNetIf::AdapterNamed(const std::string& name) {
  unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return Fail(NetlinkError(Sprintf("interface %q", name), errno));
  return InterfaceId{index};
}

Result<std::string> LinuxNetIf::Alias(InterfaceId id) {
  auto link = GetLink(Index(id));
  if (!link) return Fail(link.error());
  return link->name;
}

// Admin state is the configured IFF_UP, the other two follow the running link. An interface that
// is up without a carrier gives 1 for admin, 2 for operation and 2 for media.
Result<InterfaceInfo> LinuxNetIf::Interface(InterfaceId id) {
  auto link = GetLink(Index(id));
  if (!link) return Fail(link.error());
  InterfaceInfo info;
  info.alias = link->name;
  info.admin_status = (link->flags & IFF_UP) ? 1 : 2;
  bool lower_up = (link->flags & kIffLowerUp) != 0;
  info.oper_status = (link->flags & IFF_RUNNING) ? 1 : 2;
  info.media_connect_state = lower_up ? 1 : 2;
  return info;
}

Result<IpInterface> LinuxNetIf::GetIpInterface(net::Family family, InterfaceId id) {
  auto link = GetLink(Index(id));
  if (!link) return Fail(link.error());
  // ENOENT is chosen so that NetlinkError marks the failure kNotFoundKind, as the interface
  // promises for a missing family.
  if (family == net::Family::kV6 && !Ipv6Enabled(link->name))
    return Fail(NetlinkError(Sprintf("IPv6 on %q", link->name), ENOENT));
  IpInterface row;
  row.connected = (link->flags & IFF_UP) && (link->flags & IFF_RUNNING);
  row.mtu = link->mtu;
  return row;
}

Result<void> LinuxNetIf::SetIpInterface(net::Family, InterfaceId id, const IpInterface& row) {
  // The MTU is the link's, for both families; there is no interface metric.
  auto link = GetLink(Index(id));
  if (!link) return Fail(link.error());
  // An MTU of 0 leaves the link alone. Setting 1420 for IPv4 and then for IPv6 sends one request,
  // as the second call finds the value in place.
  if (row.mtu == 0 || row.mtu == link->mtu) return {};
  Request req(RTM_NEWLINK, 0);
  // ifi_flags and ifi_change stay zero, so the request does not touch the link's up or down state.
  auto* ifi = req.Body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(link->index);
  req.Attr32(IFLA_MTU, row.mtu);
  return req.Run(Sprintf("MTU of %q", link->name));
}

Result<std::vector<UnicastAddress>> LinuxNetIf::UnicastAddresses(std::optional<net::Family> family) {
  Request req(RTM_GETADDR, NLM_F_DUMP);
  auto* ifa = req.Body<ifaddrmsg>();
  ifa->ifa_family = static_cast<uint8_t>(family ? AfOf(*family) : AF_UNSPEC);
  std::vector<UnicastAddress> out;
  auto r = req.Run("addresses", [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    auto* m = reinterpret_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    auto attrs = Attrs(IFA_RTA(m), static_cast<int>(IFA_PAYLOAD(h)));
    // On a point-to-point link IFA_ADDRESS is the peer, so the local address is preferred; IPv6
    // addresses usually come with IFA_ADDRESS alone.
    const rtattr* a = attrs.count(IFA_LOCAL) ? attrs[IFA_LOCAL] : attrs.count(IFA_ADDRESS) ? attrs[IFA_ADDRESS] : nullptr;
    if (a == nullptr) return;
    // The header holds just the low 8 flag bits; IFA_FLAGS has all 32 when the kernel sends it.
    uint32_t flags = m->ifa_flags;
    if (attrs.count(IFA_FLAGS)) std::memcpy(&flags, RTA_DATA(attrs[IFA_FLAGS]), 4);
    UnicastAddress u;
    u.interface_id = InterfaceId{m->ifa_index};
    u.address = net::Prefix{AddrFrom(a, m->ifa_family), m->ifa_prefixlen};
    // The order matters because an address that failed detection can still be marked tentative:
    // flags 0x48 hold both 0x08 and 0x40 and must read as duplicate.
    u.dad_state = (flags & IFA_F_DADFAILED)     ? kDadDuplicate
                  : (flags & IFA_F_TENTATIVE)   ? kDadTentative
                  : (flags & IFA_F_DEPRECATED)  ? kDadDeprecated
                                                : kDadPreferred;
    if (u.address.addr.Valid() && (!family || u.address.addr.family() == *family)) out.push_back(u);
  });
  if (!r) return Fail(r.error());
  return out;
}

Result<void> LinuxNetIf::AddAddress(InterfaceId id, const net::Prefix& address) {
  // NLM_F_EXCL makes an address that is already there fail with EEXIST, which callers see as
  // kExistsKind.
  Request req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  AddressAttrs(req, id, address);
  return req.Run(Sprintf("add address %s", address.String()));
}

Result<void> LinuxNetIf::DeleteAddress(InterfaceId id, const net::Prefix& address) {
  Request req(RTM_DELADDR, 0);
  AddressAttrs(req, id, address);
  return req.Run(Sprintf("delete address %s", address.String()));
}

Result<std::vector<Route>> LinuxNetIf::Routes(std::optional<net::Family> family) {
  // The dump covers other tables and route types too; ParseRoute narrows it.
  Request req(RTM_GETROUTE, NLM_F_DUMP);
  auto* rt = req.Body<rtmsg>();
  rt->rtm_family = static_cast<uint8_t>(family ? AfOf(*family) : AF_UNSPEC);
  std::vector<Route> out;
  auto r = req.Run("routes", [&](const nlmsghdr* h) {
    Route route;
    if (h->nlmsg_type == RTM_NEWROUTE && ParseRoute(h, &route)) out.push_back(route);
  });
  if (!r) return Fail(r.error());
  return out;
}

Result<void> LinuxNetIf::AddRoute(const Route& route) {
  Request req(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  RouteAttrs(req, route, route.metric);
  return req.Run(Sprintf("add route %s", route.destination.String()));
}

Result<void> LinuxNetIf::DeleteRoute(const Route& route) {
  // Matched by interface, destination and next hop, whatever the metric.
  auto routes = Routes(route.destination.addr.family());
  if (!routes) return Fail(routes.error());
  // An invalid next hop means on-link, which the table listing shows as the unspecified address.
  net::IpAddr hop = route.next_hop.Valid() ? route.next_hop : Unspecified(route.destination.addr.family());
  for (const Route& r : *routes) {
    if (r.interface_id != route.interface_id || r.destination.Masked() != route.destination.Masked() ||
        r.next_hop != hop)
      continue;
    Request req(RTM_DELROUTE, 0);
    // Names the metric from the table: of two routes that differ only in metric, say 5 and 50, the
    // one listed first goes and the other stays.
    RouteAttrs(req, route, r.metric);
    return req.Run(Sprintf("delete route %s", route.destination.String()));
  }
  return Fail(NetlinkError(Sprintf("delete route %s", route.destination.String()), ESRCH));
}

Result<void> LinuxNetIf::SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                                const std::vector<std::string>& domains) {
  // Undone whatever manages DNS now, and also when the adapter has gone
  // already (the engine takes its TUN device along).
  if (servers.empty() && resolv_conf_ != nullptr) resolv_conf_->Restore();
  // Comes after the restore above, since the lookup fails once the adapter is gone.
  auto name = Alias(id);
  if (!name) return Fail(name.error());
  if (!ResolvedRuns()) {
    if (resolv_conf_ == nullptr) {
      log::Printf("dns %s: systemd-resolved is not running, left unchanged", *name);
    } else if (!servers.empty()) {
      if (auto r = resolv_conf_->Point(servers); !r) return Fail(Errorf("dns %s: %w", *name, r.error()));
    }
    return {};
  }
  // Returning here keeps a clear of the IPv6 side from reverting servers that were set for IPv4.
  if (family == net::Family::kV6 && servers.empty()) return {};  // resolved keeps one list for both families
  std::vector<std::string> dns{"resolvectl", "dns", *name};
  for (const auto& s : servers) dns.push_back(s.String());
  // Revert drops the interface's domains along with its servers, so the domain step below is
  // skipped.
  if (servers.empty()) dns = {"resolvectl", "revert", *name};
  if (!RunProgram(dns)) return Fail(Sprintf("dns %s: resolvectl failed", *name));
  if (!servers.empty()) {
    std::vector<std::string> route{"resolvectl", "domain", *name};
    if (domains.empty()) route.push_back("~.");  // every name goes to this interface's servers
    for (const auto& d : domains) route.push_back(d);
    if (!RunProgram(route)) return Fail(Sprintf("dns %s: resolvectl domain failed", *name));
  }
  return {};
}

Result<std::unique_ptr<RouteSubscription>> LinuxNetIf::NotifyRouteChanges(
    std::function<void(const RouteNotification&)> callback) {
  posix::Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (sock.get() < 0) return Fail(NetlinkError("route notifications", errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Joining the groups at bind time means that changes made before the thread first polls already
  // wait in the socket.
  local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
    return Fail(NetlinkError("route notifications", errno));
  posix::Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return Fail(NetlinkError("route notifications", errno));
  return std::unique_ptr<RouteSubscription>(
      std::make_unique<NetlinkSubscription>(std::move(sock), std::move(wake), std::move(callback)));
}

}  // namespace orlix::tunnel
