/*
 * Serves one SOCKS 5 client connection. ServeSocks negotiates under a deadline, then hands the
 * socket to the dispatcher for CONNECT, or opens a relay socket and keeps an Association for as
 * long as the control connection lasts. In an Association, Run sorts client datagrams into flows
 * by destination, `send` opens a flow's outbound and drains its queue, and `receive` carries the
 * answers back. Their shared state has no lock, so the executor must run these handlers one at a
 * time; the timer side alone goes through a mutex.
 */
#include <boost/asio/write.hpp>
#include <map>
#include <mutex>

#include "engine/core/deadline.h"
#include "engine/inbound/inbound.h"
#include "engine/inbound/socks_codec.h"
#include "engine/inbound/udp_flow.h"

namespace orlix::engine {
namespace {

// Counted per association. At the limit, datagrams to new destinations are dropped while existing
// flows carry on.
constexpr size_t kMaxUdpFlows = 64;
// Datagrams waiting for their flow's outbound; later ones are dropped.
constexpr size_t kUdpQueue = 64;

// Reads until `parse` accepts or rejects; the bytes it took are removed.
template <class Parser>
awaitable<socks::Parse> readMessage(tcp::socket& s, std::vector<uint8_t>& buf, Parser parse) {
  while (true) {
    size_t used = 0;
    // Parsing comes before reading because a client may send several messages at once; waiting for
    // more bytes first could then stall on a message already in `buf`.
    socks::Parse p = parse(std::span<const uint8_t>(buf), used);
    if (p == socks::Parse::kOk) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
      co_return p;
    }
    // The longest message, the credentials, takes 3 + 255 + 255 = 513 bytes, so a larger
    // unfinished buffer cannot become valid.
    if (p == socks::Parse::kBad || buf.size() > 1024) co_return socks::Parse::kBad;
    uint8_t chunk[512];
    // Throws when the client closes or the deadline closes the socket; ServeSocks catches it.
    size_t n = co_await s.async_read_some(asio::buffer(chunk), use_awaitable);
    buf.insert(buf.end(), chunk, chunk + n);
  }
}

// `conn` stays null until the outbound is open, and datagrams gather in `queue` meanwhile. `last`
// moves with traffic in both directions and decides when the flow is idle.
struct UdpFlow {
  explicit UdpFlow(const asio::any_io_executor& ex) : queue(ex) {}
  std::string key;
  Destination destination;
  std::unique_ptr<PacketConn> conn;
  UdpFlowQueue queue;
  SysTime last;
};

// One UDP association: datagrams from the client are sent on through a flow
// per destination; answers come back with the SOCKS header in front. A flow
// idle for kUdpIdleTimeout ends; the association ends with its control
// connection.
struct Association : std::enable_shared_from_this<Association> {
  Association(udp::socket s, const InboundConfig& in, Dispatcher& d, Clock& c, boost::asio::ip::address client)
      : socket(std::move(s)), inbound(in), dispatcher(d), clock(c), client_ip(client) {}

  // The idle check is a timer of the clock, which may fire on a thread of
  // its own: it reaches the association's executor only while `alive`.
  struct Sweep {
    std::mutex mu;
    bool alive = true;
    std::shared_ptr<Timer> timer;
  };

  udp::socket socket;
  // The config, the dispatcher and the clock are held by reference and must outlive the
  // association, which its coroutines can keep alive after ServeSocks returns.
  const InboundConfig& inbound;
  Dispatcher& dispatcher;
  Clock& clock;
  boost::asio::ip::address client_ip;
  // The latest endpoint that sent an accepted datagram. Answers go there, so the client may change
  // its port but not its address.
  udp::endpoint client;
  std::map<std::string, std::shared_ptr<UdpFlow>> flows;
  // Shared with the timer callback, which can then still lock the mutex when the association
  // itself is gone.
  std::shared_ptr<Sweep> sweep = std::make_shared<Sweep>();
  bool sweeping = false;
  bool closed = false;

  // Can run more than once, from the worker's session and at the end of ServeSocks; a second call
  // finds no timer and no flows.
  void Close() {
    closed = true;
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard lock(sweep->mu);
      sweep->alive = false;
      // Moved out so that Stop runs without the mutex, which the timer callback takes too.
      timer = std::move(sweep->timer);
    }
    if (timer) timer->Stop();
    boost::system::error_code ec;
    socket.close(ec);
    // A copy, because end() erases from `flows` and would invalidate the iterator of this loop.
    auto all = flows;
    for (auto& [key, f] : all) end(f);
  }

  // Reached from Close, the sweep, `send` and `receive`, often more than once for the same flow,
  // so the repeated calls must do nothing.
  void end(const std::shared_ptr<UdpFlow>& f) {
    if (!f->queue.closed) {
      f->queue.Close();
      if (f->conn) f->conn->Close();
    }
    auto it = flows.find(f->key);
    // The key may already belong to a newer flow: one goes idle and is removed, the client writes
    // to that destination again, and then the old coroutine finishes. Comparing the pointers keeps
    // the new flow in the map.
    if (it != flows.end() && it->second == f) flows.erase(it);
  }

  // Arms the clock for the first flow due to go idle.
  void armSweep() {
    // `sweeping` keeps it to one pending timer.
    if (sweeping || closed || flows.empty()) return;
    SysTime due = SysTime::max();
    for (auto& [key, f] : flows) due = std::min(due, f->last + kUdpIdleTimeout);
    sweeping = true;
    // A weak pointer, so a pending timer does not keep a finished association alive.
    std::weak_ptr<Association> weak = shared_from_this();
    auto timer = clock.After(std::max(due - clock.Now(), SysTime::duration::zero()),
                             [s = sweep, weak, ex = socket.get_executor()] {
                               std::lock_guard lock(s->mu);
                               if (!s->alive) return;
                               asio::post(ex, [weak] {
                                 if (auto self = weak.lock()) self->onSweep();
                               });
                             });
    std::lock_guard lock(sweep->mu);
    sweep->timer = std::move(timer);
  }

  // Traffic may have moved `last` since the timer was set. With a timeout T, a flow armed at 0 and
  // used at 0.8 T is 0.2 T idle when the timer fires; it stays, and the next sweep is due at 1.8
  // T.
  void onSweep() {
    sweeping = false;
    if (closed) return;
    SysTime now = clock.Now();
    // Collected first, since end() changes the map being walked.
    std::vector<std::shared_ptr<UdpFlow>> idle;
    for (auto& [key, f] : flows)
      if (now - f->last >= kUdpIdleTimeout) idle.push_back(f);
    for (auto& f : idle) end(f);
    armSweep();
  }

  awaitable<void> send(std::shared_ptr<UdpFlow> f, udp::endpoint sender) {
    // Holds the association until the coroutine ends, across its suspensions.
    auto self = shared_from_this();
    try {
      auto conn = co_await OpenUdpFlow(dispatcher, inbound, sender, f->destination, f->queue);
      // The flow may have ended while the outbound was opening. At that time end() had no
      // connection to close, so it is closed here.
      if (f->queue.closed) conn->Close();
      else f->conn = std::move(conn);
      if (f->conn) {
        // Started once `conn` is set, because `receive` uses it without a check.
        asio::co_spawn(socket.get_executor(), receive(f), asio::detached);
        co_await SendQueued(f->queue, *f->conn, f->destination);
      }
    } catch (const std::exception&) {
    }
    end(f);
  }

  awaitable<void> receive(std::shared_ptr<UdpFlow> f) {
    auto self = shared_from_this();
    // Large enough for the biggest UDP datagram, so none is cut short.
    std::vector<uint8_t> buf(64 * 1024);
    std::vector<uint8_t> out;
    try {
      while (!f->queue.closed) {
        Destination from;
        size_t n = co_await f->conn->ReceiveFrom(buf, from);
        f->last = clock.Now();
        out.clear();
        // Carries the address the answer came from, which can differ from the flow's destination.
        socks::AppendUdpHeader(out, from);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        co_await socket.async_send_to(asio::buffer(out), client, use_awaitable);
      }
    } catch (const std::exception&) {
    }
    end(f);
  }

  awaitable<void> Run() {
    auto self = shared_from_this();
    std::vector<uint8_t> buf(64 * 1024);
    try {
      while (!closed) {
        udp::endpoint sender;
        size_t n = co_await socket.async_receive_from(asio::buffer(buf), sender, use_awaitable);
        // Only the client that asked for the association may use it.
        auto ip = sender.address();
        // A dual-stack socket reports an IPv4 client as ::ffff:a.b.c.d. ServeSocks reduces
        // client_ip in the same way, and without this the comparison would drop the client's own
        // datagrams.
        if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
        if (ip != client_ip) continue;
        client = sender;
        socks::UdpDatagram d;
        if (socks::ParseUdpDatagram(std::span<const uint8_t>(buf.data(), n), d) != socks::Parse::kOk) continue;
        std::string key = d.destination.ToString();
        auto it = flows.find(key);
        bool fresh = it == flows.end();
        if (fresh) {
          if (flows.size() >= kMaxUdpFlows) continue;
          auto f = std::make_shared<UdpFlow>(socket.get_executor());
          f->key = key;
          f->destination = d.destination;
          it = flows.emplace(key, f).first;
          asio::co_spawn(socket.get_executor(), send(f, sender), asio::detached);
        }
        UdpFlow& f = *it->second;
        // Must come before armSweep: the `last` of a new flow is still at its initial value, and
        // the sweep would be due at once.
        f.last = clock.Now();
        if (fresh) armSweep();
        f.queue.Push(std::span<const uint8_t>(buf.data() + d.payload_offset, n - d.payload_offset), kUdpQueue);
      }
    } catch (const std::exception&) {
    }
  }
};

}  // namespace

awaitable<void> ServeSocks(Worker& worker, tcp::socket socket, const InboundConfig& config, Dispatcher& dispatcher,
                           Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  Worker::Session session(worker, [&socket] {
    boost::system::error_code ec;
    socket.close(ec);
  });
  boost::system::error_code ec;
  tcp::endpoint client = socket.remote_endpoint(ec);
  if (ec) co_return;
  std::vector<uint8_t> buf;
  socks::Request request;
  try {
    // Lives as long as the try block, so the time limit covers the handshake and not the relaying.
    // When it fires, the closed socket makes the pending read or write throw.
    Deadline deadline(ex, kHandshakeTimeout, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    socks::Greeting greeting;
    if (co_await readMessage(socket, buf, [&](auto in, size_t& used) { return socks::ParseGreeting(in, greeting, used); }) !=
        socks::Parse::kOk)
      co_return;
    // Configured accounts make the password mandatory: a client offering just "no authentication"
    // is then answered with 0xff and dropped.
    bool need_password = !config.accounts.empty();
    uint8_t method = need_password ? socks::kMethodPassword : socks::kMethodNone;
    bool offered = std::find(greeting.methods.begin(), greeting.methods.end(), method) != greeting.methods.end();
    uint8_t choice[2] = {5, offered ? method : socks::kMethodNoAcceptable};
    co_await asio::async_write(socket, asio::buffer(choice), use_awaitable);
    if (!offered) co_return;
    if (need_password) {
      socks::Credentials cred;
      if (co_await readMessage(socket, buf, [&](auto in, size_t& used) { return socks::ParseCredentials(in, cred, used); }) !=
          socks::Parse::kOk)
        co_return;
      // User and password must match within the same account.
      bool ok = std::any_of(config.accounts.begin(), config.accounts.end(),
                            [&](const Account& a) { return a.user == cred.user && a.pass == cred.pass; });
      uint8_t status[2] = {1, static_cast<uint8_t>(ok ? 0 : 1)};
      co_await asio::async_write(socket, asio::buffer(status), use_awaitable);
      if (!ok) co_return;
    }
    auto p = co_await readMessage(socket, buf, [&](auto in, size_t& used) { return socks::ParseRequest(in, request, used); });
    if (p != socks::Parse::kOk) {
      // The one parse failure that gets a reply; other malformed requests just end the connection.
      if (request.bad_address_type) {
        auto reply = socks::EncodeReply(socks::kReplyAddressNotSupported, {}, 0);
        co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
      }
      co_return;
    }
    if (request.command == socks::kCmdUdpAssociate && !config.udp) {
      auto reply = socks::EncodeReply(socks::kReplyCommandNotSupported, {}, 0);
      co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
      co_return;
    }
    if (request.command != socks::kCmdConnect && request.command != socks::kCmdUdpAssociate) {
      auto reply = socks::EncodeReply(socks::kReplyCommandNotSupported, {}, 0);
      co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
      co_return;
    }
  } catch (const std::exception&) {
    co_return;
  }

  if (request.command == socks::kCmdConnect) {
    // Read before the socket is moved into the stream.
    tcp::endpoint local = socket.local_endpoint(ec);
    // Success is reported before the dispatcher is asked to relay, so it does not tell the client
    // that the destination was reached.
    auto reply = socks::EncodeReply(socks::kReplySucceeded, local.address(), local.port());
    try {
      co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    auto stream = std::make_unique<TcpStream>(std::move(socket));
    // `buf` holds anything the client pipelined after its request.
    co_await dispatcher.RelayStream(worker, config, client, local, std::move(stream), request.destination,
                                    std::move(buf));
    co_return;
  }

  // UDP ASSOCIATE: the relay lives as long as this control connection.
  auto client_ip = client.address();
  if (client_ip.is_v6() && client_ip.to_v6().is_v4_mapped())
    client_ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, client_ip.to_v6());
  udp::socket relay(ex);
  tcp::endpoint local = socket.local_endpoint(ec);
  // The relay binds to the address the client reached this server on, with port 0 for a free port.
  // The reply has to name an address the client can send to, and the socket family must match it.
  relay.open(local.address().is_v6() ? udp::v6() : udp::v4(), ec);
  if (!ec) relay.bind(udp::endpoint(local.address(), 0), ec);
  if (ec) {
    auto reply = socks::EncodeReply(socks::kReplyFailure, {}, 0);
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(reply), ignored);
    co_return;
  }
  auto bound = relay.local_endpoint(ec);
  auto association = std::make_shared<Association>(std::move(relay), config, dispatcher, clock, client_ip);
  Worker::Session udp_session(worker, [association] { association->Close(); });
  // The relay socket is already bound, so datagrams sent right after this reply wait in it until
  // Run starts reading.
  auto reply = socks::EncodeReply(socks::kReplySucceeded, bound.address(), bound.port());
  try {
    co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
  } catch (const std::exception&) {
    association->Close();
    co_return;
  }
  asio::co_spawn(ex, association->Run(), asio::detached);
  // Bytes on the control connection are discarded. Reading is how its end is noticed: the read
  // throws and leaves the loop.
  uint8_t sink[256];
  try {
    while (true) co_await socket.async_read_some(asio::buffer(sink), use_awaitable);
  } catch (const std::exception&) {
  }
  // Run holds its own reference and may be waiting for a datagram; closing the relay socket ends
  // that wait and lets the association go.
  association->Close();
}

}  // namespace orlix::engine
