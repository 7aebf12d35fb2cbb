/*
 * Opens a TCP tunnel through an HTTP proxy by sending a CONNECT request and checking the status
 * line of the answer. DialStream connects to the server, writes the request, reads up to the blank
 * line and hands the bare stream to its caller, who then talks to the destination through it.
 * DialPacket throws whatever the destination.
 */
#include <vector>

#include "common/crypto/encoding.h"
#include "engine/core/deadline.h"
#include "engine/protocols/server_outbound.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::ThrowProtocolError;

constexpr size_t kMaxResponseHeader = 8 * 1024;

// A CONNECT tunnel through an upstream HTTP proxy; UDP is not carried.
class HttpOutbound final : public ServerOutbound {
 public:
  using ServerOutbound::ServerOutbound;

  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    std::string target = destination.ToString();
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!Config().user.empty()) {
      req += "Proxy-Authorization: Basic " +
             crypto::Base64Encode(crypto::AsBytes(Config().user + ":" + Config().password)) + "\r\n";
    }
    req += "\r\n";
    auto s = co_await ConnectServer();
    co_await s->Write(crypto::AsBytes(req));
    // The reader is dropped on return while the caller goes on with s, so a byte buffered past the
    // header would be lost; the Buffered check below turns that into an error.
    transport::BufferedReader reader(*s, kMaxResponseHeader);
    static constexpr uint8_t kEnd[] = {'\r', '\n', '\r', '\n'};
    std::span<uint8_t> head;
    {
      Stream* raw = s.get();
      // On expiry the callback closes the stream, which makes the pending read fail; Expired()
      // then tells a timeout from another failure.
      Deadline deadline(co_await asio::this_coro::executor, DialerOf().ConnectTimeout(), [raw] { raw->Close(); });
      try {
        head = co_await reader.Until(kEnd, kMaxResponseHeader);
      } catch (const std::exception&) {
        if (deadline.Expired()) ThrowProtocolError("http: proxy did not answer in time");
        throw;
      }
    }
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    std::string_view status = text.substr(0, text.find("\r\n"));
    // In "HTTP/1.1 200 OK" index 9 is the 2 of 200, so any 2xx code passes. The length test comes
    // first so that this index exists.
    if (status.size() < 12 || status.substr(0, 5) != "HTTP/" || status[9] != '2') {
      ThrowProtocolError("http: proxy refused the tunnel: " + std::string(status.substr(0, 64)));
    }
    // The tunnel's bytes start after the header; a proxy does not send any
    // before we do.
    if (reader.Buffered() != 0) ThrowProtocolError("http: unexpected data after the proxy's answer");
    co_return s;
  }

  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination&) override {
    ThrowProtocolError("http: the http outbound does not carry UDP");
  }
};

}  // namespace

std::unique_ptr<Outbound> NewHttpOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                          transport::Transport transport) {
  return std::make_unique<HttpOutbound>(std::move(tag), std::move(config), std::move(dialer), std::move(transport));
}

}  // namespace orlix::engine::protocols
