// The TLS client against OpenSSL servers in this process: bulk both ways on
// each TLS 1.3 suite and on TLS 1.2, both ways at once, small messages after
// bulk, key updates, tickets and 0.5-RTT data at the switch to our record
// layer, close_notify, damaged records.
//
// The server runs OpenSSL over memory BIOs in a thread of its own, so a
// test decides what reaches the wire and in which pieces.

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <functional>
#include <thread>

#include <boost/asio/write.hpp>

#include "engine/core/stream.h"
#include "engine/transport/tls_stream.h"
#include "testing/certs/certs.h"

namespace orlix::engine::transport {
namespace {

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 11)); }

std::vector<uint8_t> Pattern(size_t offset, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = PatternByte(offset + i);
  return v;
}

struct ServerOptions {
  int max_version = TLS1_3_VERSION;
  const char* suites = "TLS_AES_128_GCM_SHA256";
  int tickets = 2;
};

// The server side of one connection. Throws std::runtime_error on faults.
class ServerSide {
 public:
  ServerSide(SSL_CTX* ctx, tcp::socket socket) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    SSL_set_msg_callback(ssl_, [](int write, int, int type, const void* buf, size_t len, SSL*, void* arg) {
      if (!write && type == SSL3_RT_HANDSHAKE && len > 0 && static_cast<const uint8_t*>(buf)[0] == SSL3_MT_KEY_UPDATE) {
        ++*static_cast<int*>(arg);
      }
    });
    SSL_set_msg_callback_arg(ssl_, &key_updates_received_);
  }
  ~ServerSide() { SSL_free(ssl_); }

  // `half_rtt`: data sent right behind the server's Finished, in the same
  // socket write, before the client's Finished is in.
  void Handshake(const std::vector<uint8_t>& half_rtt = {}) {
    if (!half_rtt.empty()) {
      // The early-data reader stops after the server's flight, which is
      // where 0.5-RTT data can follow.
      for (;;) {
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
      Send();
      if (r == 1) return;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) Fail("handshake");
      if (!Receive()) Fail("client left during the handshake");
    }
  }

  std::string Cipher() const { return SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)); }
  int KeyUpdatesReceived() const { return key_updates_received_; }

  void Write(const std::vector<uint8_t>& data) {
    Seal(data);
    Send();
  }
  // The records for `data` as they would go out, kept back.
  std::vector<uint8_t> Sealed(const std::vector<uint8_t>& data) {
    Seal(data);
    return Take();
  }
  void SendRaw(const std::vector<uint8_t>& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Reads `size` bytes and checks them against the pattern from `offset`.
  void ReadPattern(size_t offset, size_t size) {
    std::vector<uint8_t> buf(size);
    size_t got = 0;
    while (got < size) {
      int n = SSL_read(ssl_, buf.data() + got, static_cast<int>(size - got));
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) Fail("read");
      Send();
      if (!Receive()) Fail("client left after " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
    }
    if (buf != Pattern(offset, size)) Fail("data from the client differs");
  }

  void KeyUpdate(bool requested) {
    if (SSL_key_update(ssl_, requested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) != 1) Fail("key update");
  }
  void CloseNotify() {
    SSL_shutdown(ssl_);
    Send();
  }
  // A record that fails the server's check arrives as if from the client:
  // the server answers with its fatal alert.
  void FailOnForgedRecord() {
    const uint8_t forged[5 + 20] = {23, 3, 3, 0, 20};
    BIO_write(in_, forged, sizeof forged);
    uint8_t b[16];
    if (SSL_read(ssl_, b, sizeof b) > 0) Fail("a forged record was accepted");
    Send();
  }
  // Until the client closes; whatever it sends is dropped.
  void WaitForClose() {
    uint8_t b[4096];
    boost::system::error_code ec;
    while (!ec) socket_.read_some(asio::buffer(b), ec);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("server: " + what + ": " + text);
  }
  void Seal(const std::vector<uint8_t>& data) {
    size_t written = 0;
    if (!data.empty() && SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) Fail("write");
  }
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> bytes(static_cast<size_t>(BIO_pending(out_)));
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  void Send() { SendRaw(Take()); }
  bool Receive() {
    uint8_t b[65536];
    boost::system::error_code ec;
    size_t n = socket_.read_some(asio::buffer(b), ec);
    if (ec) return false;
    BIO_write(in_, b, static_cast<int>(n));
    return true;
  }

  tcp::socket socket_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  int key_updates_received_ = 0;
};

// Accepts one connection on loopback and runs `script` on it in a thread.
class OpenSslServer {
 public:
  OpenSslServer(const testing::TestCa& ca, ServerOptions options, std::function<void(ServerSide&)> script)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        ctx_(testing::NewServerContext(ca.Issue({"localhost"}))) {
    SSL_CTX_set_max_proto_version(ctx_, options.max_version);
    SSL_CTX_set_ciphersuites(ctx_, options.suites);
    SSL_CTX_set_num_tickets(ctx_, static_cast<size_t>(options.tickets));
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        ServerSide side(ctx_, acceptor_.accept());
        script(side);
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
    });
  }
  ~OpenSslServer() {
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Waits for the script; its fault, or empty.
  std::string Finish() {
    thread_.join();
    return failure_;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  SSL_CTX* ctx_;
  std::thread thread_;
  std::string failure_;
};

// Connects our client to `server` and runs `body` on the stream; the
// result is body's fault, or empty.
std::string RunClient(const testing::TestCa& ca, const OpenSslServer& server,
                      std::function<awaitable<void>(Stream&)> body) {
  TlsSettings settings;
  settings.server_name = "localhost";
  settings.verify_pems = {ca.CertPem()};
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

// Reads `size` bytes in reads of at most `chunk` and checks them against the
// pattern from `offset`.
awaitable<void> ReadPattern(Stream& s, size_t offset, size_t size, size_t chunk) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(chunk);
  while (got.size() < size) {
    size_t n = co_await s.ReadSome(std::span(buf).first(std::min(chunk, size - got.size())));
    if (n == 0) throw std::runtime_error("stream ended after " + std::to_string(got.size()) + " of " + std::to_string(size));
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (got != Pattern(offset, size)) throw std::runtime_error("data from the server differs");
}

awaitable<std::string> ReadFailure(Stream& s) {
  std::vector<uint8_t> buf(1024);
  try {
    size_t n = co_await s.ReadSome(buf);
    co_return "read " + std::to_string(n) + " bytes instead of failing";
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

// Sizes around the record limit, and more than one socket read's worth.
constexpr size_t kSizes[] = {1, 16383, 16384, 16385, 65543, 1000003};
// Read buffers smaller, equal and larger than a record.
constexpr size_t kChunks[] = {7001, 16384, 32768};

TEST(TlsClient, BulkBothWaysOnEachSuiteAndOnTls12) {
  struct Case {
    const char* name;
    ServerOptions options;
    const char* corrupt_error;  // what our record layer says of a damaged record
  };
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"}, "tls: a record failed authentication"},
      {"TLS_AES_256_GCM_SHA384", {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384"}, "tls: a record failed authentication"},
      {"TLS_CHACHA20_POLY1305_SHA256", {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256"},
       "tls: a record failed authentication"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", {TLS1_2_VERSION}, nullptr},  // OpenSSL's path
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    std::string cipher;
    OpenSslServer server(ca, c.options, [&](ServerSide& s) {
      s.Handshake();
      cipher = s.Cipher();
      size_t offset = 0;
      for (size_t size : kSizes) {
        s.ReadPattern(offset, size);
        s.Write(Pattern(offset, size));
        offset += size;
      }
      std::vector<uint8_t> damaged = s.Sealed({1, 2, 3});
      damaged[damaged.size() - 3] ^= 0x40;
      s.SendRaw(damaged);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      size_t offset = 0, i = 0;
      for (size_t size : kSizes) {
        co_await s.Write(Pattern(offset, size));
        co_await ReadPattern(s, offset, size, kChunks[i++ % std::size(kChunks)]);
        offset += size;
      }
      std::string failure = co_await ReadFailure(s);
      if (c.corrupt_error != nullptr && failure != c.corrupt_error) throw std::runtime_error(failure);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
    EXPECT_EQ(cipher, c.name);
  }
}

// A long transfer in small records, each in its own segment, lets the reader
// wait for bigger batches; what follows it must still arrive, however small:
// the end of the transfer, and an exchange where each side waits for the other.
TEST(TlsClient, SmallMessagesAfterABulkTransferArrive) {
  testing::TestCa ca;
  constexpr size_t kBulk = 3 << 20;
  constexpr size_t kRecord = 2048;
  constexpr int kRounds = 5;
  OpenSslServer server(ca, {}, [&](ServerSide& s) {
    s.Handshake();
    for (size_t at = 0; at < kBulk; at += kRecord) s.Write(Pattern(at, std::min(kRecord, kBulk - at)));
    size_t offset = kBulk;
    for (int i = 0; i < kRounds; ++i) {
      s.Write(Pattern(offset, 5));
      s.ReadPattern(offset + 5, 1);
      offset += 6;
    }
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, kBulk, 32768);
    size_t offset = kBulk;
    for (int i = 0; i < kRounds; ++i) {
      co_await ReadPattern(s, offset, 5, 32768);
      co_await s.Write(Pattern(offset + 5, 1));
      offset += 6;
    }
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

// Each side writes more than the sockets hold before it reads, so our
// writer waits on the server while the server waits on our reader: the
// reader must not wait for the writer.
TEST(TlsClient, ReadsWhileItsOwnWriteWaitsForTheServer) {
  constexpr size_t kBulk = 16 << 20;
  testing::TestCa ca;
  for (int max_version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    OpenSslServer server(ca, {.max_version = max_version}, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, kBulk));
      s.ReadPattern(kBulk, kBulk);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer written(executor, asio::steady_timer::time_point::max());
      std::string write_failure = "did not finish";
      const std::vector<uint8_t> upload = Pattern(kBulk, kBulk);
      asio::co_spawn(executor, s.Write(upload), [&](std::exception_ptr e) {
        write_failure.clear();
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            write_failure = x.what();
          }
        }
        written.cancel();
      });
      std::string read_failure;
      try {
        co_await ReadPattern(s, 0, kBulk, 32768);
      } catch (const std::exception& e) {
        read_failure = e.what();
      }
      // The writer refers to this frame and the stream until it ends.
      if (!read_failure.empty()) s.Close();
      boost::system::error_code ec;
      if (write_failure == "did not finish") co_await written.async_wait(asio::redirect_error(use_awaitable, ec));
      s.Close();
      if (!read_failure.empty()) throw std::runtime_error("read: " + read_failure);
      if (!write_failure.empty()) throw std::runtime_error("write: " + write_failure);
    });
    EXPECT_EQ(client, "") << max_version;
    EXPECT_EQ(server.Finish(), "") << max_version;
  }
}

TEST(TlsClient, FollowsKeyUpdatesFromTheServerMidTransfer) {
  testing::TestCa ca;
  constexpr size_t kPart = 50001;
  constexpr int kUpdates = 3;  // a chain of secrets, not only the first step
  for (bool requested : {false, true}) {
    int received = -1;
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      size_t offset = 0;
      for (int i = 0; i < kUpdates; ++i) {
        s.Write(Pattern(offset, kPart));
        s.KeyUpdate(requested);
        s.Write(Pattern(offset + kPart, kPart));
        offset += 2 * kPart;
        // Our answer, if any, and data under our next key.
        s.ReadPattern(offset, kPart);
        offset += kPart;
      }
      received = s.KeyUpdatesReceived();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      size_t offset = 0;
      for (int i = 0; i < kUpdates; ++i) {
        co_await ReadPattern(s, offset, 2 * kPart, 32768);
        offset += 2 * kPart;
        co_await s.Write(Pattern(offset, kPart));
        offset += kPart;
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << requested;
    EXPECT_EQ(server.Finish(), "") << requested;
    EXPECT_EQ(received, requested ? kUpdates : 0);
  }
}

TEST(TlsClient, HalfRttDataAndTicketsAtTheSwitchAreKept) {
  testing::TestCa ca;
  const std::vector<uint8_t> greeting = Pattern(0, 3000);
  OpenSslServer server(ca, {.tickets = 4}, [&](ServerSide& s) {
    s.Handshake(greeting);  // lands in the handshake's input with the server's Finished
    s.Write(Pattern(3000, 20000));  // behind the tickets
    s.ReadPattern(0, 100);
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, 23000, 32768);
    co_await s.Write(Pattern(0, 100));
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

TEST(TlsClient, CloseNotifyEndsTheStreamWhileTheSocketStaysOpen) {
  testing::TestCa ca;
  for (int max_version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    OpenSslServer server(ca, {.max_version = max_version}, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, 5000));
      s.CloseNotify();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, 5000, 32768);
      std::vector<uint8_t> b(100);
      for (int i = 0; i < 2; ++i) {
        size_t n = co_await s.ReadSome(b);
        if (n != 0) throw std::runtime_error("read after close_notify");
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << max_version;
    EXPECT_EQ(server.Finish(), "") << max_version;
  }
}

TEST(TlsClient, AFatalAlertFailsTheReadAfterTheDataBeforeIt) {
  testing::TestCa ca;
  OpenSslServer server(ca, {}, [&](ServerSide& s) {
    s.Handshake();
    s.Write(Pattern(0, 5000));
    s.FailOnForgedRecord();
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, 5000, 32768);
    std::string failure = co_await ReadFailure(s);
    if (failure != "tls: the server sent an alert: bad record mac") throw std::runtime_error(failure);
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

TEST(TlsClient, DamagedRecordsFailTheReadAfterTheGoodOnes) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"flipped tag bit", [](std::vector<uint8_t>& r) { r.back() ^= 1; }, "tls: a record failed authentication"},
      {"flipped header bit", [](std::vector<uint8_t>& r) { r[2] ^= 1; }, "tls: a record failed authentication"},
      {"record in the clear", [](std::vector<uint8_t>& r) { r[0] = 22; }, "tls: unexpected record type 22"},
      {"over the length limit",
       [](std::vector<uint8_t>& r) {
         r.assign({23, 3, 3, 0x41, 0x01});  // 16641 bytes announced
         r.resize(5 + 16641);
       },
       "tls: a record longer than allowed"},
      {"shorter than a tag", [](std::vector<uint8_t>& r) { r.assign({23, 3, 3, 0, 3, 1, 2, 3}); }, "tls: record too short"},
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      std::vector<uint8_t> both = s.Sealed(Pattern(0, 6000));
      std::vector<uint8_t> bad = s.Sealed(Pattern(6000, 100));
      c.damage(bad);
      both.insert(both.end(), bad.begin(), bad.end());
      s.SendRaw(both);  // one read takes both
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, 6000, 32768);
      for (int i = 0; i < 2; ++i) {  // it stays failed
        std::string failure = co_await ReadFailure(s);
        if (failure != c.error) throw std::runtime_error(failure);
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
  }
}

}  // namespace
}  // namespace orlix::engine::transport
