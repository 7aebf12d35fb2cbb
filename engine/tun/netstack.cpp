/*
 * Ends the system's TCP and UDP traffic inside the process by running lwIP over one virtual
 * interface. Input points the interface address and the listener's or UDP endpoint's port at each
 * packet's destination and passes the packet to lwIP, whose callbacks reach NetStack or a TcpFlow
 * through their registered argument. Connections, datagrams and the packets lwIP builds leave
 * through handlers_. A TcpFlow turns callbacks into awaitable reads and writes, with two timers as
 * wake-up signals. lwIP's state is global and unlocked, so one NetStack exists at a time and calls
 * into it must not overlap.
 */
#include "engine/tun/netstack.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "lwip/init.h"
#include "lwip/ip6.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"

// lwIP calls its clock, its random source and its allocator below by name, as
// free functions: they cannot be handed an object, so they keep their own state.
extern "C" u32_t sys_now(void) {
  using namespace std::chrono;
  // The cast wraps after 2^32 ms, about 49.7 days; lwIP compares times by their difference, so it
  // copes with the wrap.
  return static_cast<u32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

extern "C" unsigned int orlix_lwip_rand(void) {
  // Initial sequence numbers and ports: unpredictable enough, never a secret.
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

namespace {

// Blocks at least this large are the device's read buffers, all of one size.
constexpr size_t kKeptBlockSize = 32 * 1024;
constexpr size_t kKeptBlocks = 32;
// Where the block's size is kept, in front of it and keeping its alignment.
constexpr size_t kBlockHeader = 16;

// Each entry points at the start of its malloc block, header included, and size is the payload
// size they all share.
struct KeptBlocks {
  std::vector<void*> blocks;
  size_t size = 0;
  ~KeptBlocks() {
    for (void* b : blocks) std::free(b);
  }
};
// One list per thread needs no lock; a block joins the list of the thread that frees it.
thread_local KeptBlocks kept;

}  // namespace

extern "C" void* orlix_lwip_malloc(size_t size) {
  // Only an exact match is reused, so the size written in the header at the first allocation still
  // holds.
  if (size >= kKeptBlockSize && size == kept.size && !kept.blocks.empty()) {
    void* b = kept.blocks.back();
    kept.blocks.pop_back();
    return static_cast<uint8_t*>(b) + kBlockHeader;
  }
  auto* b = static_cast<uint8_t*>(std::malloc(size + kBlockHeader));
  if (!b) return nullptr;
  std::memcpy(b, &size, sizeof size);
  return b + kBlockHeader;
}

extern "C" void* orlix_lwip_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = orlix_lwip_malloc(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

extern "C" void orlix_lwip_free(void* block) {
  if (!block) return;
  auto* b = static_cast<uint8_t*>(block) - kBlockHeader;
  size_t size;
  std::memcpy(&size, b, sizeof size);
  if (size >= kKeptBlockSize && kept.blocks.size() < kKeptBlocks) {
    // The list holds one size at a time. With three blocks of 40000 bytes kept, freeing one of
    // 65000 releases those three and starts a list for 65000.
    if (size != kept.size) {
      for (void* old : kept.blocks) std::free(old);
      kept.blocks.clear();
      kept.size = size;
    }
    kept.blocks.push_back(b);
    return;
  }
  std::free(b);
}

namespace orlix::engine::tun {
namespace {

constexpr auto kTimerInterval = std::chrono::milliseconds(TCP_TMR_INTERVAL);
// The segment size towards a device that takes large segments: within the
// 64 KiB of an IP packet with the largest headers.
constexpr u16_t kLargeSegment = 63 * 1024;

std::atomic<bool> stackHeld{false};  // lwIP's state is the process's own
// Outlives each NetStack: a later one finds lwIP initialised and does not run lwip_init again.
std::once_flag lwipInit;

// Both libraries hold address bytes in network order, so they are copied without swapping, here
// and in toLwip.
asio::ip::address toAddress(const ip_addr_t& a) {
  if (IP_IS_V6_VAL(a)) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), ip_2_ip6(&a)->addr, b.size());
    return asio::ip::address_v6(b);
  }
  asio::ip::address_v4::bytes_type b;
  std::memcpy(b.data(), &ip_2_ip4(&a)->addr, b.size());
  return asio::ip::address_v4(b);
}

ip_addr_t toLwip(const asio::ip::address& a) {
  ip_addr_t out;
  if (a.is_v6()) {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
    auto b = a.to_v6().to_bytes();
    std::memcpy(ip_2_ip6(&out)->addr, b.data(), b.size());
  } else {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
    auto b = a.to_v4().to_bytes();
    std::memcpy(&ip_2_ip4(&out)->addr, b.data(), b.size());
  }
  return out;
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

constexpr size_t kFragmentsKept = 64;

// Returning ERR_OK takes over p, which is null when the peer has ended its direction. The window
// is reopened in ReadSome, once the data is consumed.
err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  static_cast<TcpFlow*>(arg)->OnReceived(p);
  return ERR_OK;
}
err_t onSent(void* arg, tcp_pcb*, u16_t) {
  static_cast<TcpFlow*>(arg)->OnSent();
  return ERR_OK;
}
void onError(void* arg, err_t) { static_cast<TcpFlow*>(arg)->OnError(); }

err_t onAccept(void* arg, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
  static_cast<NetStack*>(arg)->Accepted(pcb);
  return ERR_OK;
}

void onUdp(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
  static_cast<NetStack*>(arg)->Received(pcb, p, addr, port);
}

// p stays lwIP's, which may need it for a retransmission, so Output must not free it.
err_t output4(struct netif* n, pbuf* p, const ip4_addr_t*) {
  static_cast<NetStack*>(n->state)->Output(p);
  return ERR_OK;
}
err_t output6(struct netif* n, pbuf* p, const ip6_addr_t*) {
  static_cast<NetStack*>(n->state)->Output(p);
  return ERR_OK;
}

err_t initNetif(struct netif* n) {
  n->name[0] = 't';
  n->name[1] = 'n';
  n->output = output4;
  n->output_ip6 = output6;
  return ERR_OK;
}

boost::system::system_error reset() { return boost::system::system_error(asio::error::connection_reset); }

}  // namespace

// The callbacks hold a raw pointer to this object, so it must stay at its address, and detach has
// to clear them before it goes.
TcpFlow::TcpFlow(NetStack& stack, tcp_pcb* pcb)
    : stack_(stack), pcb_(pcb), readable_(stack.Executor()), writable_(stack.Executor()) {
  tcp_arg(pcb_, this);
  tcp_recv(pcb_, onRecv);
  tcp_sent(pcb_, onSent);
  tcp_err(pcb_, onError);
  tcp_nagle_disable(pcb_);
}

// Close looks at queue_ to choose between closing and aborting, so unread buffers are freed only
// after it.
TcpFlow::~TcpFlow() {
  Close();
  for (pbuf* p : queue_) pbuf_free(p);
}

void TcpFlow::OnReceived(pbuf* p) {
  if (p == nullptr)
    eof_ = true;
  else
    queue_.push_back(p);
  readable_.cancel();
}

void TcpFlow::OnSent() { writable_.cancel(); }

void TcpFlow::OnError() {
  // lwIP has freed the connection already.
  pcb_ = nullptr;
  stack_.Forget(this);
  failed_ = true;
  readable_.cancel();
  writable_.cancel();
}

// With the callbacks cleared, tcp_abort cannot call back into OnError, and lwIP keeps no pointer
// to this flow while it finishes a close on its own.
void TcpFlow::detach() {
  tcp_arg(pcb_, nullptr);
  tcp_recv(pcb_, nullptr);
  tcp_sent(pcb_, nullptr);
  tcp_err(pcb_, nullptr);
  pcb_ = nullptr;
  stack_.Forget(this);
}

void TcpFlow::finishIfDone() {
  // Both directions ended and everything read: lwIP completes the close
  // (and delivers what is still unacknowledged) on its own.
  if (!pcb_ || !eof_ || !write_shut_ || !queue_.empty()) return;
  tcp_pcb* p = pcb_;
  detach();
  if (tcp_close(p) != ERR_OK) tcp_abort(p);
}

void TcpFlow::Abort() {
  if (pcb_) {
    tcp_pcb* p = pcb_;
    detach();
    tcp_abort(p);
  }
  failed_ = true;
  readable_.cancel();
  writable_.cancel();
}

// A finished flow is closed in order, after which Abort finds no pcb_ and only marks the flow
// failed and wakes its waiters. An unfinished one is reset.
void TcpFlow::Close() {
  finishIfDone();
  Abort();
}

void TcpFlow::CancelRead() {
  // Without a read in progress the flag would stay set and fail the next read.
  if (!reading_) return;
  read_cancelled_ = true;
  readable_.cancel();
}

// The timer is set never to expire: cancel() is the wake-up, and ec absorbs its error. A cancel
// with no waiter is lost, so callers test their condition before each wait.
awaitable<void> TcpFlow::waitOn(asio::steady_timer& signal) {
  signal.expires_at(asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await signal.async_wait(asio::redirect_error(use_awaitable, ec));
}

awaitable<void> TcpFlow::WaitReadable() {
  while (queue_.empty() && !eof_ && !failed_) co_await waitOn(readable_);
}

// Returns as soon as there is something to copy; 0 for a non-empty buffer means the end of the
// stream. A cancelled read throws but leaves the queue for the next one, while a failed flow
// throws even with data queued.
awaitable<size_t> TcpFlow::ReadSome(std::span<uint8_t> buffer) {
  reading_ = true;
  while (queue_.empty() && !eof_ && !failed_ && !read_cancelled_) co_await waitOn(readable_);
  reading_ = false;
  if (std::exchange(read_cancelled_, false)) throw boost::system::system_error(asio::error::operation_aborted);
  if (failed_) throw reset();
  size_t n = 0;
  while (!queue_.empty() && n < buffer.size()) {
    pbuf* head = queue_.front();
    // offset_ is how much of the front pbuf earlier reads took: with one pbuf of 1400 bytes and a
    // buffer of 1000, the first read leaves offset_ at 1000 and the next takes 400.
    size_t take = std::min<size_t>(head->tot_len - offset_, buffer.size() - n);
    pbuf_copy_partial(head, buffer.data() + n, static_cast<u16_t>(take), static_cast<u16_t>(offset_));
    n += take;
    offset_ += take;
    if (offset_ == head->tot_len) {
      pbuf_free(head);
      queue_.pop_front();
      offset_ = 0;
    }
  }
  if (pcb_) {
    // Reopening the window is what lets the application send more.
    for (size_t left = n; left > 0;) {
      // tcp_recved takes 16 bits: 150000 bytes go as 65535, 65535 and 18930.
      auto chunk = static_cast<u16_t>(std::min<size_t>(left, 0xffff));
      tcp_recved(pcb_, chunk);
      left -= chunk;
    }
  }
  if (n == 0) finishIfDone();
  co_return n;
}

// Completes once lwIP has copied all of data, not once the peer has it, so data must stay valid
// until then. The flow may be aborted during a wait, hence the test on every round.
awaitable<void> TcpFlow::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (failed_ || !pcb_ || write_shut_) throw reset();
    size_t room = tcp_sndbuf(pcb_);
    // TCP_SND_QUEUELEN works out to 360, so this waits from 356 queued pbufs on and leaves a few
    // for the next tcp_write.
    if (room == 0 || tcp_sndqueuelen(pcb_) + 4 >= TCP_SND_QUEUELEN) {
      // tcp_write only queues. Without this push there might be nothing in flight, no
      // acknowledgement and so no wake-up.
      tcp_output(pcb_);
      co_await waitOn(writable_);
      continue;
    }
    size_t n = std::min({room, data.size() - done, size_t{0xffff}});
    u8_t flags = TCP_WRITE_FLAG_COPY | (done + n < data.size() ? TCP_WRITE_FLAG_MORE : 0);
    err_t err = tcp_write(pcb_, data.data() + done, static_cast<u16_t>(n), flags);
    if (err == ERR_MEM) {
      tcp_output(pcb_);
      co_await waitOn(writable_);
      continue;
    }
    if (err != ERR_OK) throw reset();
    done += n;
  }
  if (pcb_) tcp_output(pcb_);
}

awaitable<void> TcpFlow::ShutdownWrite() {
  if (pcb_ && !write_shut_) {
    // From here on Write throws; what it queued before still goes out ahead of the FIN.
    write_shut_ = true;
    tcp_shutdown(pcb_, 0, 1);
    finishIfDone();
  }
  co_return;
}

NetStack::NetStack(const asio::any_io_executor& executor, Handlers handlers)
    : executor_(executor), handlers_(std::move(handlers)), netif_(std::make_unique<netif>()), timer_(executor) {}

Result<std::unique_ptr<NetStack>> NetStack::Create(const asio::any_io_executor& executor, int mtu, Handlers handlers,
                                                   bool large_segments) {
  if (stackHeld.exchange(true)) return Fail(Error("tun: the TCP/IP stack is held by another instance"));
  std::call_once(lwipInit, [] { lwip_init(); });
  // Once s exists, an early return runs ~NetStack, which also gives up stackHeld.
  std::unique_ptr<NetStack> s(new NetStack(executor, std::move(handlers)));
  // The addresses are placeholders: Input points them at each packet's
  // destination, which is how every destination is accepted.
  ip4_addr_t addr, mask, gw;
  IP4_ADDR(&addr, 10, 211, 73, 2);
  IP4_ADDR(&mask, 255, 255, 255, 255);
  ip4_addr_set_zero(&gw);
  netif* n = s->netif_.get();
  if (!netif_add(n, &addr, &mask, &gw, s.get(), initNetif, ip_input)) {
    stackHeld = false;
    return Fail(Error("tun: adding the stack's interface failed"));
  }
  // Large segments must not be cut into fragments on the way out.
  n->mtu = static_cast<u16_t>(large_segments ? 0xffff : mtu);
#if LWIP_ND6_ALLOW_RA_UPDATES
  n->mtu6 = n->mtu;
#endif
  s->large_segments_ = large_segments;
  if (large_segments) NETIF_SET_CHECKSUM_CTRL(n, NETIF_CHECKSUM_ENABLE_ALL & ~NETIF_CHECKSUM_GEN_TCP);
  IP_SET_TYPE_VAL(n->ip6_addr[0], IPADDR_TYPE_V6);
  netif_set_default(n);
  netif_set_up(n);
  netif_set_link_up(n);

  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  // Port 0 lets lwIP pick one, which Input overwrites. On success tcp_listen frees pcb and returns
  // a smaller one, so pcb must not be used afterwards.
  if (pcb && tcp_bind(pcb, IP_ANY_TYPE, 0) == ERR_OK) s->listener_ = tcp_listen(pcb);
  if (!s->listener_) {
    if (pcb) tcp_abort(pcb);
    return Fail(Error("tun: the stack's TCP listener failed"));
  }
  tcp_arg(s->listener_, s.get());
  tcp_accept(s->listener_, onAccept);
  s->udp_ = udp_new_ip_type(IPADDR_TYPE_ANY);
  if (!s->udp_ || udp_bind(s->udp_, IP_ANY_TYPE, 0) != ERR_OK) return Fail(Error("tun: the stack's UDP endpoint failed"));
  udp_recv(s->udp_, onUdp, s.get());
  return s;
}

// Flows are aborted first, and stackHeld is released last so that Create cannot start a second
// stack during the teardown.
NetStack::~NetStack() {
  Shutdown();
  if (listener_) tcp_close(listener_);
  if (udp_) udp_remove(udp_);
  netif_remove(netif_.get());
  stackHeld = false;
}

// Re-arms itself every TCP_TMR_INTERVAL. lwIP has no thread of its own here, so its
// retransmissions and timeouts depend on this chain, which Shutdown ends.
void NetStack::Start() {
  timer_.expires_after(kTimerInterval);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || shut_) return;
    sys_check_timeouts();
    Start();
  });
}

void NetStack::Shutdown() {
  if (shut_) return;
  shut_ = true;
  timer_.cancel();
  // Abort calls Forget on this stack, so the loop walks a copy.
  auto flows = flows_;
  for (TcpFlow* f : flows) f->Abort();
  // Connections already handed back to lwIP for their last packets.
  while (tcp_active_pcbs) tcp_abort(tcp_active_pcbs);
  while (tcp_tw_pcbs) tcp_abort(tcp_tw_pcbs);
}

// Takes over p in every case. Only the first pbuf of a chain is parsed, so the headers must lie in
// it.
void NetStack::Input(pbuf* p) {
  const auto* d = static_cast<const uint8_t*>(p->payload);
  size_t n = p->len;
  uint8_t proto = 0;
  std::optional<uint16_t> port;
  // A datagram in fragments names its port in the first one only; lwIP
  // handles it when the last one arrives.
  std::optional<FragmentKey> fragment;
  bool first_fragment = false;
  bool ok = !shut_ && n >= 20;
  if (ok && (d[0] >> 4) == 4) {
    size_t ihl = (d[0] & 0x0f) * 4u;
    uint16_t flags = read16(d + 6);
    ok = ihl >= 20 && n >= ihl && d[16] < 224;  // no multicast or broadcast
    if (ok) {
      // Written directly: lwIP's own setter would abort connections bound to the previous address.
      std::memcpy(&ip_2_ip4(&netif_->ip_addr)->addr, d + 16, 4);
      proto = d[9];
      first_fragment = (flags & 0x1fff) == 0;
      if (first_fragment && n >= ihl + 4) port = read16(d + ihl + 2);
      // The mask covers the more-fragments bit and the offset but not don't-fragment: 0x4000 is a
      // whole packet, 0x2000 a first fragment, 0x00b9 a last one at byte 1480.
      if (flags & 0x3fff) fragment = FragmentKey::Of(d + 12, d + 16, 4, read16(d + 4), proto);
    }
  } else if (ok && (d[0] >> 4) == 6) {
    ok = n >= 40 && d[24] != 0xff;
    if (ok) {
      std::memcpy(ip_2_ip6(&netif_->ip6_addr[0])->addr, d + 24, 16);
      netif_->ip6_addr_state[0] = IP6_ADDR_PREFERRED;
      proto = d[6];
      size_t transport = 40;
      if (proto == IP6_NEXTH_FRAGMENT && n >= 48) {
        proto = d[40];
        first_fragment = (read16(d + 42) & 0xfff8) == 0;
        uint32_t id = (uint32_t{read16(d + 44)} << 16) | read16(d + 46);
        fragment = FragmentKey::Of(d + 8, d + 24, 16, id, proto);
        transport = 48;
      }
      if ((transport == 40 || first_fragment) && n >= transport + 4) port = read16(d + transport + 2);
    }
  } else {
    ok = false;
  }
  if (!ok) {
    pbuf_free(p);
    return;
  }
  if (fragment) {
    // The fragment that completes a datagram is either the first, which names the port, or comes
    // after it and finds the port here, unless 64 newer entries have pushed it out.
    if (first_fragment && port) {
      if (fragment_ports_.size() >= kFragmentsKept) fragment_ports_.pop_front();
      fragment_ports_.emplace_back(*fragment, *port);
    } else if (!port) {
      for (const auto& [key, known] : fragment_ports_)
        if (key == *fragment) port = known;
    }
  }
  // One listener and one UDP endpoint take every port: each packet's
  // destination port is theirs while lwIP handles it.
  if (port) {
    // Open connections are matched by their own PCBs, so this steers only new ones.
    if (proto == IP_PROTO_TCP) listener_->local_port = *port;
    if (proto == IP_PROTO_UDP) udp_->local_port = *port;
  }
  if (netif_->input(p, netif_.get()) != ERR_OK) pbuf_free(p);
}

void NetStack::Accepted(tcp_pcb* pcb) {
  // The system's MSS is the link's; the device cuts our segments to it.
  if (large_segments_) pcb->mss = kLargeSegment;
  tcp::endpoint client(toAddress(pcb->remote_ip), pcb->remote_port);
  tcp::endpoint destination(toAddress(pcb->local_ip), pcb->local_port);
  auto flow = std::make_unique<TcpFlow>(*this, pcb);
  // Recorded before the move empties flow. flows_ holds raw pointers; the handler becomes the
  // owner.
  flows_.insert(flow.get());
  handlers_.tcp(std::move(flow), client, destination);
}

void NetStack::Received(udp_pcb* pcb, pbuf* p, const void* src_addr, uint16_t src_port) {
  udp::endpoint client(toAddress(*static_cast<const ip_addr_t*>(src_addr)), src_port);
  // ip_current_dest_addr holds only while lwIP is handling this packet. The payload span below
  // ends with the call too, so the handler must copy what it keeps.
  udp::endpoint destination(toAddress(*ip_current_dest_addr()), pcb->local_port);
  if (p->next == nullptr) {
    handlers_.udp(client, destination, {static_cast<const uint8_t*>(p->payload), p->len});
  } else {
    scratch_.resize(p->tot_len);
    pbuf_copy_partial(p, scratch_.data(), p->tot_len, 0);
    handlers_.udp(client, destination, scratch_);
  }
  pbuf_free(p);
}

void NetStack::SendUdp(const udp::endpoint& from, const udp::endpoint& client, std::span<const uint8_t> payload) {
  // 48 is an IPv6 header of 40 bytes and a UDP header of 8, which leaves 65487 for the payload;
  // IPv4 gets the same limit.
  if (shut_ || from.address().is_v6() != client.address().is_v6() || payload.size() > 0xffff - 48) return;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(payload.size()), PBUF_RAM);
  if (!p) return;
  std::memcpy(p->payload, payload.data(), payload.size());
  ip_addr_t src = toLwip(from.address());
  ip_addr_t dst = toLwip(client.address());
  // The client must see the reply come from the endpoint it sent to. The port is not restored, as
  // Input sets it again for the next datagram.
  udp_->local_port = from.port();
  udp_sendto_if_src(udp_, p, &dst, client.port(), netif_.get(), &src);
  pbuf_free(p);
}

void NetStack::Output(pbuf* p) {
  if (shut_) return;
  if (p->next == nullptr) return handlers_.output({static_cast<const uint8_t*>(p->payload), p->len});
  // scratch_ is shared with Received and overwritten by the next chained packet, so the span is
  // good for this call only.
  scratch_.resize(p->tot_len);
  pbuf_copy_partial(p, scratch_.data(), p->tot_len, 0);
  handlers_.output(scratch_);
}

}  // namespace orlix::engine::tun
