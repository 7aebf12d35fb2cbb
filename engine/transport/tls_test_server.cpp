/*
 * Plays both ends of a loopback TLS connection for the tests: a blocking OpenSSL server that runs
 * a test's script on its own thread, and a coroutine client built on the code under test. The
 * server's OpenSSL session touches only two memory BIOs; separate steps move bytes between them
 * and the socket, so a script can hold back, damage or forge records. Payloads come from a pattern
 * computed from the stream offset, so either end can check them without sharing data. Failures on
 * either side end up as strings, empty for success.
 */
#include "engine/transport/tls_test_server.h"

#include <openssl/err.h>

#include <string_view>

#include <boost/asio/write.hpp>

#include "common/crypto/encoding.h"
#include "engine/transport/tls_stream.h"

namespace orlix::engine::transport::tls_testing {

// The shifted term breaks the 256-byte period that the product alone would have: offsets 0 and
// 2048 give 0 and 1, so data displaced by a whole block does not pass as correct.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 11)); }

std::vector<uint8_t> Pattern(size_t offset, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = PatternByte(offset + i);
  return v;
}

// SSL_set_bio hands both BIOs to the session, so the destructor frees only ssl_. The app data must
// be set before the handshake, because KeyLog and the alert callback find this object through it.
ServerSide::ServerSide(SSL_CTX* ctx, tcp::socket socket) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  SSL_set_app_data(ssl_, this);
  SSL_set_msg_callback(ssl_, [](int write, int, int type, const void* buf, size_t len, SSL*, void* arg) {
    if (type != SSL3_RT_HANDSHAKE || len == 0 || static_cast<const uint8_t*>(buf)[0] != SSL3_MT_KEY_UPDATE) return;
    auto* self = static_cast<ServerSide*>(arg);
    ++(write ? self->key_updates_sent_ : self->key_updates_received_);
  });
  SSL_set_msg_callback_arg(ssl_, this);
  SSL_set_info_callback(ssl_, [](const SSL* ssl, int where, int value) {
    if (where & SSL_CB_READ_ALERT) static_cast<ServerSide*>(SSL_get_app_data(ssl))->alert_ = SSL_alert_desc_string_long(value);
  });
}

ServerSide::~ServerSide() { SSL_free(ssl_); }

// Keeps the first server secret only; later key updates do not change it, which is why OwnRecords
// has to replay them.
void ServerSide::KeyLog(const SSL* ssl, const char* line) {
  std::string_view text(line);
  if (!text.starts_with("SERVER_TRAFFIC_SECRET_0 ")) return;
  if (auto bytes = crypto::HexDecode(text.substr(text.rfind(' ') + 1))) {
    static_cast<ServerSide*>(SSL_get_app_data(ssl))->server_secret_ = std::move(*bytes);
  }
}

void ServerSide::Handshake(const std::vector<uint8_t>& half_rtt) {
  if (!half_rtt.empty()) {
    // The early-data reader stops after the server's flight, which is
    // where 0.5-RTT data can follow.
    for (;;) {
      // Nothing in this loop sends, so the server's flight stays in out_ and leaves together with
      // the 0.5-RTT data at the first Send below.
      size_t n = 0;
      uint8_t early[16];
      int r = SSL_read_early_data(ssl_, early, sizeof early, &n);
      if (r == SSL_READ_EARLY_DATA_FINISH) break;
      if (r != SSL_READ_EARLY_DATA_ERROR || SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) Fail("early data");
      if (!Receive()) Fail("client left during the handshake");
    }
    size_t written = 0;
    if (SSL_write_early_data(ssl_, half_rtt.data(), half_rtt.size(), &written) != 1) Fail("0.5-RTT write");
  }
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    // Comes before the result is looked at: the client needs these bytes before it can answer, and
    // the last successful call may leave tickets here.
    Send();
    if (r == 1) return;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) Fail("handshake");
    if (!Receive()) Fail("client left during the handshake");
  }
}

std::string ServerSide::Cipher() const { return SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)); }

void ServerSide::Write(const std::vector<uint8_t>& data) {
  Seal(data);
  Send();
}

// Takes all that waits in out_, including a key update queued just before. The records use up
// sequence numbers, so later ones decrypt at the client only if these reach it first.
std::vector<uint8_t> ServerSide::Sealed(const std::vector<uint8_t>& data) {
  Seal(data);
  return Take();
}

void ServerSide::SendRaw(const std::vector<uint8_t>& bytes) { asio::write(socket_, asio::buffer(bytes)); }

void ServerSide::Fin() { socket_.shutdown(tcp::socket::shutdown_send); }

void ServerSide::ReadPattern(size_t offset, size_t size) {
  std::vector<uint8_t> buf(size);
  size_t got = 0;
  while (got < size) {
    int n = SSL_read(ssl_, buf.data() + got, static_cast<int>(size - got));
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) Fail("read");
    // Reading can itself produce output, such as the answer to a key update, which must go out
    // before the blocking receive.
    Send();
    if (!Receive()) Fail("client left after " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
  }
  if (buf != Pattern(offset, size)) Fail("data from the client differs");
}

// Names how the client ended the connection; `bytes`, if given, is added to, not reset.
std::string ServerSide::ReadToEnd(size_t* bytes) {
  uint8_t buf[16384];
  for (;;) {
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      if (bytes != nullptr) *bytes += static_cast<size_t>(n);
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN) return "close_notify";
    if (err == SSL_ERROR_WANT_READ) {
      Send();
      if (!Receive()) return socket_reset_ ? "reset" : "eof";
      continue;
    }
    if (!alert_.empty()) return "alert: " + alert_;
    Fail("read");
  }
}

// Only schedules the update; the message goes out ahead of the next data written.
void ServerSide::KeyUpdate(bool requested) {
  if (SSL_key_update(ssl_, requested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) != 1) Fail("key update");
}

void ServerSide::CloseNotify() {
  SSL_shutdown(ssl_);
  Send();
}

// Puts the record straight into the input BIO, as if the client had sent it: a header announcing
// 20 bytes, then 20 zeros. Authentication fails, and Send delivers the alert OpenSSL queued.
// Client data still unread would be returned first and trip the check.
void ServerSide::FailOnForgedRecord() {
  const uint8_t forged[5 + 20] = {23, 3, 3, 0, 20};
  BIO_write(in_, forged, sizeof forged);
  uint8_t b[16];
  if (SSL_read(ssl_, b, sizeof b) > 0) Fail("a forged record was accepted");
  Send();
}

void ServerSide::WaitForClose() {
  uint8_t b[4096];
  boost::system::error_code ec;
  while (!ec) socket_.read_some(asio::buffer(b), ec);
}

// The update gives a new key whose record sequence starts at zero, whatever was written before.
// The sealer starts from the first secret and takes one step per update sent, this one included.
// Write must not be used afterwards, since the session would number its records separately under
// the same key.
tls13_testing::Sealer ServerSide::OwnRecords() {
  if (server_secret_.empty()) throw std::runtime_error("server: no TLS 1.3 traffic secret");
  KeyUpdate(false);
  if (SSL_do_handshake(ssl_) != 1) Fail("key update");
  Send();
  tls13_testing::Sealer own(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl_)), server_secret_);
  for (int i = 0; i < key_updates_sent_; ++i) own.Update();
  return own;
}

void ServerSide::Fail(const std::string& what) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error("server: " + what + ": " + text);
}

void ServerSide::Seal(const std::vector<uint8_t>& data) {
  size_t written = 0;
  if (!data.empty() && SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) Fail("write");
}

// Empties out_, so no byte is handed out twice.
std::vector<uint8_t> ServerSide::Take() {
  std::vector<uint8_t> bytes(static_cast<size_t>(BIO_pending(out_)));
  if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

void ServerSide::Send() { SendRaw(Take()); }

bool ServerSide::Receive() {
  uint8_t b[65536];
  boost::system::error_code ec;
  size_t n = socket_.read_some(asio::buffer(b), ec);
  if (ec) {
    // Any error but an orderly end counts as a reset, which ReadToEnd reports.
    socket_reset_ = ec != asio::error::eof;
    return false;
  }
  BIO_write(in_, b, static_cast<int>(n));
  return true;
}

// Port 0 lets the system pick a free port, and the acceptor listens before the thread starts, so a
// client may connect at once. The thread starts last because it uses the finished context.
OpenSslServer::OpenSslServer(const orlix::testing::TestCa& ca, ServerOptions options,
                             std::function<void(ServerSide&)> script)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      ctx_(orlix::testing::NewServerContext(ca.Issue({"localhost"}))) {
  SSL_CTX_set_max_proto_version(ctx_, options.max_version);
  SSL_CTX_set_ciphersuites(ctx_, options.suites);
  SSL_CTX_set_num_tickets(ctx_, static_cast<size_t>(options.tickets));
  SSL_CTX_set_keylog_callback(ctx_, ServerSide::KeyLog);
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      // Lives inside the try block, so a failing script also closes the socket and the client does
      // not wait on it.
      ServerSide side(ctx_, acceptor_.accept());
      script(side);
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  });
}

OpenSslServer::~OpenSslServer() {
  if (thread_.joinable()) thread_.join();
  SSL_CTX_free(ctx_);
}

// The join comes first because the thread writes failure_. Call it once, after a client has
// connected: accept waits without a limit.
std::string OpenSslServer::Finish() {
  thread_.join();
  return failure_;
}

// Connects by address but checks the certificate for "localhost", the name it was issued to. If
// the 60 seconds run out, the initial "did not finish" is what comes back.
std::string RunClient(const orlix::testing::TestCa& ca, const OpenSslServer& server,
                      std::function<awaitable<void>(Stream&)> body, TlsSettings settings) {
  settings.server_name = "localhost";
  settings.verify_pems.push_back(ca.CertPem());
  auto ctx = TlsClientContext::New(settings);
  if (!ctx) return ctx.error().Text();
  asio::io_context io;
  std::string failure = "did not finish";
  asio::co_spawn(io, [&]() -> awaitable<void> {
    try {
      tcp::socket s(io);
      co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()), use_awaitable);
      std::unique_ptr<Stream> stream = co_await (*ctx)->Handshake(std::move(s), "127.0.0.1", std::chrono::seconds(10));
      co_await body(*stream);
      failure.clear();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }, asio::detached);
  io.run_for(std::chrono::seconds(60));
  return failure;
}

awaitable<void> ReadPattern(Stream& s, size_t offset, size_t size, size_t chunk) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(chunk);
  while (got.size() < size) {
    // Never asks for more than is left, so following bytes stay in the stream: 16385 bytes in
    // chunks of 7001 are read as at most 7001, 7001 and 2383.
    size_t n = co_await s.ReadSome(std::span(buf).first(std::min(chunk, size - got.size())));
    if (n == 0) throw std::runtime_error("stream ended after " + std::to_string(got.size()) + " of " + std::to_string(size));
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (got != Pattern(offset, size)) throw std::runtime_error("data from the server differs");
}

// A clean end of stream is no failure either: it gives "read 0 bytes instead of failing".
awaitable<std::string> ReadFailure(Stream& s) {
  std::vector<uint8_t> buf(1024);
  try {
    size_t n = co_await s.ReadSome(buf);
    co_return "read " + std::to_string(n) + " bytes instead of failing";
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

}  // namespace orlix::engine::transport::tls_testing
