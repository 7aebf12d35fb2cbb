#include "service/tgws/ws.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/crypto/encoding.h"
#include "common/crypto/random.h"
#include "common/format.h"
#include "common/net/tls_trust.h"

namespace orlix::tgws {

namespace {

constexpr auto kAwait = asio::use_awaitable;

Error AsioError(std::string_view what, const boost::system::error_code& ec) {
  return Error(Sprintf("%s: %s", what, ec.message()), ec.value());
}

std::string Endpoint(const std::string& addr, int port) {
  if (addr.find(':') != std::string::npos) return Sprintf("[%s]:%d", addr, port);
  return Sprintf("%s:%d", addr, port);
}

}  // namespace

WsConn::WsConn(Strand ex, asio::ssl::context& tls) : ex_(ex), s_(ex, tls), write_turn_(ex) {}

void WsConn::Close() {
  boost::system::error_code ec;
  s_.lowest_layer().close(ec);
  write_turn_.cancel();
}

Task<Result<void>> WsConn::dial(WsTry t) {
  boost::system::error_code ec;
  const std::string where = Endpoint(t.front, t.port);
  auto addr = asio::ip::make_address(t.front, ec);
  if (ec) co_return Fail(AsioError(Sprintf("dial %s", where), ec));

  // One deadline for connect, TLS and the upgrade.
  Deadline deadline(ex_, kDialTimeout, [this] {
    boost::system::error_code ignore;
    s_.lowest_layer().close(ignore);
  });
  auto failed = [&](std::string_view what) -> Error {
    if (deadline.expired()) return Error(Sprintf("%s: i/o timeout", what));
    return AsioError(what, ec);
  };

  co_await s_.lowest_layer().async_connect(tcp::endpoint(addr, static_cast<uint16_t>(t.port)),
                                           asio::redirect_error(kAwait, ec));
  if (ec) co_return Fail(failed(Sprintf("dial tcp %s", where)));
  s_.lowest_layer().set_option(tcp::no_delay(true), ec);

  SSL* ssl = s_.native_handle();
  SSL_set_tlsext_host_name(ssl, t.serverName.c_str());
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_set1_host(ssl, t.host.c_str());
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  s_.set_verify_mode(asio::ssl::verify_peer);
  co_await s_.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(kAwait, ec));
  if (ec) {
    long vr = SSL_get_verify_result(ssl);
    if (vr != X509_V_OK) co_return Fail(net::VerifyError(vr, t.host));
    co_return Fail(failed("tls handshake"));
  }

  std::array<uint8_t, 16> nonce;
  if (auto r = crypto::RandomFill(nonce); !r) co_return Fail(r.error());
  const std::string request = Sprintf(
      "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n",
      t.path, t.host, crypto::Base64Encode(nonce));
  co_await asio::async_write(s_, asio::buffer(request), asio::redirect_error(kAwait, ec));
  if (ec) co_return Fail(failed("write upgrade"));

  // The response head; what follows it already belongs to the WebSocket.
  constexpr size_t kMaxHead = 4096;
  std::string head;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    if (head.size() >= kMaxHead) co_return Fail("upgrade: response head too long");
    char buf[kMaxHead];
    size_t n = co_await s_.async_read_some(asio::buffer(buf, kMaxHead - head.size()), asio::redirect_error(kAwait, ec));
    if (ec) co_return Fail(failed("read upgrade"));
    head.append(buf, n);
    end = head.find("\r\n\r\n");
  }
  reader_.Feed(crypto::AsBytes(std::string_view(head).substr(end + 4)));

  // "HTTP/1.1 101 Switching Protocols" -> "101 Switching Protocols"
  std::string_view status = std::string_view(head).substr(0, head.find("\r\n"));
  size_t sp = status.find(' ');
  status = sp == std::string_view::npos ? std::string_view() : status.substr(sp + 1);
  if (!status.starts_with("101")) {
    Close();
    co_return Fail(Sprintf("upgrade: %s", status));
  }
  co_return Result<void>();
}

Task<Result<void>> WsConn::writeFrame(uint8_t opcode, ByteView payload) {
  std::array<uint8_t, 4> mask;
  if (auto r = crypto::RandomFill(mask); !r) co_return Fail(r.error());
  const Bytes frame = EncodeFrame(opcode, payload, mask);
  co_return co_await writeRaw(frame);
}

Task<Result<void>> WsConn::writeBinaries(const std::vector<Bytes>& payloads) {
  if (payloads.size() == 1) co_return co_await writeFrame(kOpBinary, payloads[0]);
  Bytes frames;
  for (const auto& p : payloads) {
    std::array<uint8_t, 4> mask;
    if (auto r = crypto::RandomFill(mask); !r) co_return Fail(r.error());
    Bytes f = EncodeFrame(kOpBinary, p, mask);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  co_return co_await writeRaw(frames);
}

Task<Result<void>> WsConn::writeRaw(const Bytes& frames) {
  boost::system::error_code ec;
  while (writing_) {
    write_turn_.expires_at(asio::steady_timer::time_point::max());
    co_await write_turn_.async_wait(asio::redirect_error(kAwait, ec));
    if (!s_.lowest_layer().is_open()) co_return Fail("ws: closed");
  }
  writing_ = true;
  co_await asio::async_write(s_, asio::buffer(frames), asio::redirect_error(kAwait, ec));
  writing_ = false;
  write_turn_.cancel_one();
  if (ec) co_return Fail(AsioError("ws write", ec));
  co_return Result<void>();
}

Task<Result<std::optional<Bytes>>> WsConn::readMessage() {
  boost::system::error_code ec;
  while (true) {
    auto ev = reader_.Next();
    if (!ev) co_return Fail(ev.error());
    switch (ev->kind) {
      case MessageReader::Event::kMessage:
        co_return std::optional<Bytes>(std::move(ev->payload));
      case MessageReader::Event::kPing:
        if (auto w = co_await writeFrame(kOpPong, ev->payload); !w) co_return Fail(w.error());
        continue;
      case MessageReader::Event::kClose:
        (void)co_await writeFrame(kOpClose, {});
        co_return std::optional<Bytes>();
      case MessageReader::Event::kNeedMore:
        break;
    }
    auto space = reader_.Space(64 * 1024);
    size_t n = co_await s_.async_read_some(asio::buffer(space.data(), space.size()), asio::redirect_error(kAwait, ec));
    if (ec) co_return Fail(AsioError("ws read", ec));
    reader_.Commit(n);
  }
}

}  // namespace orlix::tgws
