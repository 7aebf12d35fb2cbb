#include "engine/instance.h"

#include <algorithm>
#include <future>
#include <thread>

#include "common/clock.h"
#include "common/format.h"
#include "common/net/tls_trust.h"
#include "engine/core/deadline.h"
#include "engine/dns/resolver.h"
#include "engine/geo/geo.h"
#include "engine/inbound/inbound.h"
#include "engine/inbound/sniff.h"
#include "engine/log/error_log.h"
#include "engine/outbound/outbounds.h"
#include "engine/protocols/protocols.h"
#include "engine/router/process.h"
#include "engine/router/router.h"
#include "engine/runtime/relay.h"
#include "engine/runtime/runtime.h"
#include "engine/stats/counters.h"
#include "engine/tun/tun_inbound.h"

namespace orlix::engine {
namespace {

// How long to wait for a client's first bytes when sniffing: long enough for
// a client that speaks first, short for a server-first protocol.
constexpr std::chrono::milliseconds kSniffWait{300};
constexpr size_t kSniffMaxBytes = 16 * 1024;

size_t workerCount() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n == 0 ? 2 : n / 2, 1, 4);
}

std::string describe(const std::exception& e) {
  if (auto* se = dynamic_cast<const boost::system::system_error*>(&e)) return se->code().message();
  return e.what();
}

// Counts the payload of a packet flow for its outbound.
class CountedPackets final : public PacketConn {
 public:
  CountedPackets(std::unique_ptr<PacketConn> inner, RelayCounters c) : inner_(std::move(inner)), c_(c) {}
  awaitable<void> SendTo(std::span<const uint8_t> d, const Destination& to) override {
    co_await inner_->SendTo(d, to);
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

struct Engine final : Dispatcher {
  Config config;
  RealClock clock;
  ErrorLog log;
  ErrorLog access;
  std::unique_ptr<Resolver> resolver;
  std::vector<std::unique_ptr<Outbound>> outbounds;
  std::vector<RelayCounters> counters;  // per outbound
  Counters stats;
  std::optional<Router> router;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // per inbound, on worker 0
  std::vector<uint16_t> ports;
  std::mutex mu;  // guards started/closed
  bool started = false;
  bool closed = false;
  InboundConfig internal;  // the inbound of the engine's own DNS queries
  std::vector<std::unique_ptr<tun::TunInbound>> tuns;
  // Last, so it goes first: coroutines still parked in its io_contexts are
  // destroyed while the outbounds, router and resolver they use still exist.
  // Close has already ended the acceptors and TUN inbounds bound to them.
  std::shared_ptr<Runtime> runtime;

  awaitable<size_t> route(RouteInput& in) {
    if (!router) co_return 0;
    auto r = router->Match(in);
    const Address& a = in.destination.address;
    if (!r && router->Strategy() != RoutingStrategy::kAsIs && a.IsDomain() && router->HasIpRules()) {
      auto ips = co_await resolver->Lookup(a.domain);
      if (ips) r = router->Match(in, *ips);
    }
    co_return r.value_or(0);
  }

  awaitable<void> sniff(Stream& client, std::vector<uint8_t>& first, const SniffingConfig& s, RouteInput& in) {
    auto ex = co_await asio::this_coro::executor;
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
      if (!more || first.size() >= kSniffMaxBytes || deadline.Expired()) co_return;
      size_t have = first.size();
      first.resize(have + 4096);
      size_t n = 0;
      try {
        n = co_await client.ReadSome({first.data() + have, 4096});
      } catch (const boost::system::system_error& e) {
        first.resize(have);
        if (e.code() == asio::error::operation_aborted && deadline.Expired()) co_return;
        throw;
      }
      first.resize(have + n);
      if (n == 0) throw boost::system::system_error(asio::error::eof);
    }
  }

  awaitable<void> RelayStream(Worker& worker, const InboundConfig& inbound, tcp::endpoint client,
                              tcp::endpoint contacted, std::unique_ptr<Stream> stream, Destination destination,
                              std::vector<uint8_t> first) override {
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
      in.process = [client, contacted] { return TcpConnectionOwner(client, contacted); };
      index = co_await route(in);
      if (worker.Closing()) co_return;
      if (access.Open())
        access.WritePlain(Sprintf("%s:%d accepted tcp:%s [%s >> %s]", client.address().to_string(), client.port(),
                                  destination.ToString(), inbound.tag, outbounds[index]->Tag()));
      server = co_await outbounds[index]->DialStream(destination);
      if (worker.Closing()) co_return;
    } catch (const std::exception& e) {
      log.Write(LogLevel::kWarning, Sprintf("%s: %s -> %s: %s", inbound.tag.empty() ? inbound.protocol : inbound.tag,
                                            destination.ToString(), outbounds[index]->Tag(), describe(e)));
      co_return;
    }
    try {
      if (!first.empty()) {
        co_await server->Write(first);
        if (counters[index].uplink) counters[index].uplink->fetch_add(first.size(), std::memory_order_relaxed);
        first = {};
      }
    } catch (const std::exception&) {
      co_return;
    }
    co_await Relay(worker, *stream, *server, counters[index]);
    stream->Close();
    server->Close();
  }

  // A sniffed name routes the flow; its datagrams still go to the address.
  awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig& inbound, udp::endpoint client,
                                                    const Destination& destination, const Sniffed& sniffed) override {
    RouteInput in{inbound.tag, destination, sniffed.domain, sniffed.protocol, nullptr};
    in.destination.network = Network::kUdp;
    if (client.port() != 0)
      in.process = [client] { return UdpSocketOwner(client); };
    size_t index = co_await route(in);
    if (&inbound == &internal && config.outbounds[index].protocol == "dns")
      throw std::runtime_error("dns queries routed back to the dns outbound");
    auto conn = co_await outbounds[index]->DialPacket(in.destination);
    co_return std::make_unique<CountedPackets>(std::move(conn), counters[index]);
  }

  awaitable<void> accept(size_t i) {
    const InboundConfig& in = config.inbounds[i];
    tcp::acceptor& acceptor = *acceptors[i];
    Worker& home = runtime->At(0);
    Worker::Session session(home, [&acceptor] {
      boost::system::error_code ec;
      acceptor.close(ec);
    });
    while (!home.Closing()) {
      Worker& w = runtime->Next();
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(w.Context(), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors and the like: wait a little rather than spin.
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      if (in.protocol == "socks")
        asio::co_spawn(w.Context(), ServeSocks(w, std::move(socket), in, *this, clock), asio::detached);
      else
        asio::co_spawn(w.Context(), ServeHttp(w, std::move(socket), in, *this), asio::detached);
    }
  }
};

Instance::Instance(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

Instance::~Instance() { (void)Close(); }

Result<std::unique_ptr<Instance>> Instance::Create(const Config& config, const InstanceOptions& options) {
  auto e = std::make_unique<Engine>();
  e->config = config;
  if (config.outbounds.empty()) return Fail(Error("outbounds: at least one outbound is needed"));
  if (auto r = e->log.Open(config.log.error_path, config.log.level); !r) return Fail(r.error());
  if (auto r = e->access.Open(config.log.access_path, LogLevel::kInfo); !r) return Fail(r.error());

  Engine* raw = e.get();
  e->internal.tag = "";
  e->internal.protocol = "dns";
  e->resolver = std::make_unique<Resolver>(
      config.dns,
      // A coroutine with a named Sniffed, so that it lives until the flow is
      // open (GCC 12 frees a braced temporary inside co_await twice).
      [raw](const Destination& d) -> awaitable<std::unique_ptr<PacketConn>> {
        Sniffed nothing;
        co_return co_await raw->OpenPacket(raw->internal, udp::endpoint(), d, nothing);
      },
      e->clock);

  bool count_up = config.stats && config.stats_uplink;
  bool count_down = config.stats && config.stats_downlink;
  std::vector<std::string> tags;
  net::SystemRoots own_roots;  // read on first use, for all the outbounds, when the options give none
  const net::SystemRoots* roots = options.tls_roots ? options.tls_roots.get() : &own_roots;
  for (const auto& o : config.outbounds) {
    std::unique_ptr<Outbound> out;
    if (o.protocol == "freedom") {
      out = NewFreedom(o, *e->resolver);
    } else if (o.protocol == "blackhole") {
      out = NewBlackhole(o);
    } else if (o.protocol == "dns") {
      out = NewDnsOutbound(o, *e->resolver);
    } else {
      auto created = protocols::CreateServer(*o.server, o.tag, Dialer(o.interface), roots);
      if (!created) return Fail(created.error());
      out = std::move(*created);
    }
    RelayCounters c;
    if (!o.tag.empty()) {
      if (count_up) c.uplink = e->stats.Make(Counters::UplinkName(o.tag));
      if (count_down) c.downlink = e->stats.Make(Counters::DownlinkName(o.tag));
    }
    e->counters.push_back(c);
    e->outbounds.push_back(std::move(out));
    tags.push_back(o.tag);
  }
  if (!config.routing.rules.empty()) {
    auto router = Router::Create(config.routing, tags, options.asset_dir);
    if (!router) return Fail(Error("routing: " + router.error().Text()));
    e->router = std::move(*router);
  }
  e->runtime = std::make_shared<Runtime>(config.inbounds.empty() ? 1 : workerCount());
  for (const auto& in : e->config.inbounds) {
    if (in.protocol != "tun") continue;
    auto t = tun::TunInbound::Create(in, *e, e->runtime->At(0), e->clock, options.tun_driver);
    if (!t) return Fail(t.error());
    e->tuns.push_back(std::move(*t));
  }
  return std::unique_ptr<Instance>(new Instance(std::move(e)));
}

Result<void> Instance::Start() {
  Engine& e = *engine_;
  std::lock_guard lock(e.mu);
  if (e.closed) return Fail(Error("start: the instance is closed"));
  if (e.started) return {};
  Worker& home = e.runtime->At(0);
  for (const auto& in : e.config.inbounds) {
    if (in.protocol == "tun") {
      e.acceptors.push_back(nullptr);
      e.ports.push_back(0);
      continue;
    }
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(in.listen, ec);
    tcp::endpoint endpoint(ip, in.port);
    auto acceptor = std::make_unique<tcp::acceptor>(home.Context());
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      e.acceptors.clear();
      return Fail(Error(Sprintf("%s: listen on %s:%d: %s", in.where, in.listen, in.port, ec.message()), ec.value()));
    }
    e.ports.push_back(acceptor->local_endpoint(ec).port());
    e.acceptors.push_back(std::move(acceptor));
  }
  for (auto& t : e.tuns) {
    if (auto r = t->Start(); !r) {
      e.acceptors.clear();
      e.ports.clear();
      return Fail(r.error());
    }
  }
  e.runtime->Start();
  for (size_t i = 0; i < e.acceptors.size(); ++i)
    if (e.acceptors[i]) asio::co_spawn(home.Context(), e.accept(i), asio::detached);
  e.started = true;
  return {};
}

Result<void> Instance::Close() {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mu);
    if (e.closed) return {};
    e.closed = true;
  }
  e.runtime->Stop();
  e.acceptors.clear();
  e.tuns.clear();
  return {};
}

std::optional<uint64_t> Instance::Counter(std::string_view name) const { return engine_->stats.Value(name); }

uint16_t Instance::ListeningPort(std::string_view inbound_tag) const {
  for (size_t i = 0; i < engine_->ports.size(); ++i)
    if (engine_->config.inbounds[i].tag == inbound_tag) return engine_->ports[i];
  return 0;
}

}  // namespace orlix::engine

namespace orlix::engine {

// A BlockingConn's stream lives on worker 0; calls from the caller's thread run there
// and the caller waits for them.
struct BlockingConn::State {
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<Stream> stream;                // used on worker 0 only
  std::unique_ptr<Worker::Session> session;      // registered on worker 0
  std::mutex mu;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool closed = false;
};

namespace {

// What an operation on worker 0 came to; a closing instance destroys the
// operations it abandons, whose promises then break.
template <class T>
Result<T> outcome(std::future<Result<T>>& future) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Fail(Error("connection closed: the instance is closed"));
  }
}

// Runs `op` (a coroutine on worker 0) and waits for it until `deadline`.
// On time-out the stream is closed, which ends the operation.
Result<size_t> runOnWorker(const std::shared_ptr<BlockingConn::State>& s, std::function<awaitable<size_t>()> op) {
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(s->mu);
    if (s->closed) return Fail(Error("connection closed"));
    deadline = s->deadline;
  }
  auto promise = std::make_shared<std::promise<Result<size_t>>>();
  auto future = promise->get_future();
  Worker& w = s->runtime->At(0);
  bool posted = s->runtime->Post([&w, op = std::move(op), promise]() mutable {
    // The function form keeps `op` (and what it captured) alive in the frame.
    asio::co_spawn(w.Context(), std::move(op), [promise](std::exception_ptr ex, size_t n) {
      if (!ex) return promise->set_value(n);
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        promise->set_value(Fail(Error(describe(e))));
      }
    });
  });
  if (!posted) return Fail(Error("connection closed: the instance is closed"));
  promise.reset();  // the operation holds it alone, so that abandoning it breaks it
  if (future.wait_until(deadline) == std::future_status::ready) return outcome(future);
  s->runtime->Post([s] {
    if (s->stream) s->stream->Close();
  });
  future.wait_for(std::chrono::seconds(5));
  {
    std::lock_guard lock(s->mu);
    s->closed = true;
  }
  return Fail(Error("timeout").WithKind("timeout"));
}

}  // namespace

BlockingConn::~BlockingConn() { Close(); }

Result<size_t> BlockingConn::Read(std::span<uint8_t> buffer) {
  auto s = state_;
  return runOnWorker(s, [s, buffer]() -> awaitable<size_t> { co_return co_await s->stream->ReadSome(buffer); });
}

Result<void> BlockingConn::Write(std::span<const uint8_t> data) {
  auto s = state_;
  auto r = runOnWorker(s, [s, data]() -> awaitable<size_t> {
    co_await s->stream->Write(data);
    co_return data.size();
  });
  if (!r) return Fail(r.error());
  return {};
}

void BlockingConn::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(state_->mu);
  state_->deadline = deadline;
}

void BlockingConn::Close() {
  auto s = state_;
  {
    std::lock_guard lock(s->mu);
    if (s->closed && !s->stream && !s->session) return;
    s->closed = true;
  }
  bool posted = s->runtime->Post([s] {
    if (s->stream) s->stream->Close();
    s->stream.reset();
    s->session.reset();
  });
  if (!posted) {
    // The runtime stopped (its threads are gone): nothing runs concurrently.
    s->runtime->Stop();
    s->stream.reset();
    s->session.reset();
  }
}

Result<std::unique_ptr<BlockingConn>> Instance::DialTCP(const std::string& host, uint16_t port,
                                                std::chrono::milliseconds timeout) {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mu);
    if (!e.started || e.closed) return Fail(Error("dial: the instance is not running"));
  }
  auto state = std::make_shared<BlockingConn::State>();
  state->runtime = e.runtime;
  Destination d{Address::FromHost(host), port, Network::kTcp};
  Outbound* out = e.outbounds[0].get();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  Worker& w = e.runtime->At(0);
  bool posted = e.runtime->Post([&w, out, d, state, promise, abandoned] {
    asio::co_spawn(
        w.Context(),
        [out, d, state, &w]() -> awaitable<size_t> {
          auto stream = co_await out->DialStream(d);
          Stream* raw = stream.get();
          state->session = std::make_unique<Worker::Session>(w, [raw] { raw->Close(); });
          state->stream = std::move(stream);
          co_return 0;
        },
        [promise, state, abandoned](std::exception_ptr ex, size_t) {
          if (abandoned->load()) {
            if (state->stream) state->stream->Close();
            state->stream.reset();
            state->session.reset();
            return;
          }
          if (!ex) return promise->set_value({});
          try {
            std::rethrow_exception(ex);
          } catch (const std::exception& err) {
            promise->set_value(Fail(Error(describe(err))));
          }
        });
  });
  if (!posted) return Fail(Error("dial: the instance is not running"));
  promise.reset();  // the dial holds it alone, so that abandoning it breaks it
  if (future.wait_for(timeout) != std::future_status::ready) {
    abandoned->store(true);
    return Fail(Error(Sprintf("dial %s: timeout", d.ToString())).WithKind("timeout"));
  }
  auto r = outcome(future);
  if (!r) return Fail(Error(Sprintf("dial %s: %s", d.ToString(), r.error().Text())));
  return std::unique_ptr<BlockingConn>(new BlockingConn(state));
}

}  // namespace orlix::engine
