/*
 * Builds an instance from a Config, runs it and lets other threads dial through it. Create wires
 * the parts together, Start binds the listeners and starts the workers, and Close stops the
 * workers before it releases what they use; the flags in Engine steer these calls and DialTCP.
 * DialTCP, Read and Write turn blocking calls into coroutines: each posts its work to worker 0 and
 * waits on a future that the work fulfils or, when abandoned, breaks.
 */
#include "engine/instance.h"

#include <algorithm>
#include <future>
#include <thread>

#include "common/clock.h"
#include "common/format.h"
#include "common/net/tls_trust.h"
#include "engine/dispatcher.h"
#include "engine/dns/resolver.h"
#include "engine/log/error_log.h"
#include "engine/outbound/outbounds.h"
#include "engine/protocols/protocols.h"
#include "engine/router/router.h"
#include "engine/runtime/runtime.h"
#include "engine/stats/counters.h"
#include "engine/tun/tun_inbound.h"

namespace orlix::engine {
namespace {

size_t workerCount() {
  // Half the hardware threads, kept between 1 and 4: 1 thread gives 1 worker, 6 give 3 and 16 give
  // 4. A count of 0 means unknown and gives 2.
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n == 0 ? 2 : n / 2, 1, 4);
}

}  // namespace

// The instance's parts and their lifecycle; the data path between them is
// the dispatcher's.
struct Engine {
  Config config;
  RealClock real_clock;  // when the program gives the instance no clock
  ErrorLog log;
  ErrorLog access;
  Counters stats;
  std::unique_ptr<Resolver> resolver;
  std::unique_ptr<RoutingDispatcher> dispatcher;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // per inbound, on worker 0
  std::vector<uint16_t> ports;
  std::mutex mu;  // guards started/closed
  bool started = false;
  bool closed = false;
  std::vector<std::unique_ptr<tun::TunInbound>> tuns;
  // Last, so it goes first: coroutines still parked in its io_contexts are
  // destroyed while the dispatcher and resolver they use still exist.
  // Close has already ended the acceptors and TUN inbounds bound to them.
  std::shared_ptr<Runtime> runtime;
};

Instance::Instance(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

Instance::~Instance() { (void)Close(); }

// Builds the parts in the order they depend on each other and opens no TCP listener yet. On a
// failure the unique_ptr frees what exists so far and the caller gets only the error.
Result<std::unique_ptr<Instance>> Instance::Create(const Config& config, const InstanceOptions& options) {
  auto e = std::make_unique<Engine>();
  e->config = config;
  // DialTCP takes the dispatcher's first outbound without a check of its own.
  if (config.outbounds.empty()) return Fail(Error("outbounds: at least one outbound is needed"));
  if (auto r = e->log.Open(config.log.error_path, config.log.level); !r) return Fail(r.error());
  if (auto r = e->access.Open(config.log.access_path, LogLevel::kInfo); !r) return Fail(r.error());
  Clock& clock = options.clock ? *options.clock : e->real_clock;

  // Moving `e` into the Instance later leaves the Engine at the same address, so this pointer
  // stays valid.
  Engine* raw = e.get();
  // The resolver's queries go out through the dispatcher, which exists by
  // the time the instance serves.
  e->resolver = std::make_unique<Resolver>(
      config.dns, [raw](const Destination& d) { return raw->dispatcher->OpenResolverPacket(d); }, clock);

  bool count_up = config.stats && config.stats_uplink;
  bool count_down = config.stats && config.stats_downlink;
  std::vector<std::string> tags;
  net::SystemRoots own_roots;  // read on first use, for all the outbounds, when the options give none
  const net::SystemRoots* roots = options.tls_roots ? options.tls_roots.get() : &own_roots;
  std::vector<CountedOutbound> outbounds;
  for (const auto& o : config.outbounds) {
    CountedOutbound out;
    if (o.protocol == "freedom") {
      out.outbound = NewFreedom(o, *e->resolver);
    } else if (o.protocol == "blackhole") {
      out.outbound = NewBlackhole(o);
    } else if (o.protocol == "dns") {
      out.outbound = NewDnsOutbound(o, *e->resolver);
      out.answers_dns = true;
    } else {
      auto created = protocols::CreateServer(*o.server, o.tag, Dialer(o.interface), roots);
      if (!created) return Fail(created.error());
      out.outbound = std::move(*created);
    }
    // Counter names are made from the tag, so an untagged outbound gets no counters. Its empty tag
    // still goes into `tags`, which keeps that list in step with `outbounds`.
    if (!o.tag.empty()) {
      if (count_up) out.counters.uplink = e->stats.Make(Counters::UplinkName(o.tag));
      if (count_down) out.counters.downlink = e->stats.Make(Counters::DownlinkName(o.tag));
    }
    outbounds.push_back(std::move(out));
    tags.push_back(o.tag);
  }
  std::optional<Router> router;
  if (!config.routing.rules.empty()) {
    auto created = Router::Create(config.routing, tags, options.asset_dir);
    if (!created) return Fail(Error("routing: " + created.error().Text()));
    router = std::move(*created);
  }
  // Without inbounds one worker is enough, as DialTCP puts its work on worker 0 alone.
  e->runtime = std::make_shared<Runtime>(config.inbounds.empty() ? 1 : workerCount());
  e->dispatcher = std::make_unique<RoutingDispatcher>(std::move(outbounds), std::move(router), *e->resolver,
                                                      *e->runtime, e->log, e->access, clock);
  for (const auto& in : e->config.inbounds) {
    if (in.protocol != "tun") continue;
    auto t = tun::TunInbound::Create(in, *e->dispatcher, e->runtime->At(0), clock, options.tun_driver);
    if (!t) return Fail(t.error());
    e->tuns.push_back(std::move(*t));
  }
  return std::unique_ptr<Instance>(new Instance(std::move(e)));
}

// Holds the lock throughout, so Close waits for a Start in progress; a repeated Start succeeds
// without doing anything. The TCP listeners are all bound before the workers start, so a port that
// cannot be bound fails the call before any connection is handled.
Result<void> Instance::Start() {
  Engine& e = *engine_;
  std::lock_guard lock(e.mu);
  if (e.closed) return Fail(Error("start: the instance is closed"));
  if (e.started) return {};
  Worker& home = e.runtime->At(0);
  for (const auto& in : e.config.inbounds) {
    if (in.protocol == "tun") {
      // A null acceptor and port 0 keep both lists in step with config.inbounds, which Start and
      // ListeningPort index by the same number.
      e.acceptors.push_back(nullptr);
      e.ports.push_back(0);
      continue;
    }
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(in.listen, ec);
    tcp::endpoint endpoint(ip, in.port);
    auto acceptor = std::make_unique<tcp::acceptor>(home.Context());
    acceptor->open(endpoint.protocol(), ec);
    // From open on, each step runs only while `ec` is clear, so the message tells of the first one
    // that failed.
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
  // The coroutines refer to the acceptors in this list, so none may be freed until the runtime has
  // stopped.
  for (size_t i = 0; i < e.acceptors.size(); ++i)
    if (e.acceptors[i])
      asio::co_spawn(home.Context(), e.dispatcher->Accept(*e.acceptors[i], e.config.inbounds[i]), asio::detached);
  e.started = true;
  return {};
}

// A second call returns at once, even while the first is still stopping the workers.
Result<void> Instance::Close() {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mu);
    if (e.closed) return {};
    e.closed = true;
  }
  // The lock is released by now, so calls that check `closed` fail at once instead of waiting.
  // Stopping comes before the clears because worker coroutines use the acceptors and TUN inbounds.
  e.runtime->Stop();
  e.acceptors.clear();
  e.tuns.clear();
  return {};
}

std::optional<uint64_t> Instance::Counter(std::string_view name) const { return engine_->stats.Value(name); }

// Gives the port of the first inbound with this tag; 0 stands for an unknown tag, a TUN inbound or
// an instance not yet started.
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
  // Shared, so that the connection's Close can still post or clean up after the Instance is gone.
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
    // Read once per operation: a later SetDeadline affects the next one, not this one.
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
        promise->set_value(Fail(Error(FlowErrorText(e))));
      }
    });
  });
  if (!posted) return Fail(Error("connection closed: the instance is closed"));
  promise.reset();  // the operation holds it alone, so that abandoning it breaks it
  // A broken promise also makes the future ready, and outcome turns it into an error. With the
  // default deadline the wait has no practical bound.
  if (future.wait_until(deadline) == std::future_status::ready) return outcome(future);
  s->runtime->Post([s] {
    if (s->stream) s->stream->Close();
  });
  // The operation still refers to the caller's buffer, so it gets up to 5 s to end before the call
  // returns.
  future.wait_for(std::chrono::seconds(5));
  {
    std::lock_guard lock(s->mu);
    // A time-out is final: later reads and writes fail with "connection closed".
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
    // A time-out sets `closed` but leaves the stream and session in place, so the flag alone does
    // not show that nothing is left to release.
    if (s->closed && !s->stream && !s->session) return;
    s->closed = true;
  }
  // The release happens on the worker and is not waited for; the captured state lives until it has
  // run.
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

// Dials through the first outbound without asking the router. The stream and its session are
// stored in the shared state on worker 0.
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
  Outbound* out = &e.dispatcher->First();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  Worker& w = e.runtime->At(0);
  bool posted = e.runtime->Post([&w, out, d, state, promise, abandoned] {
    asio::co_spawn(
        w.Context(),
        [out, d, state, &w]() -> awaitable<size_t> {
          auto stream = co_await out->DialStream(d);
          // Moving the unique_ptr into the state leaves the stream at the same address, so the
          // session's callback can keep this pointer while the state holds the stream.
          Stream* raw = stream.get();
          state->session = std::make_unique<Worker::Session>(w, [raw] { raw->Close(); });
          state->stream = std::move(stream);
          co_return 0;
        },
        [promise, state, abandoned](std::exception_ptr ex, size_t) {
          // The caller timed out and makes no BlockingConn for this state, so a stream that still
          // arrived is closed here, on the worker.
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
            promise->set_value(Fail(Error(FlowErrorText(err))));
          }
        });
  });
  if (!posted) return Fail(Error("dial: the instance is not running"));
  promise.reset();  // the dial holds it alone, so that abandoning it breaks it
  if (future.wait_for(timeout) != std::future_status::ready) {
    // The dial is not cancelled: it runs on, and its completion handler sees the flag and releases
    // what it made.
    abandoned->store(true);
    return Fail(Error(Sprintf("dial %s: timeout", d.ToString())).WithKind("timeout"));
  }
  auto r = outcome(future);
  if (!r) return Fail(Error(Sprintf("dial %s: %s", d.ToString(), r.error().Text())));
  return std::unique_ptr<BlockingConn>(new BlockingConn(state));
}

}  // namespace orlix::engine
