#include "service/tgws/proxy.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/crypto/encoding.h"
#include "common/format.h"
#include "common/log.h"
#include "common/net/tls_trust.h"
#include "engine/core/deadline.h"
#include "service/tgws/asio.h"
#include "service/tgws/pipe.h"
#include "service/tgws/splitter.h"
#include "service/tgws/ws.h"

namespace orlix::tgws {

namespace {

constexpr auto kAwait = asio::use_awaitable;
constexpr std::chrono::seconds kFirstPacketTimeout{10};
constexpr std::chrono::seconds kDirectTimeout{10};
constexpr size_t kChunk = 64 * 1024;
// The WebSocket bridge reads its client in larger pieces: fewer reads, and
// larger batches of frames for TLS, when the client sends fast.
constexpr size_t kClientRead = 256 * 1024;
constexpr int kPortTries = 30;
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr std::chrono::milliseconds kDrainPoll{1};
constexpr const char* kAesFirst = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kChaChaFirst = "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";

// One client connection and whatever it is bridged to. Everything about it
// runs on its strand, closing included, except the WebSocket: that has a
// strand on another thread, so TLS overlaps with the client side's ciphers.
struct Conn {
  Conn(Strand s, Strand w) : ex(s), wsEx(w), client(s) {}
  Strand ex;
  Strand wsEx;
  tcp::socket client;
  std::shared_ptr<WsConn> ws;
  std::shared_ptr<tcp::socket> tg;
  bool closed = false;

  void closeAll() {
    closed = true;
    boost::system::error_code ec;
    client.close(ec);
    if (ws) CloseWs(ws);
    if (tg) tg->close(ec);
  }
  static void CloseWs(std::shared_ptr<WsConn> ws) {
    auto ex = ws->executor();
    asio::post(ex, [ws = std::move(ws)] { ws->Close(); });
  }
};

// One binary message of the first `n` pending bytes, encrypted for Telegram
// as they are written into the frame.
Result<void> AppendEncrypted(ByteQueue& pending, size_t n, ByteQueue& frames, crypto::AesCtr& tgEnc,
                             MaskSource& masks) {
  auto mask = masks.Next();
  if (!mask) return Fail(mask.error());
  auto piece = pending.Data().first(n);
  AppendFrame(frames, ws::kBinary, n, *mask, [&](std::span<uint8_t> out) { tgEnc.Apply(piece, out.data()); });
  pending.Consume(n);
  return {};
}

// Every whole packet at the start of `pending`, one message each.
Result<void> FrameSplit(Splitter& splitter, ByteQueue& pending, ByteQueue& frames, crypto::AesCtr& tgEnc,
                        MaskSource& masks) {
  while (size_t n = splitter.next(pending.Data())) {
    if (auto r = AppendEncrypted(pending, n, frames, tgEnc, masks); !r) return r;
  }
  return {};
}

// Every whole padded packet at the start of `pending`, re-framed without its
// padding, one message each.
Result<void> FramePadded(ByteQueue& pending, ByteQueue& frames, crypto::AesCtr& tgEnc, MaskSource& masks) {
  while (true) {
    auto next = nextPadded(pending.Data());
    if (!next) return Fail(next.error());
    if (!*next) return {};
    const PaddedPacket p = **next;
    auto mask = masks.Next();
    if (!mask) return Fail(mask.error());
    auto payload = pending.Data().subspan(4, p.length);
    AppendFrame(frames, ws::kBinary, 4 + p.length, *mask, [&](std::span<uint8_t> out) {
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(p.word >> (8 * i));
      tgEnc.Apply(out.first(4), out.data());
      tgEnc.Apply(payload, out.data() + 4);
    });
    pending.Consume(p.consumed);
  }
}

}  // namespace

Upstream TelegramUpstream() {
  Upstream u;
  u.direct = {{1, "149.154.175.50"}, {2, "149.154.167.51"}, {3, "149.154.175.100"},
              {4, "149.154.167.91"}, {5, "149.154.171.5"},  {203, "91.105.192.100"}};
  u.wsFront = {{1, "149.154.167.220"}, {2, "149.154.167.220"}, {3, "149.154.167.220"},
               {4, "149.154.167.220"}, {5, "149.154.167.220"}};
  return u;
}

std::vector<std::string> wsDomains(const Upstream& up, int dc, bool media) {
  const int n = dc == 203 ? 2 : dc;
  if (media) return {Sprintf(up.wsMediaHost, n), Sprintf(up.wsHost, n)};
  return {Sprintf(up.wsHost, n)};
}

struct Proxy::Impl {
  Impl(const Secret& s, int p, Upstream up) : secret(s), upstream(std::move(up)), port(p) {
    tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    // The relay's TLS stream never reads while it writes.
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
    // AES-GCM costs least where the CPU has AES instructions; elsewhere ChaCha20.
    SSL_CTX_set_ciphersuites(tls.native_handle(), __builtin_cpu_supports("aes") ? kAesFirst : kChaChaFirst);
    if (upstream.systemRoots) {
      // One context for the proxy's life: the roots are read once here.
      if (auto r = net::SystemRoots().AddTo(tls.native_handle()); !r) log::Printf("tgws: %v", r.error());
    }
    if (!upstream.rootsPem.empty()) {
      if (auto r = net::AddRootsFromPem(tls.native_handle(), upstream.rootsPem); !r) {
        log::Printf("tgws: %v", r.error());
      }
    }
    // One context per thread: a connection stays on one thread (no hand-over
    // between threads on every read), and many connections spread over cores.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) workers.push_back(std::make_unique<Worker>());
    for (auto& w : workers) threads.emplace_back([&io = w->io] { io.run(); });
  }

  ~Impl() {
    stop();
    // A connection's two strands sit on two threads: the bridges are let to
    // end by themselves (their sockets are closed now) so that no thread's
    // context goes while another's tasks still refer to it.
    for (auto& w : workers) w->work.reset();
    const auto until = std::chrono::steady_clock::now() + kDrainTimeout;
    auto drained = [&] {
      return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->io.stopped(); });
    };
    while (!drained() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kDrainPoll);
    for (auto& w : workers) w->io.stop();
    for (auto& t : threads) t.join();
  }

  const Secret secret;
  const Upstream upstream;
  asio::ssl::context tls{asio::ssl::context::tls_client};

  std::mutex mu;
  int port;
  std::function<void(int)> onPort;
  std::shared_ptr<tcp::acceptor> ln;
  std::set<std::shared_ptr<Conn>> conns;
  bool fronting = false;

  // Last, so that pending tasks are destroyed while everything above exists.
  struct Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  };
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  Strand pick() { return asio::make_strand(workers[next++ % workers.size()]->io); }

  Result<void> start(std::function<void(int)> on_port);
  void stop();
  Task<void> acceptLoop(std::shared_ptr<tcp::acceptor> a);
  Task<void> serve(std::shared_ptr<Conn> c);
  Task<void> handle(std::shared_ptr<Conn> c);
  Task<std::shared_ptr<WsConn>> openWS(std::shared_ptr<Conn> c, const std::string& front, int dc, bool media);
  Task<void> wsBridge(std::shared_ptr<Conn> c, CryptoCtx cc, uint32_t proto);
  Task<void> tcpBridge(std::shared_ptr<Conn> c, CryptoCtx cc);
  Task<void> direct(std::shared_ptr<Conn> c, const Handshake& h, int16_t s);
};

Result<void> Proxy::Impl::start(std::function<void(int)> on_port) {
  std::lock_guard lock(mu);
  if (ln) return {};
  onPort = std::move(on_port);
  auto addr = asio::ip::make_address_v4("127.0.0.1");
  std::shared_ptr<tcp::acceptor> a;
  Error last("tgws: no port tried");
  int bound = 0;
  for (int p = port; p < port + kPortTries && p <= 65535; ++p) {
    auto acc = std::make_shared<tcp::acceptor>(pick());
    boost::system::error_code ec;
    const std::string where = Sprintf("127.0.0.1:%d", p);
    acc->open(tcp::v4(), ec);
#ifndef _WIN32
    // Lets a restart rebind while old connections linger; on Windows the same
    // option would let two listeners share the port, so it stays off there.
    if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acc->bind(tcp::endpoint(addr, static_cast<uint16_t>(p)), ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = Error(Sprintf("listen tcp %s: %s", where, ec.message()), ec.value());
      continue;
    }
    a = acc;
    bound = p;
    break;
  }
  if (!a) return Fail(last);
  if (bound != port) {
    log::Printf("tgws: port %d busy, using %d", port, bound);
    port = bound;
    if (onPort) onPort(bound);
  }
  ln = a;
  asio::co_spawn(a->get_executor(), acceptLoop(a), asio::detached);
  log::Printf("tgws: listening on %s", Sprintf("127.0.0.1:%d", bound));
  return {};
}

void Proxy::Impl::stop() {
  std::shared_ptr<tcp::acceptor> a;
  std::set<std::shared_ptr<Conn>> cs;
  {
    std::lock_guard lock(mu);
    a = std::move(ln);
    cs.swap(conns);
  }
  // Closed on their own strands, and waited for, so the port is free again
  // when Stop returns.
  std::vector<std::future<void>> done;
  if (a) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    asio::post(a->get_executor(), [a, p] {
      boost::system::error_code ec;
      a->close(ec);
      p->set_value();
    });
  }
  for (const auto& c : cs) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    asio::post(c->ex, [c, p] {
      c->closeAll();
      p->set_value();
    });
  }
  for (auto& f : done) f.wait();
}

Task<void> Proxy::Impl::acceptLoop(std::shared_ptr<tcp::acceptor> a) {
  while (true) {
    auto c = std::make_shared<Conn>(pick(), pick());
    boost::system::error_code ec;
    co_await a->async_accept(c->client, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    {
      std::lock_guard lock(mu);
      if (ln != a) {
        c->client.close(ec);
        co_return;
      }
      conns.insert(c);
    }
    // Small MTProto packets must not wait for more data (Nagle).
    c->client.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(c->ex, serve(c), asio::detached);
  }
}

Task<void> Proxy::Impl::serve(std::shared_ptr<Conn> c) {
  co_await handle(c);
  std::lock_guard lock(mu);
  conns.erase(c);
}

Task<void> Proxy::Impl::handle(std::shared_ptr<Conn> c) {
  struct CloseOnExit {
    Conn& c;
    ~CloseOnExit() { c.closeAll(); }
  } guard{*c};

  FirstPacket first;
  boost::system::error_code ec;
  {
    engine::Deadline d(c->ex, kFirstPacketTimeout, [c] {
      boost::system::error_code e;
      c->client.close(e);
    });
    co_await asio::async_read(c->client, asio::buffer(first), asio::redirect_error(kAwait, ec));
  }
  if (ec) co_return;

  auto hs = parseHandshake(first, secret);
  if (!hs) {
    log::Printf("tgws: %v", hs.error());
    co_return;
  }
  const int16_t s = static_cast<int16_t>(hs->media ? -hs->dc : hs->dc);

  auto front = upstream.wsFront.find(hs->dc);
  if (!hs->testDC && front != upstream.wsFront.end()) {
    auto ws = co_await openWS(c, front->second, hs->dc, hs->media);
    if (ws && !c->closed) {
      const Tag relayTag = hs->tag == kPaddedIntermediate ? kIntermediate : hs->tag;
      auto relay = relayInit(relayTag, s);
      if (relay) {
        CryptoCtx cc = newCrypto(hs->prekeyIV, secret, *relay);
        if (auto w = co_await RunOn(c->ex, ws->executor(), ws->writeBinary(*relay)); w) {
          log::Printf("tgws: DC%d media=%v via websocket", hs->dc, hs->media);
          co_await wsBridge(c, std::move(cc), protoInt(hs->tag));
          co_return;
        }
      }
      Conn::CloseWs(ws);
      c->ws.reset();
    }
    if (c->closed) co_return;
  }
  co_await direct(c, *hs, s);
}

Task<std::shared_ptr<WsConn>> Proxy::Impl::openWS(std::shared_ptr<Conn> c, const std::string& front, int dc,
                                                 bool media) {
  bool mode;
  {
    std::lock_guard lock(mu);
    mode = fronting;
  }
  for (const auto& host : wsDomains(upstream, dc, media)) {
    for (bool fronted : {mode, !mode}) {
      if (c->closed) co_return nullptr;
      auto ws = std::make_shared<WsConn>(c->wsEx, tls);
      c->ws = ws;
      WsTry t{.front = front, .port = upstream.wsPort, .host = host,
              .serverName = fronted ? upstream.frontingHost : host};
      auto r = co_await RunOn(c->ex, ws->executor(), ws->dial(t));
      if (r) {
        std::lock_guard lock(mu);
        fronting = fronted;
        co_return ws;
      }
      Conn::CloseWs(ws);
      c->ws.reset();
      log::Printf("tgws: ws %s via %s fronted=%v: %v", host, front, fronted, r.error());
    }
  }
  co_return nullptr;
}

Task<void> Proxy::Impl::wsBridge(std::shared_ptr<Conn> c, CryptoCtx cc, uint32_t proto) {
  auto ws = c->ws;
  // Each direction is two tasks joined by a pipe: one on the WebSocket's
  // strand (TLS, frames), one on the client's (the client socket, the
  // stream ciphers).

  // Telegram to client, on its own task; it ends when either side closes.
  auto down = [](std::shared_ptr<Conn> c, std::shared_ptr<WsConn> ws, crypto::AesCtr tgDec,
                 crypto::AesCtr cltEnc) -> Task<void> {
    Pipe pipe(ws->executor(), c->ex);
    auto read = [](std::shared_ptr<WsConn> ws, Pipe& pipe) -> Task<void> {
      ByteQueue messages;
      while (true) {
        auto m = co_await ws->readMessages(messages);
        if (!m || !*m || !co_await pipe.put(messages)) break;
      }
      pipe.close();
    };
    Joinable reader(c->ex);
    reader.start(ws->executor(), read(ws, pipe));
    ByteQueue data;
    boost::system::error_code ec;
    while (co_await pipe.take(data)) {
      auto bytes = data.Data();
      tgDec.ApplyInPlace(bytes);
      cltEnc.ApplyInPlace(bytes);
      co_await asio::async_write(c->client, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(kAwait, ec));
      if (ec) break;
    }
    pipe.close();
    c->closeAll();
    co_await reader.join();
  };
  asio::co_spawn(c->ex, down(c, ws, std::move(cc.tgDec), std::move(cc.cltEnc)), asio::detached);

  // Client to Telegram, here. The client's bytes are read into `pending` and
  // decrypted where they lie; each whole packet is then encrypted for
  // Telegram straight into its frame, and the WebSocket side writes a batch
  // of frames while the next read is framed.
  Pipe pipe(c->ex, ws->executor());
  auto write = [](std::shared_ptr<WsConn> ws, Pipe& pipe) -> Task<void> {
    ByteQueue frames;
    while (co_await pipe.take(frames)) {
      if (!co_await ws->writeFrames(frames.Data())) break;
    }
    pipe.close();
  };
  Joinable writer(c->ex);
  writer.start(ws->executor(), write(ws, pipe));
  const bool padded = proto == kProtoPadded;
  Splitter splitter(proto);
  MaskSource masks;
  ByteQueue pending, batch;
  boost::system::error_code ec;
  while (true) {
    auto room = pending.Space(kClientRead);
    size_t n =
        co_await c->client.async_read_some(asio::buffer(room.data(), kClientRead), asio::redirect_error(kAwait, ec));
    if (ec) break;
    cc.cltDec.ApplyInPlace(room.first(n));
    pending.Commit(n);
    auto framed = padded ? FramePadded(pending, batch, cc.tgEnc, masks)
                         : FrameSplit(splitter, pending, batch, cc.tgEnc, masks);
    if (!framed) break;
    if (!batch.Empty() && !co_await pipe.put(batch)) break;
  }
  // The unframed rest as one message; the padded bridge drops it.
  if (ec && !padded && !pending.Empty() && AppendEncrypted(pending, pending.Size(), batch, cc.tgEnc, masks)) {
    (void)co_await pipe.put(batch);
  }
  pipe.close();
  co_await writer.join();
  c->closeAll();
}

Task<void> Proxy::Impl::direct(std::shared_ptr<Conn> c, const Handshake& h, int16_t s) {
  auto relay = relayInit(h.tag, s);
  if (!relay) co_return;
  CryptoCtx cc = newCrypto(h.prekeyIV, secret, *relay);
  auto addr = upstream.direct.find(h.dc);
  if (addr == upstream.direct.end()) {
    log::Printf("tgws: unknown DC %d", h.dc);
    co_return;
  }
  boost::system::error_code ec;
  const std::string where = Sprintf("%s:%d", addr->second, upstream.directPort);
  auto ip = asio::ip::make_address(addr->second, ec);
  if (ec) {
    log::Printf("tgws: DC%d direct failed: %v", h.dc, Sprintf("dial tcp %s: %s", where, ec.message()));
    co_return;
  }
  c->tg = std::make_shared<tcp::socket>(c->ex);
  bool expired;
  {
    engine::Deadline d(c->ex, kDirectTimeout, [c] {
      boost::system::error_code e;
      if (c->tg) c->tg->close(e);
    });
    co_await c->tg->async_connect(tcp::endpoint(ip, static_cast<uint16_t>(upstream.directPort)),
                                  asio::redirect_error(kAwait, ec));
    expired = d.Expired();
  }
  if (ec) {
    if (!c->closed) {
      log::Printf("tgws: DC%d direct failed: %v", h.dc,
                  Sprintf("dial tcp %s: %s", where, expired ? std::string("i/o timeout") : ec.message()));
    }
    co_return;
  }
  c->tg->set_option(tcp::no_delay(true), ec);
  co_await asio::async_write(*c->tg, asio::buffer(*relay), asio::redirect_error(kAwait, ec));
  if (ec) co_return;
  co_await tcpBridge(c, std::move(cc));
}

Task<void> Proxy::Impl::tcpBridge(std::shared_ptr<Conn> c, CryptoCtx cc) {
  auto pump = [](std::shared_ptr<Conn> c, tcp::socket& from, tcp::socket& to, crypto::AesCtr dec,
                 crypto::AesCtr enc) -> Task<void> {
    Bytes buf(kChunk);
    boost::system::error_code ec;
    while (true) {
      size_t n = co_await from.async_read_some(asio::buffer(buf), asio::redirect_error(kAwait, ec));
      if (ec) break;
      std::span<uint8_t> data(buf.data(), n);
      dec.ApplyInPlace(data);
      enc.ApplyInPlace(data);
      co_await asio::async_write(to, asio::buffer(data.data(), n), asio::redirect_error(kAwait, ec));
      if (ec) break;
    }
    c->closeAll();
  };
  auto tg = c->tg;
  asio::co_spawn(c->ex, pump(c, *tg, c->client, std::move(cc.tgDec), std::move(cc.cltEnc)), asio::detached);
  co_await pump(c, c->client, *tg, std::move(cc.cltDec), std::move(cc.tgEnc));
}

Proxy::Proxy(const Secret& secret, int port, Upstream upstream)
    : impl_(std::make_unique<Impl>(secret, port, std::move(upstream))) {}

Proxy::~Proxy() = default;

Result<void> Proxy::Start() { return impl_->start(OnPort); }

void Proxy::Stop() { impl_->stop(); }

bool Proxy::Running() {
  std::lock_guard lock(impl_->mu);
  return impl_->ln != nullptr;
}

int Proxy::Port() {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

std::string Proxy::Link() {
  std::lock_guard lock(impl_->mu);
  return Sprintf("tg://proxy?server=127.0.0.1&port=%d&secret=dd%s", impl_->port, crypto::HexEncode(impl_->secret));
}

}  // namespace orlix::tgws
