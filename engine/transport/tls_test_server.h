#pragma once
// An OpenSSL TLS server on loopback for the TLS client's tests, run in a
// thread of its own over memory BIOs, so a test decides what reaches the
// wire and in which pieces. After a TLS 1.3 handshake it can also send
// records sealed by the test itself (tls13_test_sealer.h) while OpenSSL
// goes on reading what the client sends, and it reports the alerts, key
// updates and close_notify it receives.

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"
#include "engine/transport/tls13_test_sealer.h"
#include "testing/certs/certs.h"

namespace orlix::engine::transport::tls_testing {

uint8_t PatternByte(size_t i);
std::vector<uint8_t> Pattern(size_t offset, size_t size);

struct ServerOptions {
  int max_version = TLS1_3_VERSION;
  const char* suites = "TLS_AES_128_GCM_SHA256";
  int tickets = 2;
};

// The server side of one connection. Throws std::runtime_error on faults.
class ServerSide {
 public:
  ServerSide(SSL_CTX* ctx, tcp::socket socket);
  ~ServerSide();

  // `half_rtt`: data sent right behind the server's Finished, in the same
  // socket write, before the client's Finished is in.
  void Handshake(const std::vector<uint8_t>& half_rtt = {});

  std::string Cipher() const;
  int KeyUpdatesReceived() const { return key_updates_received_; }
  int KeyUpdatesSent() const { return key_updates_sent_; }

  void Write(const std::vector<uint8_t>& data);
  // The records for `data` as they would go out, kept back.
  std::vector<uint8_t> Sealed(const std::vector<uint8_t>& data);
  void SendRaw(const std::vector<uint8_t>& bytes);
  // Ends the server's direction of the TCP connection, with no close_notify.
  void Fin();

  // Reads `size` bytes and checks them against the pattern from `offset`.
  void ReadPattern(size_t offset, size_t size);
  // Reads until the client's direction ends and says how: "close_notify",
  // "alert: <its description>", "eof" (a FIN without either) or "reset".
  // `bytes`: application data read on the way.
  std::string ReadToEnd(size_t* bytes = nullptr);

  void KeyUpdate(bool requested);
  void CloseNotify();
  // A record that fails the server's check arrives as if from the client:
  // the server answers with its fatal alert.
  void FailOnForgedRecord();
  // Until the client closes; whatever it sends is dropped.
  void WaitForClose();

  // The server's direction from here on sealed by the test: OpenSSL sends a
  // key update and the sealer starts on the next secret. OpenSSL must send
  // nothing after that; it still reads, and writes only to answer a key
  // update that asks for one.
  tls13_testing::Sealer OwnRecords();

  static void KeyLog(const SSL* ssl, const char* line);

 private:
  [[noreturn]] void Fail(const std::string& what);
  void Seal(const std::vector<uint8_t>& data);
  std::vector<uint8_t> Take();
  void Send();
  bool Receive();

  tcp::socket socket_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  int key_updates_received_ = 0;
  int key_updates_sent_ = 0;
  std::string alert_;  // the last alert received
  bool socket_reset_ = false;
  crypto::Bytes server_secret_;
};

// Accepts one connection on loopback and runs `script` on it in a thread.
class OpenSslServer {
 public:
  OpenSslServer(const orlix::testing::TestCa& ca, ServerOptions options, std::function<void(ServerSide&)> script);
  ~OpenSslServer();
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Waits for the script; its fault, or empty.
  std::string Finish();

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  SSL_CTX* ctx_;
  std::thread thread_;
  std::string failure_;
};

// Connects our client to `server` (trusting `ca`, on top of `settings`) and
// runs `body` on the stream; the result is body's fault, or empty.
std::string RunClient(const orlix::testing::TestCa& ca, const OpenSslServer& server,
                      std::function<awaitable<void>(Stream&)> body, TlsSettings settings = {});

// Reads `size` bytes in reads of at most `chunk` and checks them against the
// pattern from `offset`.
awaitable<void> ReadPattern(Stream& s, size_t offset, size_t size, size_t chunk);
// The fault of the next read; a text saying so when it does not fail.
awaitable<std::string> ReadFailure(Stream& s);

}  // namespace orlix::engine::transport::tls_testing
