/*
 * Builds a stream to a server in layers: a TCP socket from the dialer, then TLS if a context
 * exists, then WebSocket if the settings choose it. New makes the TLS context once, so a bad TLS
 * setting fails there, and Connect only reads it afterwards.
 */
#include "engine/transport/transport.h"

#include "engine/core/deadline.h"
#include "engine/transport/tls_stream.h"
#include "engine/transport/websocket_stream.h"

namespace orlix::engine::transport {

Result<Transport> Transport::New(const StreamSettings& settings, const net::SystemRoots* roots) {
  Transport t;
  t.settings_ = settings;
  if (settings.security == StreamSettings::Security::kTls) {
    auto ctx = TlsClientContext::New(settings.tls, roots);
    if (!ctx) return Fail(ctx.error());
    t.tls_ = std::move(*ctx);
  }
  return t;
}

awaitable<std::unique_ptr<Stream>> Transport::Connect(const Dialer& dialer, const Address& server, uint16_t port) const {
  tcp::socket socket = co_await dialer.ConnectTcp(server, port);
  std::unique_ptr<Stream> s;
  if (tls_) {
    s = co_await tls_->Handshake(std::move(socket), server.Host(), dialer.ConnectTimeout());
  } else {
    s = std::make_unique<TcpStream>(std::move(socket));
  }
  if (settings_.network == StreamSettings::Network::kWebSocket) {
    std::string host = settings_.ws.host;
    if (host.empty()) host = settings_.tls.server_name.empty() ? server.Host() : settings_.tls.server_name;
    // Taken before the handshake becomes the owner of s, so that the deadline can close the
    // connection under it and make its pending read or write fail.
    Stream* raw = s.get();
    Deadline deadline(co_await asio::this_coro::executor, dialer.ConnectTimeout(), [raw] { raw->Close(); });
    try {
      s = co_await WebSocketHandshake(std::move(s), settings_.ws, host);
    } catch (const std::exception&) {
      // The close shows up as some stream error; only the expired deadline tells a time-out from
      // other faults.
      if (deadline.Expired()) throw std::runtime_error("websocket: handshake with " + host + " timed out");
      throw;
    }
  }
  co_return s;
}

}  // namespace orlix::engine::transport
