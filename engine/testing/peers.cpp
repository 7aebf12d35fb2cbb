/*
 * Runs loopback servers on threads of their own and drives proxies through blocking client calls.
 * Each server binds port 0, reads back the port the kernel chose, queues its coroutine and starts
 * a thread that runs its io_context; the destructor stops that context and joins the thread. A
 * server's coroutines share that one thread, so only state the test reads as well is guarded:
 * heads_ by a mutex, the query count by being atomic.
 */
#include "engine/testing/peers.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "engine/dns/message.h"

namespace orlix::engine::testing {

namespace {
const auto kLoopback = asio::ip::make_address("127.0.0.1");
}

Origin::Origin() : acceptor_(io_, tcp::endpoint(kLoopback, 0)), port_(acceptor_.local_endpoint().port()) {
  // Spawned before the thread starts, because run() returns as soon as the context has no work.
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

Origin::~Origin() {
  // stop() makes run() return with coroutines still suspended; the join must finish before the
  // members that thread uses are destroyed.
  io_.stop();
  thread_.join();
}

std::vector<std::string> Origin::Heads() {
  std::lock_guard lock(mu_);
  return heads_;
}

awaitable<void> Origin::acceptLoop() {
  for (;;) {
    tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
    asio::co_spawn(io_, serve(std::move(s)), asio::detached);
  }
}

awaitable<void> Origin::serve(tcp::socket s) {
  std::vector<uint8_t> buf(65536);
  std::string seen;
  try {
    for (;;) {
      size_t n = co_await s.async_read_some(asio::buffer(buf), use_awaitable);
      // The first read of a request decides: it must start with one of these methods, else its
      // bytes are echoed. Once seen holds something, later reads are added to it until the blank
      // line arrives.
      bool http_like = seen.empty() && n >= 4 && (std::string_view(reinterpret_cast<char*>(buf.data()), 4) == "GET " ||
                                                   std::string_view(reinterpret_cast<char*>(buf.data()), 4) == "POST" ||
                                                   std::string_view(reinterpret_cast<char*>(buf.data()), 4) == "HEAD");
      if (http_like || !seen.empty()) {
        seen.append(reinterpret_cast<char*>(buf.data()), n);
        size_t end = seen.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        {
          std::lock_guard lock(mu_);
          // The 4 keeps the blank line: with "GET / HTTP/1.1" as the only line, end is 14 and 18
          // bytes are stored.
          heads_.push_back(seen.substr(0, end + 4));
        }
        std::string body = kBody;
        // A HEAD reply still announces the 17 bytes of kBody but carries none of them.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + (seen.starts_with("HEAD") ? "" : body);
        co_await asio::async_write(s, asio::buffer(reply), use_awaitable);
        // Closes the sending side alone, so the peer sees the reply end; the loop reads on until
        // the peer closes, which arrives as an exception.
        s.shutdown(tcp::socket::shutdown_send);
        seen.clear();
        continue;
      }
      co_await asio::async_write(s, asio::buffer(buf.data(), n), use_awaitable);
    }
  } catch (const std::exception&) {
  }
}

UdpEcho::UdpEcho() : socket_(io_, udp::endpoint(kLoopback, 0)), port_(socket_.local_endpoint().port()) {
  asio::co_spawn(io_, loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

UdpEcho::~UdpEcho() {
  io_.stop();
  thread_.join();
}

awaitable<void> UdpEcho::loop() {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    udp::endpoint from;
    size_t n = co_await socket_.async_receive_from(asio::buffer(buf), from, use_awaitable);
    co_await socket_.async_send_to(asio::buffer(buf.data(), n), from, use_awaitable);
  }
}

DnsServer::DnsServer(std::map<std::string, std::string> answers, uint32_t ttl)
    : socket_(io_, udp::endpoint(kLoopback, 0)),
      port_(socket_.local_endpoint().port()),
      answers_(std::move(answers)),
      ttl_(ttl) {
  asio::co_spawn(io_, loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

DnsServer::~DnsServer() {
  io_.stop();
  thread_.join();
}

awaitable<void> DnsServer::loop() {
  std::vector<uint8_t> buf(4096);
  for (;;) {
    udp::endpoint from;
    size_t n = co_await socket_.async_receive_from(asio::buffer(buf), from, use_awaitable);
    // Counted before parsing, so a datagram that gets no reply counts too.
    ++queries_;
    auto q = dns::ParseQuestion({buf.data(), n});
    if (!q) continue;
    std::vector<dns::Record> records;
    auto it = answers_.find(q->name);
    if (it != answers_.end() && q->type == dns::kTypeA) records.push_back({asio::ip::make_address(it->second), ttl_});
    // A known name asked for another type gets code 0 and no records; a name missing from the
    // table gets 3.
    std::string reply = dns::BuildReply(*q, records, it == answers_.end() ? 3 : 0);
    co_await socket_.async_send_to(asio::buffer(reply), from, use_awaitable);
  }
}

uint8_t SocksConnect(asio::io_context& io, tcp::socket& s, uint16_t proxy_port, const std::string& host,
                     uint16_t port) {
  (void)io;
  s.connect(tcp::endpoint(kLoopback, proxy_port));
  uint8_t greeting[] = {5, 1, 0};
  asio::write(s, asio::buffer(greeting));
  uint8_t choice[2];
  asio::read(s, asio::buffer(choice));
  if (choice[1] != 0) return 0xff;
  std::vector<uint8_t> req{5, 1, 0, 3, static_cast<uint8_t>(host.size())};
  req.insert(req.end(), host.begin(), host.end());
  // High byte first: port 443 goes out as 1, 187.
  req.push_back(static_cast<uint8_t>(port >> 8));
  req.push_back(static_cast<uint8_t>(port & 0xff));
  asio::write(s, asio::buffer(req));
  uint8_t reply[10];
  asio::read(s, asio::buffer(reply, 4));
  // After type 4 come a 16-byte address and a 2-byte port; other types are read as 4 + 2. Exact
  // reads leave the tunnel's first bytes in the socket.
  size_t rest = reply[3] == 4 ? 18 : 6;
  std::vector<uint8_t> tail(rest);
  asio::read(s, asio::buffer(tail));
  return reply[1];
}

std::optional<udp::endpoint> SocksUdpAssociate(tcp::socket& control, const tcp::endpoint& proxy) {
  control.connect(proxy);
  uint8_t greeting[] = {5, 1, 0};
  asio::write(control, asio::buffer(greeting));
  uint8_t choice[2];
  asio::read(control, asio::buffer(choice));
  uint8_t req[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  asio::write(control, asio::buffer(req));
  uint8_t reply[10];
  asio::read(control, asio::buffer(reply));
  if (choice[1] != 0 || reply[1] != 0) return std::nullopt;
  // The port is high byte first: 31 and 144 give 31 * 256 + 144 = 8080.
  return udp::endpoint(asio::ip::address_v4({reply[4], reply[5], reply[6], reply[7]}),
                       static_cast<uint16_t>((reply[8] << 8) | reply[9]));
}

std::string ReadAll(tcp::socket& s, size_t max) {
  std::string out;
  char buf[8192];
  boost::system::error_code ec;
  while (out.size() < max) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    // The peer's close and a real failure both end the loop, and what arrived before is kept.
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

// Built from the inside out, since each length counts what follows it. For "a.test" (6 bytes) the
// extension lengths are 11, 9 and 6, ext is 15 bytes, body 58, hs 62 and the whole record 67.
std::vector<uint8_t> ClientHello(const std::string& sni) {
  std::vector<uint8_t> ext;
  auto put16 = [](std::vector<uint8_t>& v, size_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x & 0xff));
  };
  // server_name extension
  ext.insert(ext.end(), {0, 0});
  put16(ext, sni.size() + 5);
  put16(ext, sni.size() + 3);
  ext.push_back(0);
  put16(ext, sni.size());
  ext.insert(ext.end(), sni.begin(), sni.end());
  std::vector<uint8_t> body{3, 3};
  body.insert(body.end(), 32, 0x11);  // random
  body.push_back(0);                  // session id
  put16(body, 2);
  body.insert(body.end(), {0x13, 0x01});  // one cipher suite
  body.insert(body.end(), {1, 0});        // compression: null
  put16(body, ext.size());
  body.insert(body.end(), ext.begin(), ext.end());
  std::vector<uint8_t> hs{1, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size() & 0xff)};
  hs.insert(hs.end(), body.begin(), body.end());
  std::vector<uint8_t> rec{0x16, 3, 1};
  put16(rec, hs.size());
  rec.insert(rec.end(), hs.begin(), hs.end());
  return rec;
}

}  // namespace orlix::engine::testing
