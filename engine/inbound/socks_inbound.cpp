#include <boost/asio/write.hpp>
#include <map>

#include "engine/core/deadline.h"
#include "engine/inbound/inbound.h"
#include "engine/inbound/socks_codec.h"

namespace orlix::engine {
namespace {

constexpr size_t kMaxUdpFlows = 64;

// Reads until `parse` accepts or rejects; the bytes it took are removed.
template <class Parser>
awaitable<socks::Parse> readMessage(tcp::socket& s, std::vector<uint8_t>& buf, Parser parse) {
  while (true) {
    size_t used = 0;
    socks::Parse p = parse(std::span<const uint8_t>(buf), used);
    if (p == socks::Parse::kOk) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
      co_return p;
    }
    if (p == socks::Parse::kBad || buf.size() > 1024) co_return socks::Parse::kBad;
    uint8_t chunk[512];
    size_t n = co_await s.async_read_some(asio::buffer(chunk), use_awaitable);
    buf.insert(buf.end(), chunk, chunk + n);
  }
}

// One UDP association: datagrams from the client are sent on through a flow
// per destination; answers come back with the SOCKS header in front.
struct Association : std::enable_shared_from_this<Association> {
  Association(Worker& w, udp::socket s, const InboundConfig& in, Dispatcher& d, boost::asio::ip::address client)
      : worker(w), socket(std::move(s)), inbound(in), dispatcher(d), client_ip(client) {}

  Worker& worker;
  udp::socket socket;
  const InboundConfig& inbound;
  Dispatcher& dispatcher;
  boost::asio::ip::address client_ip;
  udp::endpoint client;
  std::map<std::string, std::shared_ptr<PacketConn>> flows;
  bool closed = false;

  void Close() {
    closed = true;
    boost::system::error_code ec;
    socket.close(ec);
    for (auto& [k, f] : flows) f->Close();
  }

  awaitable<void> ReceiveLoop(std::shared_ptr<PacketConn> flow) {
    auto self = shared_from_this();
    std::vector<uint8_t> buf(64 * 1024);
    std::vector<uint8_t> out;
    try {
      while (!closed) {
        Destination from;
        size_t n = co_await flow->ReceiveFrom(buf, from);
        out.clear();
        socks::AppendUdpHeader(out, from);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        co_await socket.async_send_to(asio::buffer(out), client, use_awaitable);
      }
    } catch (const std::exception&) {
    }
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
        if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
        if (ip != client_ip) continue;
        client = sender;
        socks::UdpDatagram d;
        if (socks::ParseUdpDatagram(std::span<const uint8_t>(buf.data(), n), d) != socks::Parse::kOk) continue;
        std::string key = d.destination.ToString();
        auto it = flows.find(key);
        if (it == flows.end()) {
          if (flows.size() >= kMaxUdpFlows) continue;
          std::shared_ptr<PacketConn> flow;
          try {
            flow = co_await dispatcher.OpenPacket(inbound, sender, d.destination);
          } catch (const std::exception&) {
            continue;
          }
          if (closed) {
            flow->Close();
            break;
          }
          it = flows.emplace(key, flow).first;
          asio::co_spawn(socket.get_executor(), ReceiveLoop(flow), asio::detached);
        }
        try {
          co_await it->second->SendTo(std::span<const uint8_t>(buf.data() + d.payload_offset, n - d.payload_offset),
                                      d.destination);
        } catch (const std::exception&) {
          it->second->Close();
          flows.erase(it);
        }
      }
    } catch (const std::exception&) {
    }
  }
};

}  // namespace

awaitable<void> ServeSocks(Worker& worker, tcp::socket socket, const InboundConfig& config, Dispatcher& dispatcher) {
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
    Deadline deadline(ex, kHandshakeTimeout, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    socks::Greeting greeting;
    if (co_await readMessage(socket, buf, [&](auto in, size_t& used) { return socks::ParseGreeting(in, greeting, used); }) !=
        socks::Parse::kOk)
      co_return;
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
      bool ok = std::any_of(config.accounts.begin(), config.accounts.end(),
                            [&](const Account& a) { return a.user == cred.user && a.pass == cred.pass; });
      uint8_t status[2] = {1, static_cast<uint8_t>(ok ? 0 : 1)};
      co_await asio::async_write(socket, asio::buffer(status), use_awaitable);
      if (!ok) co_return;
    }
    auto p = co_await readMessage(socket, buf, [&](auto in, size_t& used) { return socks::ParseRequest(in, request, used); });
    if (p != socks::Parse::kOk) {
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
    tcp::endpoint local = socket.local_endpoint(ec);
    auto reply = socks::EncodeReply(socks::kReplySucceeded, local.address(), local.port());
    try {
      co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    auto stream = std::make_unique<TcpStream>(std::move(socket));
    // `buf` holds anything the client pipelined after its request.
    co_await dispatcher.RelayStream(worker, config, client, std::move(stream), request.destination, std::move(buf));
    co_return;
  }

  // UDP ASSOCIATE: the relay lives as long as this control connection.
  auto client_ip = client.address();
  if (client_ip.is_v6() && client_ip.to_v6().is_v4_mapped())
    client_ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, client_ip.to_v6());
  udp::socket relay(ex);
  tcp::endpoint local = socket.local_endpoint(ec);
  relay.open(local.address().is_v6() ? udp::v6() : udp::v4(), ec);
  if (!ec) relay.bind(udp::endpoint(local.address(), 0), ec);
  if (ec) {
    auto reply = socks::EncodeReply(socks::kReplyFailure, {}, 0);
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(reply), ignored);
    co_return;
  }
  auto bound = relay.local_endpoint(ec);
  auto association = std::make_shared<Association>(worker, std::move(relay), config, dispatcher, client_ip);
  Worker::Session udp_session(worker, [association] { association->Close(); });
  auto reply = socks::EncodeReply(socks::kReplySucceeded, bound.address(), bound.port());
  try {
    co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
  } catch (const std::exception&) {
    association->Close();
    co_return;
  }
  asio::co_spawn(ex, association->Run(), asio::detached);
  uint8_t sink[256];
  try {
    while (true) co_await socket.async_read_some(asio::buffer(sink), use_awaitable);
  } catch (const std::exception&) {
  }
  association->Close();
}

}  // namespace orlix::engine
