/*
 * Opens a WebSocket over TLS and moves messages across it. Dialling connects, checks the
 * certificate, sends the HTTP upgrade and hands any bytes after the response head to the frame
 * reader, so it must succeed before messages are read. Reading drains parsed events first and
 * turns to the socket only when the reader needs more. Since reading also answers pings and
 * closes, its replies share one write turn with the caller's frames.
 */
#include "service/tgws/ws.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/crypto/encoding.h"
#include "common/crypto/random.h"
#include "common/format.h"
#include "common/net/tls_trust.h"
#include "engine/core/deadline.h"

namespace orlix::tgws {

namespace {

constexpr auto kAwait = asio::use_awaitable;

// Enough for a few 16 KiB records in one read.
constexpr size_t kReadSize = 128 * 1024;

Error AsioError(std::string_view what, const boost::system::error_code& ec) {
  return Error(Sprintf("%s: %s", what, ec.message()), ec.value());
}

// A colon marks an IPv6 address, which needs brackets to keep the port apart: "::1" and 443 give
// "[::1]:443".
std::string Endpoint(const std::string& addr, int port) {
  if (addr.find(':') != std::string::npos) return Sprintf("[%s]:%d", addr, port);
  return Sprintf("%s:%d", addr, port);
}

}  // namespace

WsConn::WsConn(Strand ex, asio::ssl::context& tls) : ex_(ex), s_(ex, tls.native_handle()), write_turn_(ex) {}

void WsConn::Close() {
  s_.close();
  // Wakes a writer waiting for its turn; it finds the socket closed and fails.
  write_turn_.cancel();
}

Task<Result<void>> WsConn::dial(WsTry t) {
  boost::system::error_code ec;
  const std::string where = Endpoint(t.front, t.port);
  // Only a literal IP address is accepted; no name is looked up here.
  auto addr = asio::ip::make_address(t.front, ec);
  if (ec) co_return Fail(AsioError(Sprintf("dial %s", where), ec));

  // One deadline for connect, TLS and the upgrade.
  engine::Deadline deadline(ex_, kDialTimeout, [this] { s_.close(); });
  // Expiry closes the socket, so the pending step fails with some socket error; asking the
  // deadline first reports that as a timeout.
  auto failed = [&](std::string_view what) -> Error {
    if (deadline.Expired()) return Error(Sprintf("%s: i/o timeout", what));
    return AsioError(what, ec);
  };
  auto failedWith = [&](std::string_view what, const Error& e) -> Error {
    if (deadline.Expired()) return Error(Sprintf("%s: i/o timeout", what));
    return e.Prefixed(Sprintf("%s: ", what));
  };

  co_await s_.socket().async_connect(tcp::endpoint(addr, static_cast<uint16_t>(t.port)),
                                     asio::redirect_error(kAwait, ec));
  if (ec) co_return Fail(failed(Sprintf("dial tcp %s", where)));
  s_.socket().set_option(tcp::no_delay(true), ec);

  SSL* ssl = s_.ssl();
  // The name sent in the handshake and the name checked in the certificate are set separately and
  // may differ. Both must be in place before the handshake starts.
  SSL_set_tlsext_host_name(ssl, t.serverName.c_str());
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_set1_host(ssl, t.host.c_str());
  // ALPN entries carry a length prefix: 8 is the length of "http/1.1".
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (auto h = co_await s_.handshake(); !h) {
    // A rejected certificate also surfaces as a failed handshake; the verify result tells it apart
    // and gives the clearer error.
    long vr = SSL_get_verify_result(ssl);
    if (vr != X509_V_OK) co_return Fail(net::VerifyError(vr, t.host));
    co_return Fail(failedWith("tls handshake", h.error()));
  }

  std::array<uint8_t, 16> nonce;
  if (auto r = crypto::RandomFill(nonce); !r) co_return Fail(r.error());
  const std::string request = Sprintf(
      "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n",
      t.path, t.host, crypto::Base64Encode(nonce));
  if (auto w = co_await s_.write(crypto::AsBytes(request)); !w) co_return Fail(failedWith("write upgrade", w.error()));

  // The response head; what follows it already belongs to the WebSocket.
  constexpr size_t kMaxHead = 4096;
  std::string head;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    if (head.size() >= kMaxHead) co_return Fail("upgrade: response head too long");
    char buf[kMaxHead];
    // The read is capped at the room left, so the head cannot grow past kMaxHead.
    auto n = co_await s_.readSome(std::span(reinterpret_cast<uint8_t*>(buf), kMaxHead - head.size()));
    if (!n) co_return Fail(failedWith("read upgrade", n.error()));
    if (*n == 0) co_return Fail(failedWith("read upgrade", Error("end of file")));
    head.append(buf, *n);
    // Searches the whole head again, as the blank line may be split between two reads.
    end = head.find("\r\n\r\n");
  }
  reader_.Feed(crypto::AsBytes(std::string_view(head).substr(end + 4)));

  // "HTTP/1.1 101 Switching Protocols" -> "101 Switching Protocols"
  std::string_view status = std::string_view(head).substr(0, head.find("\r\n"));
  size_t sp = status.find(' ');
  // A status line without a space becomes empty and so fails the 101 check.
  status = sp == std::string_view::npos ? std::string_view() : status.substr(sp + 1);
  if (!status.starts_with("101")) {
    Close();
    co_return Fail(Sprintf("upgrade: %s", status));
  }
  co_return Result<void>();
}

Task<Result<void>> WsConn::writeFrame(ws::Opcode opcode, ByteView payload) {
  auto mask = masks_.Next();
  if (!mask) co_return Fail(mask.error());
  Bytes frame;
  ws::AppendFrame(frame, opcode, payload, *mask);
  // The frame is a local buffer; awaiting here keeps it alive until the write is done.
  co_return co_await writeFrames(frame);
}

Task<Result<void>> WsConn::writeFrames(ByteView frames) {
  boost::system::error_code ec;
  while (writing_) {
    // This time is not reached, so the wait ends by cancellation, from the writer that finishes or
    // from Close().
    write_turn_.expires_at(asio::steady_timer::time_point::max());
    co_await write_turn_.async_wait(asio::redirect_error(kAwait, ec));
    if (!s_.socket().is_open()) co_return Fail("ws: closed");
  }
  writing_ = true;
  auto w = co_await s_.write(frames);
  // The turn is released before the result is checked, so a failed write does not leave others
  // waiting.
  writing_ = false;
  write_turn_.cancel_one();
  if (!w) co_return Fail(w.error().Prefixed("ws write: "));
  co_return Result<void>();
}

// Returns true once at least one message is appended and the reader has no complete event left, so
// messages in hand do not wait on the socket.
Task<Result<bool>> WsConn::readMessages(ByteQueue& out) {
  if (closed_) co_return false;
  bool got = false;
  while (true) {
    auto ev = reader_.Next();
    if (!ev) co_return Fail(ev.error());
    switch (ev->kind) {
      case MessageReader::Event::kMessage:
        out.Append(ev->payload);
        got = true;
        continue;
      case MessageReader::Event::kPing:
        if (auto w = co_await writeFrame(ws::kPong, ev->payload); !w) co_return Fail(w.error());
        continue;
      case MessageReader::Event::kClose:
        (void)co_await writeFrame(ws::kClose, ByteView());
        // What came before the close is still delivered; the end shows on the next call.
        closed_ = true;
        // False if nothing came before the close; otherwise true now and false on the next call.
        co_return got;
      case MessageReader::Event::kNeedMore:
        break;
    }
    if (got) co_return true;
    auto space = reader_.Space(kReadSize);
    auto n = co_await s_.readSome(space);
    if (!n) co_return Fail(n.error().Prefixed("ws read: "));
    // A stream that ends without a close frame is an error, unlike an orderly close, which gives
    // false.
    if (*n == 0) co_return Fail("ws read: end of file");
    reader_.Commit(*n);
  }
}

}  // namespace orlix::tgws
