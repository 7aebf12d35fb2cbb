/*
 * Carries accepted connections and UDP flows from inbounds to outbounds. Accept runs its session
 * on worker 0, creates each client socket on the context of the worker that Next gives, and spawns
 * the SOCKS or HTTP server there with this dispatcher. RelayStream may sniff the client's first
 * bytes, then picks an outbound through route, dials it, sends on the bytes already read and hands
 * both streams to Relay. OpenPacket does the same for datagrams without sniffing itself, and
 * OpenResolverPacket uses it for the resolver's own queries, with internal_ as their inbound.
 */
#include "engine/dispatcher.h"

#include "common/format.h"
#include "engine/core/deadline.h"
#include "engine/inbound/sniff.h"
#include "engine/router/process.h"

namespace orlix::engine {
namespace {

// How long to wait for a client's first bytes when sniffing: long enough for
// a client that speaks first, short for a server-first protocol.
constexpr std::chrono::milliseconds kSniffWait{300};
// Tested before each read of up to 4096 bytes, so reading can take the buffer to 16383 + 4096 =
// 20479 bytes.
constexpr size_t kSniffMaxBytes = 16 * 1024;

// Reads the client's first bytes into `first` until TLS or HTTP shows the
// protocol and name (written to `in`), neither can, or the wait is over.
awaitable<void> sniff(Stream& client, std::vector<uint8_t>& first, const SniffingConfig& s, RouteInput& in) {
  auto ex = co_await asio::this_coro::executor;
  // Expiry cancels only the read and leaves the client open, so the flow can go on with whatever
  // has arrived.
  Deadline deadline(ex, kSniffWait, [&client] { client.CancelRead(); });
  while (true) {
    Sniffed tls = s.tls ? SniffTls(first) : Sniffed{};
    Sniffed http = s.http ? SniffHttp(first) : Sniffed{};
    const Sniffed* hit = tls.status == Sniffed::Status::kOk ? &tls : http.status == Sniffed::Status::kOk ? &http : nullptr;
    if (hit) {
      in.sniffed_protocol = hit->protocol;
      in.sniffed_domain = hit->domain;
      co_return;
    }
    bool more = !first.empty() ? (tls.status == Sniffed::Status::kNeedMore || http.status == Sniffed::Status::kNeedMore)
                               : true;
    // The expiry test matters when the limit passes with no read pending: the cancel then had
    // nothing to stop, and the next read would wait without limit.
    if (!more || first.size() >= kSniffMaxBytes || deadline.Expired()) co_return;
    size_t have = first.size();
    first.resize(have + 4096);
    size_t n = 0;
    try {
      n = co_await client.ReadSome({first.data() + have, 4096});
    } catch (const boost::system::system_error& e) {
      // Takes the unused room off again, or its zero bytes would be sent to the server as client
      // data.
      first.resize(have);
      // An abort after expiry is the normal end of the wait; any other abort goes on to the caller
      // as an error.
      if (e.code() == asio::error::operation_aborted && deadline.Expired()) co_return;
      throw;
    }
    first.resize(have + n);
    if (n == 0) throw boost::system::system_error(asio::error::eof);
  }
}

// Counts the payload of a packet flow for its outbound.
class CountedPackets final : public PacketConn {
 public:
  CountedPackets(std::unique_ptr<PacketConn> inner, RelayCounters c) : inner_(std::move(inner)), c_(c) {}
  awaitable<void> SendTo(std::span<const uint8_t> d, const Destination& to) override {
    co_await inner_->SendTo(d, to);
    // Counted after the send, so a datagram whose send throws is left out.
    if (c_.uplink) c_.uplink->fetch_add(d.size(), std::memory_order_relaxed);
  }
  awaitable<size_t> ReceiveFrom(std::span<uint8_t> b, Destination& from) override {
    size_t n = co_await inner_->ReceiveFrom(b, from);
    if (c_.downlink) c_.downlink->fetch_add(n, std::memory_order_relaxed);
    co_return n;
  }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<PacketConn> inner_;
  RelayCounters c_;
};

}  // namespace

std::string FlowErrorText(const std::exception& e) {
  // The code's message alone, without what else what() of a system_error may add.
  if (auto* se = dynamic_cast<const boost::system::system_error*>(&e)) return se->code().message();
  return e.what();
}

RoutingDispatcher::RoutingDispatcher(std::vector<CountedOutbound> outbounds, std::optional<Router> router,
                                     Resolver& resolver, Runtime& runtime, ErrorLog& log, ErrorLog& access,
                                     Clock& clock)
    : outbounds_(std::move(outbounds)),
      router_(std::move(router)),
      resolver_(resolver),
      runtime_(runtime),
      log_(log),
      access_(access),
      clock_(clock) {
  internal_.tag = "";
  internal_.protocol = "dns";
}

awaitable<size_t> RoutingDispatcher::route(RouteInput& in) {
  // Index 0, the first outbound, is the fallback both here and when no rule matches.
  if (!router_) co_return 0;
  auto r = router_->Match(in);
  const Address& a = in.destination.address;
  // A second match with resolved addresses is tried only when it could change the result, which
  // spares a lookup otherwise. If the lookup fails, `r` stays empty and the fallback applies.
  if (!r && router_->Strategy() != RoutingStrategy::kAsIs && a.IsDomain() && router_->HasIpRules()) {
    auto ips = co_await resolver_.Lookup(a.domain);
    if (ips) r = router_->Match(in, *ips);
  }
  co_return r.value_or(0);
}

awaitable<void> RoutingDispatcher::RelayStream(Worker& worker, const InboundConfig& inbound, tcp::endpoint client,
                                               tcp::endpoint contacted, std::unique_ptr<Stream> stream,
                                               Destination destination, std::vector<uint8_t> first) {
  // Declared before the session so that it is destroyed after it, as the session's callback refers
  // to it.
  std::unique_ptr<Stream> server;
  Worker::Session session(worker, [&] {
    stream->Close();
    if (server) server->Close();
  });
  RouteInput in{inbound.tag, destination, {}, {}, nullptr};
  size_t index = 0;
  try {
    const SniffingConfig& s = inbound.sniffing;
    if (s.enabled && (s.http || s.tls) && !worker.Closing()) {
      co_await sniff(*stream, first, s, in);
      if (!s.route_only && !in.sniffed_domain.empty()) destination.address = Address{in.sniffed_domain, {}};
    }
    // Passed as a callable, so the owner of the connection is looked up only if routing calls it.
    in.process = [client, contacted] { return TcpConnectionOwner(client, contacted); };
    index = co_await route(in);
    if (worker.Closing()) co_return;
    if (access_.Open())
      access_.WritePlain(Sprintf("%s:%d accepted tcp:%s [%s >> %s]", client.address().to_string(), client.port(),
                                 destination.ToString(), inbound.tag, outbounds_[index].outbound->Tag()));
    server = co_await outbounds_[index].outbound->DialStream(destination);
    // If the session's callback ran during the dial, `server` was still null and was not closed,
    // hence this second check.
    if (worker.Closing()) co_return;
  } catch (const std::exception& e) {
    log_.Write(LogLevel::kWarning, Sprintf("%s: %s -> %s: %s", inbound.tag.empty() ? inbound.protocol : inbound.tag,
                                           destination.ToString(), outbounds_[index].outbound->Tag(), FlowErrorText(e)));
    co_return;
  }
  const RelayCounters& counters = outbounds_[index].counters;
  try {
    // These bytes were already taken from the client, so Relay cannot see them; they must go out
    // before it starts and be counted here.
    if (!first.empty()) {
      co_await server->Write(first);
      if (counters.uplink) counters.uplink->fetch_add(first.size(), std::memory_order_relaxed);
      first = {};
    }
  } catch (const std::exception&) {
    co_return;
  }
  co_await Relay(worker, *stream, *server, counters);
  stream->Close();
  server->Close();
}

awaitable<std::unique_ptr<PacketConn>> RoutingDispatcher::OpenPacket(const InboundConfig& inbound,
                                                                     udp::endpoint client,
                                                                     const Destination& destination,
                                                                     const Sniffed& sniffed) {
  RouteInput in{inbound.tag, destination, sniffed.domain, sniffed.protocol, nullptr};
  in.destination.network = Network::kUdp;
  // Port 0 means there is no client socket to look up, as with the default endpoint from
  // OpenResolverPacket.
  if (client.port() != 0) in.process = [client] { return UdpSocketOwner(client); };
  size_t index = co_await route(in);
  // The address of internal_ identifies the resolver's own flow. Sending its query to an outbound
  // that answers DNS would bring the question back to the resolver, so the flow is refused.
  if (&inbound == &internal_ && outbounds_[index].answers_dns)
    throw std::runtime_error("dns queries routed back to the dns outbound");
  auto conn = co_await outbounds_[index].outbound->DialPacket(in.destination);
  co_return std::make_unique<CountedPackets>(std::move(conn), outbounds_[index].counters);
}

awaitable<std::unique_ptr<PacketConn>> RoutingDispatcher::OpenResolverPacket(const Destination& server) {
  // A named Sniffed, so that it lives until the flow is open (GCC 12 frees a
  // braced temporary inside co_await twice).
  Sniffed nothing;
  co_return co_await OpenPacket(internal_, udp::endpoint(), server, nothing);
}

awaitable<void> RoutingDispatcher::Accept(tcp::acceptor& acceptor, const InboundConfig& inbound) {
  Worker& home = runtime_.At(0);
  Worker::Session session(home, [&acceptor] {
    boost::system::error_code ec;
    acceptor.close(ec);
  });
  while (!home.Closing()) {
    // Chosen before the accept because the new socket belongs to this worker's context from the
    // start.
    Worker& w = runtime_.Next();
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(w.Context(), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // Closing the acceptor, as the session's callback does, ends the loop here; other errors are
      // retried after a pause.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors and the like: wait a little rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Any protocol other than "socks" is served as HTTP. The coroutines are detached: nothing
    // waits for them or sees their exceptions, and the worker and this dispatcher must outlive
    // them.
    if (inbound.protocol == "socks")
      asio::co_spawn(w.Context(), ServeSocks(w, std::move(socket), inbound, *this, clock_), asio::detached);
    else
      asio::co_spawn(w.Context(), ServeHttp(w, std::move(socket), inbound, *this), asio::detached);
  }
}

}  // namespace orlix::engine
