/*
 * Moves packets between a TUN device and a userspace TCP/IP stack, and passes the connections and
 * datagrams the stack finds to the dispatcher. A read loop feeds the stack, which calls back for
 * each new TCP flow, UDP datagram and outgoing packet. Packets sent during a batch of input wait
 * until its end; others go straight to the device. Each UDP flow has a coroutine for sending and
 * one for receiving, and a timer ends idle flows. Creation opens the device and the stack, and
 * starting spawns the loop; closing ends them all.
 */
#include "engine/tun/tun_inbound.h"

#include <cstring>
#include <map>
#include <optional>

#include "engine/inbound/udp_flow.h"
#include "engine/tun/device.h"
#include "engine/tun/netstack.h"
#include "engine/tun/output_batch.h"
#include "lwip/pbuf.h"

namespace orlix::engine::tun {
namespace {

constexpr std::chrono::seconds kSweepInterval{1};
// Packets taken from the device per wake-up before the relays run.
constexpr int kBatch = 64;

// Shared by the map and the flow's coroutines, so it stays alive after leaving the map while one
// of them still runs. The connection is null until the outbound is open.
struct UdpFlow {
  explicit UdpFlow(const asio::any_io_executor& ex) : queue(ex) {}
  udp::endpoint client;
  udp::endpoint destination;
  std::unique_ptr<PacketConn> conn;
  UdpFlowQueue queue;
  SysTime last;
};

}  // namespace

// The stack's handlers, the timer and the coroutines use this through a raw pointer, so it must
// outlive them.
struct TunInbound::State {
  State(const InboundConfig& c, Dispatcher& d, Worker& w, Clock& cl, TunSettings s)
      : config(c), dispatcher(d), worker(w), clock(cl), settings(s), sweep(w.Executor()) {}

  InboundConfig config;
  Dispatcher& dispatcher;
  Worker& worker;
  Clock& clock;
  TunSettings settings;
  std::unique_ptr<Device> device;
  std::optional<Error> device_error;
  std::unique_ptr<NetStack> stack;
  OutputBatch output;
  bool batching = false;  // taking in packets from the device: output waits in `output`
  // Keyed by client and destination: one client socket talking to two destinations has two flows.
  std::map<std::pair<udp::endpoint, udp::endpoint>, std::shared_ptr<UdpFlow>> flows;
  asio::steady_timer sweep;
  bool sweeping = false;
  bool started = false;
  bool closed = false;

  awaitable<void> run() {
    Worker::Session session(worker, [this] { close(); });
    stack->Start();
    const size_t capacity = device->MaxPacketSize();
    // Packets are read straight into a buffer lwIP can go on to use; a
    // small one is moved into a buffer of its size instead, so that what
    // waits in a connection's queue takes about the memory its window counts.
    pbuf* buffer = nullptr;
    while (!closed) {
      if (!buffer && !(buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(capacity), PBUF_RAM))) break;
      size_t n = 0;
      try {
        n = co_await device->ReadPacket(payload(buffer));
      } catch (const std::exception&) {
        break;
      }
      batching = true;
      // The first packet was awaited; up to 64 more are taken without waiting, until a read gives
      // 0. The limit gives the relays their turn under steady load.
      for (int more = 0; n > 0 && !closed; ++more) {
        input(buffer, n, capacity);
        if (more == kBatch || (!buffer && !(buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(capacity), PBUF_RAM)))) break;
        n = device->TryReadPacket(payload(buffer));
      }
      // Cleared on each way out of the loop above; otherwise packets sent between batches would
      // wait for the next one.
      batching = false;
      output.Flush([this](std::span<const uint8_t> packet) { device->WritePacket(packet); });
    }
    // Null when the stack took the last buffer, which is then no longer ours to free.
    if (buffer) pbuf_free(buffer);
    close();
  }

  static std::span<uint8_t> payload(pbuf* p) { return {static_cast<uint8_t*>(p->payload), p->len}; }

  // Hands the packet in `buffer` to the stack, taking the buffer when the
  // packet fills at least half of it.
  void input(pbuf*& buffer, size_t n, size_t capacity) {
    if (closed) return;
    // With a capacity of 1500, a packet of 750 bytes is handed over in place, while one of 749 is
    // copied.
    if (n * 2 >= capacity) {
      pbuf_realloc(buffer, static_cast<u16_t>(n));
      // The exchange leaves the caller's pointer null, which tells the loop to allocate a new
      // buffer.
      stack->Input(std::exchange(buffer, nullptr));
      return;
    }
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(n), PBUF_RAM);
    // Out of memory: this packet is dropped, and the caller keeps its buffer for the next read.
    if (!p) return;
    std::memcpy(p->payload, buffer->payload, n);
    stack->Input(p);
  }

  void close() {
    if (closed) return;
    // Set before anything is torn down, so that a call arriving meanwhile finds the inbound
    // closed.
    closed = true;
    if (device) device->Close();
    stack->Shutdown();
    sweep.cancel();
    // A copy, since end erases from the map.
    auto all = flows;
    for (auto& [key, f] : all) end(f);
  }

  void onTcp(std::unique_ptr<TcpFlow> flow, tcp::endpoint client, tcp::endpoint destination) {
    Destination d{Address::FromIp(destination.address()), destination.port(), Network::kTcp};
    asio::co_spawn(worker.Context(), dispatcher.RelayStream(worker, config, client, destination, std::move(flow), d, {}),
                   asio::detached);
  }

  void onUdp(const udp::endpoint& client, const udp::endpoint& destination, std::span<const uint8_t> payload) {
    if (closed) return;
    auto& f = flows[{client, destination}];
    if (!f) {
      f = std::make_shared<UdpFlow>(worker.Executor());
      f->client = client;
      f->destination = destination;
      asio::co_spawn(worker.Context(), send(f), asio::detached);
      armSweep();
    }
    f->last = clock.Now();
    // Datagrams queue up here while the outbound is still opening; send takes them from there.
    f->queue.Push(payload, settings.udp_queue);
  }

  awaitable<void> send(std::shared_ptr<UdpFlow> f) {
    Destination d{Address::FromIp(f->destination.address()), f->destination.port(), Network::kUdp};
    try {
      auto conn = co_await OpenUdpFlow(dispatcher, config, f->client, d, f->queue);
      // The flow may have ended while the outbound was opening. It had no connection to close
      // then, so the new one is closed here.
      if (!f->queue.closed) {
        f->conn = std::move(conn);
        asio::co_spawn(worker.Context(), receive(f), asio::detached);
        co_await SendQueued(f->queue, *f->conn, d);
      } else {
        conn->Close();
      }
    } catch (const std::exception&) {
    }
    end(f);
  }

  awaitable<void> receive(std::shared_ptr<UdpFlow> f) {
    auto buffer = worker.Buffers().Get();
    try {
      while (!f->queue.closed) {
        Destination from;
        size_t n = co_await f->conn->ReceiveFrom({buffer.get(), BufferPool::kBufferSize}, from);
        // Replies count as activity too, so a flow that just receives is not swept.
        f->last = clock.Now();
        // Replies appear to come from whoever sent them, as through a NAT.
        udp::endpoint source = f->destination;
        // The sender's address is used if it is an IP of the client's family with a port;
        // otherwise the reply carries the address the client wrote to.
        if (!from.address.IsDomain() && from.port != 0 && from.address.ip.is_v6() == f->client.address().is_v6())
          source = udp::endpoint(from.address.ip, from.port);
        stack->SendUdp(source, f->client, {buffer.get(), n});
      }
    } catch (const std::exception&) {
    }
    // Reached after an exception too, so the buffer goes back to the pool either way.
    worker.Buffers().Put(std::move(buffer));
    end(f);
  }

  // May run several times for one flow, as both coroutines, the sweep and close call it; the
  // queue's closed flag guards the first part.
  void end(const std::shared_ptr<UdpFlow>& f) {
    if (!f->queue.closed) {
      f->queue.Close();
      if (f->conn) f->conn->Close();
    }
    // A new flow may have taken the same key since, so the entry is erased only if it is still
    // this flow.
    auto it = flows.find({f->client, f->destination});
    if (it != flows.end() && it->second == f) flows.erase(it);
  }

  void armSweep() {
    if (sweeping || closed) return;
    sweeping = true;
    sweep.expires_after(kSweepInterval);
    sweep.async_wait([this](const boost::system::error_code& ec) {
      sweeping = false;
      if (ec || closed) return;
      SysTime now = clock.Now();
      // Gathered first, because end would erase from the map during the walk.
      std::vector<std::shared_ptr<UdpFlow>> idle;
      for (auto& [key, f] : flows)
        if (now - f->last >= settings.udp_idle) idle.push_back(f);
      for (auto& f : idle) end(f);
      // The timer rests once no flow is left; the next new flow arms it again.
      if (!flows.empty()) armSweep();
    });
  }
};

TunInbound::TunInbound(std::unique_ptr<State> state) : state_(std::move(state)) {}

TunInbound::~TunInbound() = default;

Result<std::unique_ptr<TunInbound>> TunInbound::Create(const InboundConfig& config, Dispatcher& dispatcher, Worker& worker,
                                                       Clock& clock, const std::shared_ptr<Driver>& driver,
                                                       TunSettings settings) {
  auto s = std::make_unique<State>(config, dispatcher, worker, clock, settings);
  auto device = (driver ? driver : std::make_shared<Driver>())->Open(worker.Executor(), config.tun_name, config.tun_mtu);
  if (device) {
    s->device = std::move(*device);
  } else {
    if (FindKind(device.error()) == kSessionHeldKind) return Fail(device.error());
    // Creation goes on without a device, and Start returns this error.
    s->device_error = device.error();
  }
  // The state lives on the heap, so this pointer stays valid when its owner moves into the
  // TunInbound below.
  State* raw = s.get();
  NetStack::Handlers handlers{
      [raw](std::unique_ptr<TcpFlow> flow, tcp::endpoint client, tcp::endpoint destination) {
        raw->onTcp(std::move(flow), client, destination);
      },
      [raw](const udp::endpoint& client, const udp::endpoint& destination, std::span<const uint8_t> payload) {
        raw->onUdp(client, destination, payload);
      },
      [raw](std::span<const uint8_t> packet) {
        if (raw->batching)
          raw->output.Add(packet);
        else if (raw->device)
          raw->device->WritePacket(packet);
      }};
  auto stack = NetStack::Create(worker.Executor(), config.tun_mtu, std::move(handlers),
                                s->device && s->device->TakesLargeSegments());
  if (!stack) return Fail(stack.error());
  s->stack = std::move(*stack);
  return std::unique_ptr<TunInbound>(new TunInbound(std::move(s)));
}

Result<void> TunInbound::Start() {
  State& s = *state_;
  if (s.device_error) return Fail(*s.device_error);
  if (s.started) return {};
  s.started = true;
  asio::co_spawn(s.worker.Context(), s.run(), asio::detached);
  return {};
}

}  // namespace orlix::engine::tun
